#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A library of a few thousand IR objects, archived through a response file:
# every member is indexed, and the private TMPDIR is empty afterwards.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

count=3000
enter_work
private_tmpdir

clone_ir objs "$count"
(cd objs && printf 'objs/%s\n' m*.o) >objs.list
last=$(printf '%06d' $((count - 1)))
cat >main.c <<EOF
int many_000000(void);
int many_001234(void);
int many_$last(void);
int main(void) { return many_000000() + many_001234() + many_$last() - 21; }
EOF
clang -flto -O2 -c main.c

check "zarn-ar rcsD lib.a @objs.list succeeds" "$ZAR" rcsD lib.a @objs.list
check_eq "the archive holds all $count members" "$count" "$("$ZAR" t lib.a | wc -l)"
"$ZNM" -s lib.a >index.txt
check_eq "the index names each member's own symbol" "$count" \
    "$(grep -c '^many_\([0-9]*\) in m\1\.o$' index.txt)"
mapfile -t objs <objs.list
"$AR" --plugin "$PLUGIN" rcsD direct.a "${objs[@]}"
check_same "the archive equals the direct call's" lib.a direct.a
if link_program prog main.o lib.a link.log && ./prog; then
    pass "a program using the first, a middle and the last member links and runs"
else
    fail "a program using the first, a middle and the last member links and runs" "$(cat link.log)"
fi
check_empty_dir "TMPDIR is empty afterwards" "$TMPDIR"
finish
