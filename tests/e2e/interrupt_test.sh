#!/usr/bin/env bash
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
require ps procps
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

# The staged ar, started by a wrapper with its response file.
# The list is taken first, so that the search does not find itself.
ar_running() {
    ps -ww -eo pid=,args= >"$e2e_tmp/ps.txt"
    grep -F -e "$AR @" "$e2e_tmp/ps.txt" >"$e2e_tmp/ar.txt"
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
    fail "no ar is left running" "$(cat "$e2e_tmp/ar.txt")"
else
    pass "no ar is left running"
fi
finish
