#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# scripts/riscv64-run.sh hands the program the caller's signal dispositions:
# run through it, the recording tool sees SIGINT and SIGQUIT at their default
# when the caller left them so, and ignored when the caller ignored them.
#
# Usage: riscv64_run_test.sh RISCV64_RUN RECORD_TOOL
set -euo pipefail
run=$1
tool=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/zarn-riscv64-run.XXXXXX")
trap 'rm -rf -- "$dir"' EXIT
failed=0

# ignored_line CALLER_SETUP: the tool's "ignored:" line when started through
# the script by a shell that ran CALLER_SETUP first.
ignored_line() {
    rm -f "$dir/record.signals"
    bash -c "$1"'; RECORD_FILE="$0/record" "$1" "$2"' "$dir" "$run" "$tool"
    head -1 "$dir/record.signals"
}

check() {
    local what=$1 want=$2 got=$3
    if [ "$got" = "$want" ]; then
        echo "ok: $what: $got"
    else
        echo "FAILED: $what: '$got', expected '$want'"
        failed=1
    fi
}

check "caller's defaults" "ignored:" "$(ignored_line ':')"
check "caller ignores SIGINT and SIGQUIT" "ignored: 2 3" "$(ignored_line "trap '' INT QUIT")"
exit "$failed"
