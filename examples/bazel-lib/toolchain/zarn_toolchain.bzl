# SPDX-License-Identifier: BSD-2-Clause
"""A C++ toolchain configuration: clang -flto, GNU ld, the zarn wrappers."""

load("@bazel_tools//tools/build_defs/cc:action_names.bzl", "ACTION_NAMES")
load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "feature",
    "flag_group",
    "flag_set",
    "tool_path",
)

_COMPILE_ACTIONS = [ACTION_NAMES.c_compile, ACTION_NAMES.cpp_compile]
_LINK_ACTIONS = [
    ACTION_NAMES.cpp_link_executable,
    ACTION_NAMES.cpp_link_dynamic_library,
    ACTION_NAMES.cpp_link_nodeps_dynamic_library,
]

def _flags_feature(name, actions, flags):
    return feature(
        name = name,
        enabled = True,
        flag_sets = [flag_set(actions = actions, flag_groups = [flag_group(flags = flags)])],
    )

def _impl(ctx):
    bin = ctx.attr.zarn_bin
    tool_paths = [
        tool_path(name = "gcc", path = "/usr/bin/clang"),
        tool_path(name = "ld", path = "/usr/bin/ld.bfd"),
        tool_path(name = "ar", path = bin + "/zarn-ar"),
        tool_path(name = "nm", path = bin + "/zarn-nm"),
        tool_path(name = "cpp", path = "/usr/bin/cpp"),
        tool_path(name = "gcov", path = "/bin/false"),
        tool_path(name = "objcopy", path = "/usr/bin/objcopy"),
        tool_path(name = "objdump", path = "/usr/bin/objdump"),
        tool_path(name = "strip", path = "/usr/bin/strip"),
    ]

    # No supports_start_end_lib feature: with it, Bazel would hand the linker
    # a library's objects directly and never use its archive.
    features = [
        _flags_feature("lto_compile_flags", _COMPILE_ACTIONS, ["-O2", "-flto"]),
        _flags_feature("lto_link_flags", _LINK_ACTIONS, ["-O2", "-flto", "-fuse-ld=bfd"]),
    ]
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        features = features,
        cxx_builtin_include_directories = [
            "/usr/include",
            "/usr/local/include",
            "/usr/lib/llvm-14/lib/clang",
        ],
        toolchain_identifier = "zarn-lto",
        host_system_name = "local",
        target_system_name = "local",
        target_cpu = "k8",
        target_libc = "local",
        compiler = "clang",
        abi_version = "local",
        abi_libc_version = "local",
        tool_paths = tool_paths,
    )

zarn_lto_toolchain_config = rule(
    implementation = _impl,
    attrs = {"zarn_bin": attr.string(mandatory = True)},
    provides = [CcToolchainConfigInfo],
)
