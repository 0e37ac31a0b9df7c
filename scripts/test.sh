#!/usr/bin/env bash
# Builds everything with g++ and with clang++ (warnings as errors), and with
# clang++ under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test in each build; then runs each libFuzzer target for a short while from
# its seed corpus (ZARN_FUZZ_SECONDS each, default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# The sanitizer and libFuzzer runtimes come with clang's runtime package.
if [ ! -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
    echo "clang's fuzzer runtime is missing: installing libclang-rt-14-dev"
    apt-get update -qq && apt-get install -y -qq libclang-rt-14-dev
fi
# The end-to-end tests drive these build systems (command and package).
missing=()
for need in meson:meson autoreconf:autoconf automake:automake libtoolize:libtool \
    make:make bazel:bazel-bootstrap; do
    command -v "${need%%:*}" >/dev/null 2>&1 || missing+=("${need#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "the end-to-end tests need: installing ${missing[*]}"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
for preset in gcc clang asan; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done
echo "== fuzz"
bash scripts/fuzz.sh -t "${ZARN_FUZZ_SECONDS:-15}"
echo "== everything passed in $((SECONDS - start)) s"
