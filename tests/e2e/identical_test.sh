#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A wrapper run is the tool's run with --plugin in front, nothing more: its
# archives, listings and extracted members are byte for byte the same as the
# direct call's.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work ir
objs=(add.o scale.o greet.o)

# Archives: deterministic mode makes them comparable.
"$ZAR" rcsD wrapped.a "${objs[@]}"
"$AR" --plugin "$PLUGIN" rcsD direct.a "${objs[@]}"
"$AR" rcsD plain.a "${objs[@]}"
check_same "zarn-ar rcsD archive equals the direct call's" wrapped.a direct.a
if ! cmp -s wrapped.a plain.a; then
    pass "and differs from the archive made without the plugin"
else
    fail "and differs from the archive made without the plugin"
fi

# Listings, output and status alike, for a few option sets.
listing_ok=1
for opts in "" "-s" "-g -P" "-A --defined-only" "-u"; do
    # shellcheck disable=SC2086
    "$ZNM" $opts wrapped.a >w.out 2>w.err && ws=0 || ws=$?
    # shellcheck disable=SC2086
    "$NM" --plugin "$PLUGIN" $opts wrapped.a >d.out 2>d.err && ds=0 || ds=$?
    if ! cmp -s w.out d.out || ! cmp -s w.err d.err || [ "$ws" != "$ds" ]; then
        listing_ok=0
        fail "zarn-nm $opts equals the direct nm" "$(diff w.out d.out | head -5)"
    fi
done
[ "$listing_ok" = 0 ] || pass "zarn-nm equals nm --plugin for 5 option sets"
"$ZNM" wrapped.a >list.out
check_contains "the listing is not empty" list.out "T zl_add"

"$ZAR" tv wrapped.a >w.t
"$AR" --plugin "$PLUGIN" tv wrapped.a >d.t
check_same "zarn-ar tv equals the direct call's" w.t d.t

# Member content: ar p gives back each object exactly.
members_ok=1
for o in "${objs[@]}"; do
    "$ZAR" p wrapped.a "$o" >"w.$o"
    "$AR" --plugin "$PLUGIN" p wrapped.a "$o" >"d.$o"
    cmp -s "w.$o" "$o" && cmp -s "w.$o" "d.$o" || members_ok=0
done
if [ "$members_ok" = 1 ]; then
    pass "zarn-ar p gives each member byte for byte"
else
    fail "zarn-ar p gives each member byte for byte"
fi

# ranlib on two copies of an archive without index.
"$AR" rcSD noindex.a "${objs[@]}"
cp noindex.a w.ranlib.a
cp noindex.a d.ranlib.a
"$ZRANLIB" -D w.ranlib.a
"$RANLIB" --plugin "$PLUGIN" -D d.ranlib.a
check_same "zarn-ranlib -D equals the direct call's" w.ranlib.a d.ranlib.a
check_same "and equals the archive made with the index at once" w.ranlib.a direct.a

finish
