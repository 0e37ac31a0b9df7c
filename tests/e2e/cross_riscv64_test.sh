#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The wrappers in a real riscv64 cross toolchain: the programs built for the
# triple riscv64-linux-gnu (Debian's spelling, which its cross binutils carry:
# riscv64-linux-gnu-ar) in a second build directory, clang compiling for
# riscv64 with -flto, the cross GNU ld linking and qemu running the program.
# Two trees: one with only the plugin, whose programs find the cross-prefixed
# tools in PATH, and one with the tools in <prefix>/riscv64-linux-gnu/bin/.
# The tools are copies outside /usr/bin, which would load Debian's plugins
# from /usr/lib/bfd-plugins unasked.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

cross=riscv64-linux-gnu
sysroot=/usr/$cross
require ninja ninja-build
require qemu-riscv64 qemu-user
for tool in ar nm ranlib ld.bfd; do require "$cross-$tool" "binutils-$cross"; done
require_file "$sysroot/lib/crt1.o" "libc6-dev-$cross"
require_file "/usr/lib/gcc-cross/$cross/12/libgcc.a" "libgcc-12-dev-$cross"

# LLVM 14's LTO does not take the float ABI from the bitcode on riscv64: its
# object would be soft-float, which GNU ld will not link with the C library.
CLANG=(clang "--target=$cross")
LINK_OPTIONS=(-Wl,-plugin-opt=-target-abi=lp64d)
run_riscv64() { qemu-riscv64 -L "$sysroot" "$@"; }

# The second build: this build's compiler and options, the cross triple.
cache_value() { sed -n "s/^$1:[^=]*=//p" "$E2E_BUILD_DIR/CMakeCache.txt"; }
tree_build_dir="$e2e_tmp/build-$cross"
if ! "$E2E_CMAKE" -S "$E2E_SOURCE_DIR" -B "$tree_build_dir" -G "$(cache_value CMAKE_GENERATOR)" \
    -DCMAKE_MAKE_PROGRAM="$(cache_value CMAKE_MAKE_PROGRAM)" \
    -DCMAKE_CXX_COMPILER="$(cache_value CMAKE_CXX_COMPILER)" \
    -DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" \
    -DZARN_SANITIZE="$(cache_value ZARN_SANITIZE)" \
    -DZARN_STATIC_PROGRAMS="$(cache_value ZARN_STATIC_PROGRAMS)" \
    -DZARN_TARGET_TRIPLE=$cross -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCHMARKS=OFF \
    >"$e2e_tmp/configure.log" 2>&1 ||
    ! "$E2E_CMAKE" --build "$tree_build_dir" >"$e2e_tmp/build.log" 2>&1; then
    die "the build for $cross failed: $(tail -20 "$e2e_tmp"/configure.log "$e2e_tmp"/build.log 2>/dev/null)"
fi

cross_bin="$e2e_tmp/cross-bin"
no_tools="$e2e_tmp/no-tools"
mkdir -p "$cross_bin" "$no_tools"
for tool in ar nm ranlib; do cp "$(command -v "$cross-$tool")" "$cross_bin/"; done

w="$e2e_tmp/work"
make_sources "$w"
compile_ir "$w"
cd "$w"
printf 'add.o\nscale.o\ngreet.o\n' >objs.rsp
# The module's target triple is a plain string in the bitcode.
if is_ir add.o && is_ir main.o && grep -qa riscv64-unknown-linux-gnu add.o; then
    pass "objects are riscv64 IR"
else
    fail "objects are riscv64 IR"
fi

# The control: the plain cross ar, away from /usr/lib/bfd-plugins, makes no
# index of IR objects.
"$cross_bin/$cross-ar" rcs plain.a add.o scale.o greet.o
if ! link_program plain main.o plain.a plain.log && grep -q 'archive has no index' plain.log; then
    pass "archive of the plain cross ar fails to link: archive has no index"
else
    fail "archive of the plain cross ar fails to link: archive has no index" "$(cat plain.log)"
fi

# check_tree NAME TOOL_PATH: through the wrappers of the tree stage_tree set
# up, with PATH=TOOL_PATH: zarn-ar from a response file, zarn-nm, zarn-ranlib
# on an rcS archive; a program linked against each archive runs under qemu.
check_tree() {
    local name=$1 tool_path=$2 archive
    check "$name: zarn-ar rcs from a response file" env PATH="$tool_path" "$ZAR" rcs "$name.a" @objs.rsp
    env PATH="$tool_path" "$ZNM" "$name.a" >"$name.nm" 2>"$name.nm-err" || true
    check_lists_library "$name: zarn-nm lists the IR objects' global symbols" "$name.nm"
    check_eq "$name: zarn-nm writes no message" "" "$(cat "$name.nm-err")"
    env PATH="$tool_path" "$ZAR" rcS "$name-unindexed.a" add.o scale.o greet.o || true
    if ! link_program "$name-none" main.o "$name-unindexed.a" "$name-none.log" &&
        grep -q 'archive has no index' "$name-none.log"; then
        pass "$name: zarn-ar rcS makes no index"
    else
        fail "$name: zarn-ar rcS makes no index" "$(cat "$name-none.log")"
    fi
    check "$name: zarn-ranlib indexes the rcS archive" env PATH="$tool_path" "$ZRANLIB" "$name-unindexed.a"
    for archive in "$name.a" "$name-unindexed.a"; do
        if link_program "$archive.prog" main.o "$archive" "$archive.log"; then
            check_eq "$name: program linked against $archive runs under qemu" \
                "$E2E_PROGRAM_OUTPUT" "$(run_riscv64 "./$archive.prog" 2>&1 || true)"
        else
            fail "$name: program linked against $archive runs under qemu" "$(cat "$archive.log")"
        fi
    done
}

# Only the plugin in the tree: the tools come from PATH, by their cross names.
stage_tree "$e2e_tmp/plugin-tree" --plugin-only
check_eq "tree without tools: the tools are looked for as $cross-ar" \
    "$ZAR: Cannot find binary '$cross-ar'" "$(env PATH="$no_tools" "$ZAR" t plain.a 2>&1 || true)"
check_tree "plugin-tree" "$cross_bin"

# The tools copied into the tree, and none in PATH.
stage_tree "$e2e_tmp/tool-tree" --tools-dir "$cross_bin" --tool-prefix "$cross-"
check_same "tree with tools: $cross/bin/ar is the cross ar" "$cross_bin/$cross-ar" "$P/$cross/bin/ar"
check_tree "tool-tree" "$no_tools"

# examples/lto-lib through a toolchain file with the wrappers as archiver,
# which takes the rest, the ABI option of IPO links too, from the project's.
cat >"$e2e_tmp/toolchain.cmake" <<EOT
set(CMAKE_C_COMPILER_AR "$ZAR")
set(CMAKE_C_COMPILER_RANLIB "$ZRANLIB")
set(CMAKE_AR "$ZAR")
set(CMAKE_RANLIB "$ZRANLIB")
include("$E2E_SOURCE_DIR/cmake/$cross.cmake")
EOT
example="$e2e_tmp/example"
if "$E2E_CMAKE" -S "$E2E_SOURCE_DIR/examples/lto-lib" -B "$example" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DCMAKE_BUILD_TYPE=Release \
    --toolchain "$e2e_tmp/toolchain.cmake" >"$e2e_tmp/example-configure.log" 2>&1; then
    pass "the example configures for $cross"
else
    fail "the example configures for $cross" "$(tail -20 "$e2e_tmp/example-configure.log")"
    finish
fi
ninja -C "$example" -t commands lto_demo >"$e2e_tmp/commands.txt"
check_contains "the example archives through zarn-ar" "$e2e_tmp/commands.txt" "\"$ZAR\" "
if "$E2E_CMAKE" --build "$example" >"$e2e_tmp/example-build.log" 2>&1; then
    pass "the example builds"
else
    fail "the example builds" "$(tail -20 "$e2e_tmp/example-build.log")"
fi
if is_ir "$example/CMakeFiles/lto_stats.dir/src/mean.c.o"; then
    pass "the example's library objects are IR"
else
    fail "the example's library objects are IR"
fi
check_eq "the example's program runs under qemu" "mean 7, spread 9" \
    "$(run_riscv64 "$example/lto_demo" 2>&1 || true)"
finish
