#!/usr/bin/env bash
# Builds everything with g++ and with clang++ (warnings as errors) and runs
# every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in gcc clang; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done
