#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# 32 wrapper runs at once, each with its own response file and archive, all
# with one TMPDIR: every archive is right and no temporary file is left.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

jobs=32
enter_work ir
clone_ir own "$jobs"
private_tmpdir

# Job i archives the three library objects and an object of its own.
for i in $(seq 0 $((jobs - 1))); do
    n=$(printf '%06d' "$i")
    printf 'rcsD lib%s.a add.o scale.o greet.o own/m%s.o\n' "$n" "$n" >"job$n.rsp"
    "$AR" --plugin "$PLUGIN" rcsD "ref$n.a" add.o scale.o greet.o "own/m$n.o"
done

pids=()
for i in $(seq 0 $((jobs - 1))); do
    n=$(printf '%06d' "$i")
    "$ZAR" "@job$n.rsp" >"job$n.out" 2>&1 &
    pids+=($!)
done
failed_jobs=()
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed_jobs+=("$i")
done
check_eq "all $jobs runs exit with 0" "" "${failed_jobs[*]}"

wrong=()
for i in $(seq 0 $((jobs - 1))); do
    n=$(printf '%06d' "$i")
    cmp -s "lib$n.a" "ref$n.a" || wrong+=("$i")
done
check_eq "every archive equals the direct call's" "" "${wrong[*]}"
"$ZNM" -s lib000031.a >index.txt
check_contains "an archive's index names its own member" index.txt "many_000031 in m000031.o"
check_empty_dir "no temporary file is left" "$TMPDIR"
finish
