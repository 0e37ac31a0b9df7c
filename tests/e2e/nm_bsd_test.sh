#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# nm's own -B (BSD output, what libtool's NM="nm -B" gives): followed by a
# file, it reaches nm with that file, and the listing is the direct call's.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work ir
"$ZAR" rcs lib.a add.o scale.o greet.o
cp add.o h.o

for args in "-B lib.a h.o" "-B h.o" "-B lib.a" "-B h.o -B lib.a" "-g -B lib.a"; do
    # shellcheck disable=SC2086
    "$ZNM" $args >w.out 2>w.err && ws=0 || ws=$?
    # shellcheck disable=SC2086
    "$NM" --plugin "$PLUGIN" $args >d.out 2>d.err && ds=0 || ds=$?
    if [ "$ws" = "$ds" ] && cmp -s w.out d.out && cmp -s w.err d.err; then
        pass "zarn-nm $args: status $ws, output and messages as nm --plugin P $args"
    else
        fail "zarn-nm $args" "status $ws, direct $ds" "$(diff w.out d.out | head -6 || true)" \
            "stderr: $(head -c 300 w.err)" "direct: $(head -c 300 d.err)"
    fi
done

# The listings must be real ones: every symbol of both objects, in BSD form.
"$ZNM" -B lib.a h.o >both.out
check_contains "the -B lib.a h.o listing names the archive's symbols" both.out "T zl_scale"
check_eq "and lists h.o after the archive's members" "add.o: scale.o: greet.o: h.o:" \
    "$(grep -E '^[a-z]+\.o:$' both.out | tr '\n' ' ' | sed 's/ $//')"

finish
