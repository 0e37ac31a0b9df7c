#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets (preset "fuzz": clang, ASan and UBSan) and runs
# each for a bounded time, starting from a copy of its seed corpus in
# fuzz/corpus/<target>/, so that the repository is never written to.
#
# Usage: scripts/fuzz.sh [-t SECONDS] [-p] [-o DIR] [TARGET...]
#   -t SECONDS  time per target (default 15)
#   -p          run the targets side by side instead of one after another
#   -o DIR      keep the grown corpora, the logs and any crash inputs in DIR
#               (default: a throwaway directory, kept only when a target fails)
#   TARGET      arg_reader_fuzz, arg_roundtrip_fuzz, arg_expand_fuzz,
#               paths_fuzz (default: all four)
# Environment: ZARN_FUZZ_BUILD_DIR, the build directory (default build/fuzz).
# Prints one line per target: executions, seconds, crashes; exits 1 when any
# target crashed, leaked or timed out.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '/^# Usage:/,/^# Prints/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

seconds=15
parallel=0
keep=""
while getopts "t:po:h" option; do
    case $option in
        t) seconds=$OPTARG ;;
        p) parallel=1 ;;
        o) keep=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(arg_reader_fuzz arg_roundtrip_fuzz arg_expand_fuzz paths_fuzz)

build_dir=${ZARN_FUZZ_BUILD_DIR:-build/fuzz}
cmake --preset fuzz -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null
build_dir=$(cd "$build_dir" && pwd)

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    work=$(cd "$keep" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-fuzz-run-XXXXXX")
fi

run_target() {
    local target=$1
    local corpus="$work/$target-corpus"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$target"/* "$corpus"/
    # Per-input timeout: a blocked open or an endless loop is a finding too.
    # TMPDIR keeps the private directories of the targets inside the work
    # directory, even those of a target that crashed.
    (cd "$work" && TMPDIR="$work" "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$work/$target-" "$corpus" \
        >"$work/$target.log" 2>&1)
}

summary() {
    local target=$1 status=$2
    local runs secs crashes
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/$target.log" | tail -1)
    crashes=$(find "$work" -maxdepth 1 -name "$target-*" -type f | wc -l)
    printf '%-20s %10s executions %6s s  %s crash inputs  (exit %s)\n' \
        "$target" "${runs:-?}" "${secs:-?}" "$crashes" "$status"
    [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ]
}

declare -A status
if [ "$parallel" -eq 1 ]; then
    declare -A pids
    for target in "${targets[@]}"; do
        run_target "$target" &
        pids[$target]=$!
    done
    for target in "${targets[@]}"; do
        if wait "${pids[$target]}"; then status[$target]=0; else status[$target]=$?; fi
    done
else
    for target in "${targets[@]}"; do
        if run_target "$target"; then status[$target]=0; else status[$target]=$?; fi
    done
fi

failed=0
for target in "${targets[@]}"; do
    if ! summary "$target" "${status[$target]}"; then
        failed=1
        echo "---- $target: end of $work/$target.log" >&2
        tail -n 40 "$work/$target.log" >&2
    fi
done

if [ "$failed" -eq 1 ]; then
    echo "fuzzing found a fault; inputs and logs kept in $work" >&2
    exit 1
fi
[ -n "$keep" ] || rm -rf "$work"
