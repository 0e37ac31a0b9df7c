#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Peak memory of a wrapper that expands one very large response file and
# hands it on through its own: zarn-nm @FILE in a throwaway installation tree
# whose "nm" only returns, so that the peak measured (the maximum resident
# set of the wrapper and its child, as wait4 reports it) is the wrapper's.
#
# Usage: bench/fault_memory.sh [BUILD_DIR]     (default: build/release,
#        built with the release preset when it has no zarn-nm yet)
# Environment: BENCH_MB, the size of the response file in MiB (default 100).
#
# Three shapes of the same size:
#   paths  object paths of about 50 bytes, one per line (a real link line)
#   short  "x.o" lines, 4 bytes each: the most arguments per byte
#   single one argument the size of the whole file
# Target: for paths, the peak at most four times the file's size.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mb=${BENCH_MB:-100}

if [ ! -x /usr/bin/time ]; then
    echo "fault_memory: GNU time is missing; install it with: apt-get install time" >&2
    exit 1
fi
if [ ! -x "$build/zarn-nm" ]; then
    if [ "$#" -eq 0 ]; then
        (cd "$root" && cmake --preset release >/dev/null &&
            cmake --build --preset release --target zarn-nm >/dev/null)
    else
        echo "fault_memory: no zarn-nm in $build" >&2
        exit 1
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-fault-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT

triple=riscv64-unknown-freebsd15.0
version=15.2.0
mkdir -p "$work/tree/bin" "$work/tree/lib/zarn/$triple/$version" \
    "$work/tree/libexec/zarn/$triple/$version" "$work/tree/$triple/bin" "$work/tmp"
cp "$build/zarn-nm" "$work/tree/bin/"
cp "$(type -P true)" "$work/tree/$triple/bin/nm"
: >"$work/tree/libexec/zarn/$triple/$version/libquarl_plugin.so"

bytes=$((mb * 1024 * 1024))
make_file() {
    case $1 in
        paths) awk -v n="$bytes" 'BEGIN { for (i = 0; s < n; i++) {
                   line = sprintf("build/objects/module%04d/translation_unit_%08d.o", i % 1000, i)
                   print line; s += length(line) + 1 } }' ;;
        short) awk -v n="$bytes" 'BEGIN { for (s = 0; s < n; s += 4) print "x.o" }' ;;
        single) head -c "$bytes" /dev/zero | tr '\0' 'x' ;;
    esac >"$work/rsp"
}

printf '%-7s %10s %12s %12s %7s %8s\n' shape "file MiB" arguments "peak MiB" ratio seconds
for shape in paths short single; do
    make_file "$shape"
    size=$(stat -c %s "$work/rsp")
    args=$(wc -l <"$work/rsp")
    [ "$shape" = single ] && args=1
    TMPDIR="$work/tmp" /usr/bin/time -f '%M %e' -o "$work/usage" \
        "$work/tree/bin/zarn-nm" "@$work/rsp" >/dev/null
    read -r peak_kib seconds <"$work/usage"
    awk -v s="$size" -v k="$peak_kib" -v a="$args" -v t="$seconds" -v name="$shape" 'BEGIN {
        printf "%-7s %10.1f %12d %12.1f %7.2f %8.2f\n", name, s / 1048576, a, k / 1024, k * 1024 / s, t }'
    if [ -n "$(ls -A "$work/tmp")" ]; then
        echo "fault_memory: the wrapper left a temporary file behind" >&2
        exit 1
    fi
done
