#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The reason the wrappers exist: an archive of IR objects made through them
# links; the same archive made by the plain tool does not.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work ir

# The control below means something only if the staged tools cannot find a
# plugin on their own (binutils loads ../lib/bfd-plugins beside itself).
if [ ! -e "$P/$TRIPLE/lib" ] && is_ir add.o && is_ir main.o; then
    pass "objects are IR and the staged tools have no bfd-plugins directory"
else
    fail "objects are IR and the staged tools have no bfd-plugins directory"
fi

# Plain tool, no plugin: no index, and the link fails.
"$AR" rcs plain.a add.o scale.o greet.o
if ! link_program plain main.o plain.a plain.log && grep -qE 'has no index|undefined reference' plain.log; then
    pass "archive made without the plugin fails to link"
else
    fail "archive made without the plugin fails to link" "$(cat plain.log)"
fi

# Through the wrapper, objects from a response file.
printf 'add.o\nscale.o\ngreet.o\n' >objs.rsp
check "zarn-ar rcs from a response file succeeds" "$ZAR" rcs lib.a @objs.rsp
if link_program prog main.o lib.a prog.log; then
    check_eq "program linked against the zarn-ar archive runs" "$E2E_PROGRAM_OUTPUT" "$(./prog)"
else
    fail "program linked against the zarn-ar archive runs" "$(cat prog.log)"
fi

# zarn-nm reads the IR members' symbols; the plain nm cannot.
"$ZNM" lib.a >nm.out 2>nm.err
check_lists_library "zarn-nm lists the IR objects' global symbols" nm.out
check_eq "zarn-nm writes no message" "" "$(cat nm.err)"
if ! "$NM" add.o >/dev/null 2>&1; then
    pass "plain nm cannot read the IR object"
else
    fail "plain nm cannot read the IR object"
fi

# An archive made without an index (S), then indexed by zarn-ranlib. The plain
# ranlib on a copy shows that the index comes from the plugin.
"$ZAR" rcS noindex.a add.o scale.o greet.o
cp noindex.a plain-ranlib.a
"$RANLIB" plain-ranlib.a
if ! link_program p1 main.o noindex.a && ! link_program p2 main.o plain-ranlib.a; then
    pass "archive without index fails to link, also after the plain ranlib"
else
    fail "archive without index fails to link, also after the plain ranlib"
fi
check "zarn-ranlib adds the index" "$ZRANLIB" noindex.a
if link_program p3 main.o noindex.a p3.log; then
    check_eq "program linked after zarn-ranlib runs" "$E2E_PROGRAM_OUTPUT" "$(./p3)"
else
    fail "program linked after zarn-ranlib runs" "$(cat p3.log)"
fi

# ThinLTO objects (clang -flto=thin, which CMake's IPO gives with clang) are
# IR too: archived through zarn-ar they get an index of their symbols and
# link; the plain ar's archive of them does not.
mkdir thin
cp add.c scale.c greet.c main.c thin/
cd thin
"${CLANG[@]}" -flto=thin -O2 -c add.c scale.c greet.c main.c
if is_ir add.o && is_ir main.o; then pass "-flto=thin objects are IR"; else fail "-flto=thin objects are IR"; fi
check "zarn-ar rcs archives ThinLTO objects" "$ZAR" rcs libthin.a add.o scale.o greet.o
"$ZNM" -s libthin.a >thin.index 2>&1 || true
if grep -qx 'zl_add in add.o' thin.index && grep -qx 'zl_scale in scale.o' thin.index &&
    grep -qx 'zl_greeting in greet.o' thin.index; then
    pass "the ThinLTO archive's index lists its symbols"
else
    fail "the ThinLTO archive's index lists its symbols" "$(cat thin.index)"
fi
if link_program prog-thin main.o libthin.a thin.log; then
    check_eq "a program linked against the ThinLTO archive runs" "$E2E_PROGRAM_OUTPUT" "$(./prog-thin)"
else
    fail "a program linked against the ThinLTO archive runs" "$(cat thin.log)"
fi
"$AR" rcs plain-thin.a add.o scale.o greet.o
if ! link_program prog-plain-thin main.o plain-thin.a; then
    pass "the plain ar's ThinLTO archive fails to link"
else
    fail "the plain ar's ThinLTO archive fails to link"
fi

finish
