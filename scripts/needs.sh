# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=bash
# Sourced by demo.sh and test.sh: what each needs beyond a fresh Debian
# machine, and the step that installs whatever of it is missing.
#
#   provide WHO NEEDS   runs the function NEEDS (needs_main_job or
#                       needs_tests), which names the missing parts, and
#                       installs their Debian packages with apt-get (through
#                       sudo when not root). Where it cannot, it names the
#                       packages and exits 1. WHO prefixes its messages.
#                       apt-get's and dpkg's progress lines go to the log
#                       $needs_log (default build/apt-get.log, beside the
#                       builds), whose end is shown when the install fails.
#
# A part is looked for where it is used: a command in PATH, a header or a
# library at the path the build reads it from. Whatever follows from the
# clang in use (its linker plugin, its runtimes) is asked of that clang, so a
# clang installed in a first round names the rest in a second.

needed_parts=()
needed_packages=()

# need_command NAME PACKAGE: the command NAME, found in PATH.
need_command() {
    command -v "$1" >/dev/null 2>&1 || { needed_parts+=("$1"); needed_packages+=("$2"); }
}
# need_one_of "NAME..." PACKAGE: any of the commands NAME.
need_one_of() {
    local name
    for name in $1; do command -v "$name" >/dev/null 2>&1 && return 0; done
    needed_parts+=("${1%% *}")
    needed_packages+=("$2")
}
# need_file PATH PACKAGE
need_file() {
    [ -e "$1" ] || { needed_parts+=("$1"); needed_packages+=("$2"); }
}

# The major version of the clang in PATH, empty without one.
clang_major() {
    if command -v clang >/dev/null 2>&1; then clang -dumpversion | cut -d. -f1; fi
}

# The main job: build the wrappers (CMake, Ninja, a C++ compiler), and make,
# archive and link LTO objects (clang, GNU binutils with ld.bfd, and the
# linker plugin of that clang, which alone reads its IR).
needs_main_job() {
    need_command cmake cmake
    need_command ninja ninja-build
    local tool
    for tool in ar nm ranlib ld.bfd; do need_command "$tool" binutils; done
    need_command clang clang
    local major
    major=$(clang_major)
    [ -n "$major" ] || return 0
    # Any C++ compiler that CMake finds will do. Debian's clang brings
    # clang++ with the C and C++ headers and libraries; another may not.
    need_one_of "c++ g++ clang++" g++
    need_file "$(clang -print-resource-dir)/../../LLVMgold.so" "llvm-$major-linker-tools"
}

# Every test in every build: both compilers, the test and benchmark
# libraries, clang's sanitizer and fuzzer runtimes, the riscv64 cross
# toolchain around clang with its emulator, and the build systems that the
# end-to-end tests drive. Never the GCC cross compilers: clang compiles for
# riscv64.
needs_tests() {
    needs_main_job
    need_command gcc gcc
    need_command g++ g++
    need_file /usr/include/gtest/gtest.h libgtest-dev
    need_file /usr/include/gmock/gmock.h libgmock-dev
    need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
    # GoogleTest's sources, built for riscv64.
    need_file /usr/src/googletest/CMakeLists.txt googletest
    need_command riscv64-linux-gnu-ar binutils-riscv64-linux-gnu
    need_file /usr/lib/gcc-cross/riscv64-linux-gnu/12/libgcc.a libgcc-12-dev-riscv64-cross
    need_file /usr/riscv64-linux-gnu/lib/libc.a libc6-dev-riscv64-cross
    need_file /usr/lib/gcc-cross/riscv64-linux-gnu/12/libstdc++.a libstdc++-12-dev-riscv64-cross
    need_command qemu-riscv64 qemu-user
    # scripts/riscv64-run.sh mounts a binfmt_misc of its own.
    need_command mount mount
    need_command meson meson
    need_command autoreconf autoconf
    need_command automake automake
    need_command libtoolize libtool
    need_command make make
    need_command bazel bazel-bootstrap
    # The release archives' checks (e2e.package).
    need_command lintian lintian
    need_command hardening-check devscripts
    local major
    major=$(clang_major)
    if [ -n "$major" ]; then
        local arch
        arch=$(clang -dumpmachine | cut -d- -f1)
        need_file "$(clang -print-runtime-dir)/libclang_rt.fuzzer-$arch.a" "libclang-rt-$major-dev"
    fi
}

# install_needed WHO: installs the packages of the parts named so far.
install_needed() {
    local who=$1 packages sudo=()
    # No process substitution: it needs /dev/fd, which a root without /proc
    # lacks.
    read -r -a packages <<<"$(printf '%s\n' "${needed_packages[@]}" | sort -u | paste -sd' ')"
    echo "$who: missing on this machine: ${needed_parts[*]}"
    if ! command -v apt-get >/dev/null 2>&1; then
        echo "$who: no apt-get here; install what brings them (Debian: ${packages[*]})" >&2
        exit 1
    fi
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$who: install them as root: apt-get install ${packages[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    local log=${needs_log:-build/apt-get.log}
    mkdir -p "$(dirname "$log")"
    echo "$who: installing ${packages[*]} (apt-get's output in $log)"
    if ! { "${sudo[@]}" apt-get update -qq &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${packages[@]}"; } >>"$log" 2>&1; then
        echo "$who: apt-get failed; the end of $log:" >&2
        tail -20 "$log" | sed 's/^/    /' >&2
        exit 1
    fi
}

provide() {
    local who=$1 needs=$2 round
    for round in 1 2 3; do
        needed_parts=()
        needed_packages=()
        "$needs"
        [ ${#needed_parts[@]} -gt 0 ] || return 0
        [ "$round" -lt 3 ] || break
        install_needed "$who"
    done
    echo "$who: still missing after installing their packages: ${needed_parts[*]}" >&2
    exit 1
}
