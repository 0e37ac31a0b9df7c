#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's examples run as printed: its first example (the first sh block)
# from the state it names, a directory with a.c and b.c, with P a staged
# tree; then its zarn-config block on the same tree.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

readme="$E2E_SOURCE_DIR/README.md"
# sh_block N: the Nth fenced sh block of the README, without its fences.
sh_block() {
    awk -v want="$1" '
        /^```sh$/ { n++; inside = (n == want); next }
        /^```/ { inside = 0; next }
        inside { print }' "$readme"
}
sh_block 1 >"$e2e_tmp/first.sh"
sh_block 2 >"$e2e_tmp/config.sh"
[ -s "$e2e_tmp/first.sh" ] || die "README.md has no sh block"
# What the test looks for must be what the block does.
for line in 'zarn-ar rcs libab.a a.o b.o' 'zarn-ranlib libold.a' 'zarn-ar @lib.params'; do
    check_contains "the first example holds: $line" "$e2e_tmp/first.sh" "$line"
done
check_contains "the second block is zarn-config's" "$e2e_tmp/config.sh" 'zarn-config" --check'

stage_tree "$e2e_tmp/tree"
w="$e2e_tmp/work"
mkdir -p "$w" "$e2e_tmp/home"
cat >"$w/a.c" <<'EOS'
int ab_first(int x) { return x + 1; }
EOS
cat >"$w/b.c" <<'EOS'
static int twice(int x) { return 2 * x; }
int ab_second(int x) { return twice(x); }
EOS
cd "$w"
# As a user's shell runs it: every command must succeed, in a fresh shell
# with P set and nothing else prepared.
if env P="$P" HOME="$e2e_tmp/home" bash -eu "$e2e_tmp/first.sh" >first.out 2>first.err; then
    pass "the first example runs as printed"
else
    fail "the first example runs as printed" "$(cat first.err)"
fi
for f in a.o b.o; do
    if is_ir "$f"; then pass "$f is IR"; else fail "$f is IR"; fi
done
# Each archive's index lists both IR objects' symbols, read by the plain nm
# with the plugin (the plain nm alone cannot read them).
for lib in libab.a libold.a; do
    "$NM" --plugin "$PLUGIN" -s "$lib" >"$lib.index" 2>&1 || true
    if grep -qx 'ab_first in a.o' "$lib.index" && grep -qx 'ab_second in b.o' "$lib.index"; then
        pass "$lib has an index of the IR symbols"
    else
        fail "$lib has an index of the IR symbols" "$(cat "$lib.index")"
    fi
done
if grep -qE ' T ab_first$' first.out && grep -qE ' T ab_second$' first.out && ! grep -q twice first.out; then
    pass "zarn-nm listed the objects' global symbols"
else
    fail "zarn-nm listed the objects' global symbols" "$(cat first.out)"
fi
check_eq "zarn-ar t through -B listed the members last" "$(printf 'a.o\nb.o')" "$(tail -n 2 first.out)"

if env P="$P" bash -eu "$e2e_tmp/config.sh" >config.out 2>config.err; then
    pass "the zarn-config block runs as printed on a complete tree"
else
    fail "the zarn-config block runs as printed on a complete tree" "$(cat config.out config.err)"
fi
check_contains "its --check found the plugin" config.out "plugin: found at $PLUGIN"
finish
