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

# Each step says what it does and how long it took in the run of a clean
# clone that doc/performance.md times (15 cores, nothing else running),
# before it starts; and how long it took here once it is done.
step_start=$SECONDS
# step WHAT SECONDS [WHEN]
step() {
    step_start=$SECONDS
    echo "== $1 (about $2 s on 15 cores${3:+, $3})"
}
step_done() { echo "== $1 took $((SECONDS - step_start)) s"; }

# What the builds and the tests need beyond the machine's image, installed
# when it is missing.
# shellcheck source=scripts/needs.sh
source scripts/needs.sh
step "the packages the builds and the tests need: looked for, and those missing installed" 24 \
    "when it installs"
provide test.sh needs_tests
step_done "looking for and installing the packages"

step "the main job on a fresh machine: a minimal Debian root made, then scripts/demo.sh in it" 19
bash scripts/fresh-machine-check.sh
step_done "the main job on a fresh machine"

for preset in gcc clang asan; do
    case $preset in
        gcc) what="g++, warnings as errors" expected=31 ;;
        clang) what="clang++, warnings as errors" expected=30 ;;
        asan) what="clang++ with ASan and UBSan" expected=57 ;;
    esac
    step "$preset: $what; configure, build, every test" "$expected"
    cmake --workflow --preset "$preset"
    step_done "$preset"
done
step "riscv64: cross build with clang++, every test under qemu" 81
cmake --workflow --preset riscv64
step_done "riscv64 build and tests"
fuzz_seconds=${ZARN_FUZZ_SECONDS:-15}
# The four targets one after another, and their build.
step "fuzz: the four libFuzzer targets built, each run $fuzz_seconds s" $((4 * fuzz_seconds + 7))
bash scripts/fuzz.sh -t "$fuzz_seconds"
step_done "fuzz"
echo "== everything passed in $((SECONDS - start)) s"
