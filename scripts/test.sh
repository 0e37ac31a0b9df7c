#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds everything with g++ and with clang++ (warnings as errors), and with
# clang++ under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test in each build (the end-to-end tests with the host's and the riscv64
# cross toolchain among them); builds the project for riscv64 and runs its
# tests under qemu; then runs each libFuzzer target for a short while from its
# seed corpus (ZARN_FUZZ_SECONDS each, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

# Debian packages beyond the machine's image, each with a file that shows it
# is there. Never the GCC cross compilers: clang compiles for riscv64.
missing=()
want() { [ -e "$1" ] || missing+=("$2"); }
host_triple=$(clang++ -dumpmachine)
# The sanitizer and libFuzzer runtimes, for the host's architecture.
want "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-${host_triple%%-*}.a" libclang-rt-14-dev
# The riscv64 cross toolchain around clang, and the emulator.
want /usr/bin/riscv64-linux-gnu-ar binutils-riscv64-linux-gnu
want /usr/lib/gcc-cross/riscv64-linux-gnu/12/libgcc.a libgcc-12-dev-riscv64-cross
want /usr/riscv64-linux-gnu/lib/libc.a libc6-dev-riscv64-cross
want /usr/lib/gcc-cross/riscv64-linux-gnu/12/libstdc++.a libstdc++-12-dev-riscv64-cross
want /usr/bin/qemu-riscv64 qemu-user
# GoogleTest's sources, built for riscv64.
want /usr/src/googletest/CMakeLists.txt googletest
# The build systems that the end-to-end tests drive.
want /usr/bin/meson meson
want /usr/bin/autoreconf autoconf
want /usr/bin/automake automake
want /usr/bin/libtoolize libtool
want /usr/bin/make make
want /usr/bin/bazel bazel-bootstrap
# The release archives' checks.
want /usr/bin/lintian lintian
want /usr/bin/hardening-check devscripts
if [ ${#missing[@]} -gt 0 ]; then
    echo "missing packages: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for preset in gcc clang asan; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done
echo "== riscv64"
riscv64_start=$SECONDS
cmake --workflow --preset riscv64
echo "== riscv64 build and tests took $((SECONDS - riscv64_start)) s"
echo "== fuzz"
bash scripts/fuzz.sh -t "${ZARN_FUZZ_SECONDS:-15}"
echo "== everything passed in $((SECONDS - start)) s"
