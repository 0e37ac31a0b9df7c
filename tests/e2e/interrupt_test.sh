#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A ninja build of many archive steps through zarn-ar, each from a response
# file, interrupted as a terminal's Ctrl-C interrupts it: SIGINT to ninja's
# process group while archives are being made. Ninja passes the signal on to
# its jobs' groups; every wrapper must wait for its ar, remove its temporary
# response file and end by SIGINT. Afterwards the private TMPDIR is empty and
# no ar of this tree is running.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

require ninja ninja-build
require setsid util-linux
steps=40
objects=400
enter_work
clone_ir objs "$objects"
(cd objs && printf 'objs/%s\n' m*.o) >objs.rsp
{
    printf 'rule zar\n  command = %q rcsD $out @$in\n' "$ZAR"
    for i in $(seq -w 1 "$steps"); do printf 'build lib%s.a: zar objs.rsp\n' "$i"; done
} >build.ninja
private_tmpdir

# A process of the staged ar, found by its element 0 (Linux's /proc). The
# path is this test's own, so no other build's ar can match.
ar_running() {
    local cmdline argv0
    for cmdline in /proc/[0-9]*/cmdline; do
        IFS= read -r -d '' argv0 2>/dev/null <"$cmdline" || continue
        if [ "$argv0" = "$AR" ]; then
            ar_pid=${cmdline#/proc/}
            ar_pid=${ar_pid%/cmdline}
            return 0
        fi
    done
    return 1
}

# Its own session, so that ninja's process group is ninja alone, as in a
# terminal; ninja puts each job in a group of its own.
setsid ninja -j 4 >ninja.log 2>&1 &
ninja_pid=$!
started=
for _ in $(seq 1 3000); do
    if [ -n "$(ls -A -- "$TMPDIR")" ] && ar_running; then
        started=yes
        break
    fi
    kill -0 "$ninja_pid" 2>/dev/null || break
    sleep 0.02
done
check_eq "archive steps are running, their response files made" yes "$started"
kill -INT -- "-$ninja_pid" || true
status=0
wait "$ninja_pid" || status=$?

if [ "$status" -ne 0 ] && grep -q 'interrupted by user' ninja.log; then
    pass "ninja stops, interrupted"
else
    fail "ninja stops, interrupted" "status $status" "$(tail -5 ninja.log)"
fi
made=$(find . -maxdepth 1 -name 'lib*.a' | wc -l)
if [ "$made" -lt "$steps" ]; then
    pass "the build ended before its last step ($made of $steps archives made)"
else
    fail "the build ended before its last step" "all $steps archives were made"
fi
check_empty_dir "no temporary response file is left" "$TMPDIR"
if ar_running; then
    fail "no ar is left running" "process $ar_pid"
else
    pass "no ar is left running"
fi
finish
