#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Parameter files as build sandboxes write them: the whole command line,
# operation key included, in one @file; files that name further files; and a
# file that does not exist, which the tool gets to see as it was written.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work ir
private_tmpdir
mkdir -p "out dir"
shim="$e2e_tmp/shim"
make_shim "$shim" ar "$AR"

"$AR" --plugin "$PLUGIN" rcsD direct.a add.o scale.o greet.o

# One argument per line, shell-quoted where needed, as sandboxes do.
printf "rcsD\n'out dir/lib.a'\nadd.o\nscale.o\ngreet.o\n" >lib.params
check "zarn-ar @lib.params succeeds" "$ZAR" @lib.params
check_same "the archive equals the direct call's" "out dir/lib.a" direct.a
if link_program prog main.o "out dir/lib.a" prog.log; then
    check_eq "a program links against it" "$E2E_PROGRAM_OUTPUT" "$(./prog)"
else
    fail "a program links against it" "$(cat prog.log)"
fi

# What the real ar was handed: one temporary response file holding the
# plugin option, the dashed key and the rest, gone after the run.
rm -f "out dir/lib.a"
"$ZAR" -B "$shim/" @lib.params
mapfile -t seen <"$shim/ar.args"
if [ "${seen[0]}" = 1 ] && [[ "${seen[1]}" == "@$TMPDIR/"*cc?????? ]]; then
    pass "ar got a single @file in TMPDIR"
else
    fail "ar got a single @file in TMPDIR" "${seen[*]}"
fi
printf '%s\n' --plugin "$PLUGIN" -rcsD "out\\ dir/lib.a" add.o scale.o greet.o >expected.rsp
check_same "it held --plugin, the plugin, -rcsD and the arguments" "$shim/ar.rsp" expected.rsp
if [ ! -e "${seen[1]#@}" ]; then pass "the file is gone after the run"; else fail "the file is gone after the run"; fi
check_same "the shimmed run made the same archive" "out dir/lib.a" direct.a

# Nested files; relative names are taken from the working directory.
mkdir -p params
printf 'rcsD nested.a @params/inner1 greet.o\n' >params/outer
printf 'add.o @params/inner2\n' >params/inner1
printf 'scale.o\n' >params/inner2
"$AR" --plugin "$PLUGIN" rcsD direct-nested.a add.o scale.o greet.o
check "zarn-ar with nested @files succeeds" "$ZAR" @params/outer
check_same "nested files expand in place" nested.a direct-nested.a

# A missing file stays a literal argument, and no response file is made.
"$ZAR" -B "$shim/" rcsD missing.a @nope.params add.o >w.out 2>w.err && ws=0 || ws=$?
mapfile -t seen <"$shim/ar.args"
check_eq "ar got @nope.params on its own command line" \
    "6 --plugin $PLUGIN -rcsD missing.a @nope.params add.o" "${seen[*]}"
"$AR" --plugin "$PLUGIN" -rcsD missing.a @nope.params add.o >d.out 2>d.err && ds=0 || ds=$?
if [ "$ws" = "$ds" ] && [ "$ws" != 0 ] && cmp -s w.err d.err && grep -q 'nope.params' w.err; then
    pass "the tool's own complaint about it arrives (status $ws)"
else
    fail "the tool's own complaint about it arrives" "status $ws, direct $ds" "$(cat w.err)"
fi

check_empty_dir "TMPDIR is empty afterwards" "$TMPDIR"
finish
