#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# GNU make's archive-member rules (examples/make-members): each member
# "libparts.a(NAME.o)" is archived by its own "zarn-ar rv libparts.a NAME.o"
# call, the index holds every IR symbol and the program links. With
# deterministic archives make archives again on each run, with ARFLAGS=rvU it
# does not. The plain staged ar in AR gives an archive that does not link.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require make make

enter_work
export PATH="$P/bin:$PATH"
unset MAKEFLAGS MFLAGS ARFLAGS
copy_example make-members proj
cd proj

check_run "make AR=zarn-ar builds the example" ../make.log make AR=zarn-ar
for member in first second; do
    check_eq "one zarn-ar call archives $member.o" 1 \
        "$(grep -c "^zarn-ar rv libparts.a $member.o\$" ../make.log)"
done
check_eq "zarn-ar runs once per member" 2 "$(grep -c '^zarn-ar ' ../make.log)"
if is_ir main.o && "$ZAR" p libparts.a first.o >first.member && is_ir first.member; then
    pass "the objects and members are IR"
else
    fail "the objects and members are IR"
fi
"$ZNM" -s libparts.a >../index.txt 2>&1 || true
check_contains "the index holds parts_first" ../index.txt "parts_first in first.o"
check_contains "the index holds parts_second" ../index.txt "parts_second in second.o"
check_eq "the program runs" "parts 19" "$(./parts_demo 2>&1 || true)"

check_run "make runs again" ../again.log make AR=zarn-ar
check_eq "deterministic members (time 0) are archived again" 2 "$(grep -c '^zarn-ar rv ' ../again.log)"

make clean >/dev/null
check_run "make ARFLAGS=rvU builds the example" ../rvU.log make AR=zarn-ar ARFLAGS=rvU
check_run "make ARFLAGS=rvU runs again" ../rvU-again.log make AR=zarn-ar ARFLAGS=rvU
check_eq "with real member times nothing is archived again" 0 "$(grep -c '^zarn-ar ' ../rvU-again.log || true)"
check_eq "that program runs" "parts 19" "$(./parts_demo 2>&1 || true)"

make clean >/dev/null
check_run_fails "with the plain staged ar the program does not link" ../plain.log \
    'has no index|undefined reference' make AR="$AR"
finish
