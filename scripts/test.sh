#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what it needs when it is missing, and runs the main job in a
# minimal Debian root, as on a fresh machine (scripts/fresh-machine-check.sh).
# Builds everything with g++ and with clang++ (warnings as errors), and with
# clang++ under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test in each build (the end-to-end tests with the host's and the riscv64
# cross toolchain among them); builds the project for riscv64 and runs its
# tests under qemu; then runs each libFuzzer target for a short while from its
# seed corpus (ZARN_FUZZ_SECONDS each, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

# Where the output that this script does not show lies, said at its end,
# passed or failed: the logs written during this run.
started_at=$(date +%s)
logs() {
    local log what preset
    echo "== logs of this run:"
    for log in build/apt-get.log build/fresh-machine/run.log \
        build/{gcc,clang,asan,riscv64}/Testing/Temporary/LastTest.log; do
        [ -n "$(find "$log" -newermt "@$started_at" 2>/dev/null)" ] || continue
        case $log in
            build/apt-get.log) what="the packages installed" ;;
            build/fresh-machine/*) what="the main job on a fresh machine" ;;
            *) preset=${log#build/}; what="the ${preset%%/*} tests" ;;
        esac
        echo "   $what: $log"
    done
    echo "   the fuzzers': kept only when a target fails, where fuzz.sh says"
}
trap logs EXIT

# What the builds and the tests need beyond the machine's image, installed
# when it is missing.
# shellcheck source=scripts/needs.sh
source scripts/needs.sh
provide test.sh needs_tests

echo "== the main job on a fresh machine"
bash scripts/fresh-machine-check.sh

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
