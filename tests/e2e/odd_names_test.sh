#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Object names with spaces, quotes, backslashes, a tab and a line feed, listed
# in a response file, reach the real ar unchanged through the wrapper's own
# temporary response file, which is gone afterwards.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work
private_tmpdir

# The line feed and the backslash sit in short names: GNU ar keeps names of up
# to 15 bytes in the member header as they are, but ends a longer name of its
# name table at a line feed and reads a backslash there as '/'.
names=(
    'sp ace.o'
    "q'uo\"te.o"
    'back\slash.o'
    $'ta\tb.o'
    $'li\nne.o'
    'a long name with spaces.o'
    "it's a \"quoted\" long one.o"
)
for i in "${!names[@]}"; do
    printf 'int odd_%d(void) { return %d; }\n' "$i" "$i" >"f$i.c"
done
clang -flto -O2 -c f?.c
for i in "${!names[@]}"; do mv "f$i.o" "${names[$i]}"; done

: >list
for n in "${names[@]}"; do printf '%s\n' "$(quote_rsp "$n")" >>list; done
printf '%s\n' "${names[@]}" >expected.t

check "zarn-ar rcsD odd.a @list succeeds" "$ZAR" rcsD odd.a @list
"$AR" t odd.a >odd.t
check_same "ar t shows every name exactly" odd.t expected.t
"$AR" --plugin "$PLUGIN" rcsD direct.a "${names[@]}"
check_same "the archive equals the direct call's" odd.a direct.a
"$ZNM" -s odd.a >odd.nm
check_eq "the index names all ${#names[@]} members' symbols" "${#names[@]}" "$(grep -c '^odd_[0-9] in ' odd.nm)"

cat "${names[@]}" >expected.p
"$ZAR" p odd.a @list >odd.p
check_same "zarn-ar p odd.a @list gives the members back" odd.p expected.p

# The hand-off, seen from the tool's side.
shim="$e2e_tmp/shim"
make_shim "$shim" ar "$AR"
rm -f odd.a
"$ZAR" -B "$shim/" rcsD odd.a @list
mapfile -t seen <"$shim/ar.args"
if [ "${seen[0]}" = 1 ] && [[ "${seen[1]}" == "@$TMPDIR/"* ]]; then
    pass "the real ar got one @file in TMPDIR"
else
    fail "the real ar got one @file in TMPDIR" "${seen[*]}"
fi
if [ ! -e "${seen[1]#@}" ]; then pass "the file is gone after the run"; else fail "the file is gone after the run"; fi
"$AR" t odd.a >odd2.t
check_same "and ar read the names from it exactly" odd2.t expected.t

check_empty_dir "TMPDIR is empty afterwards" "$TMPDIR"
finish
