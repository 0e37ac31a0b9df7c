#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The README's way through, as printed: P made by its two steps (the build
# directory being this test's), the install alone told as lacking the plugin
# and the tools; then its two C files made by its own lines, its first
# example (the first sh block) run on them with that P, and its zarn-config
# block on the same tree. The P that the main job leaves must be where
# scripts/demo.sh stages.
# The README's own text, with its "$P", is matched in single quotes.
# shellcheck disable=SC2016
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
# indented_lines HEADING: the indented code lines of the README's section
# "## HEADING" up to its first fenced block, without their indent.
indented_lines() {
    awk -v want="## $1" '
        $0 == want { inside = 1; next }
        /^## |^```/ { inside = 0 }
        inside && /^    / { print substr($0, 5) }' "$readme"
}
sh_block 1 >"$e2e_tmp/first.sh"
sh_block 2 >"$e2e_tmp/config.sh"
[ -s "$e2e_tmp/first.sh" ] || die "README.md has no sh block"
# What the test looks for must be what the block does.
for line in 'zarn-ar rcs libab.a a.o b.o' 'zarn-ranlib libold.a' 'zarn-ar @lib.params'; do
    check_contains "the first example holds: $line" "$e2e_tmp/first.sh" "$line"
done
check_contains "the second block is zarn-config's" "$e2e_tmp/config.sh" 'zarn-config" --check'

# The main job's P is where scripts/demo.sh stages its tree.
check_contains "the README's P from the main job" "$readme" 'P="$PWD/build/release/stage"'
demo="$E2E_SOURCE_DIR/scripts/demo.sh"
check_contains "scripts/demo.sh builds in build/release" "$demo" 'build=build/release'
check_contains "scripts/demo.sh stages in build/release/stage" "$demo" 'stage=$build/stage'

# Its two steps, build/release being this test's build directory, from the
# top of the sources as the README runs them.
indented_lines 'An installation to try, `P`' | grep -v '^bash scripts/demo.sh' >"$e2e_tmp/steps.sh"
check_eq "the README makes P in two steps" 2 "$(grep -c . "$e2e_tmp/steps.sh")"
sed -n 1p "$e2e_tmp/steps.sh" >"$e2e_tmp/install.sh"
sed -n 2p "$e2e_tmp/steps.sh" >"$e2e_tmp/stage.sh"
check_contains "its first step installs" "$e2e_tmp/install.sh" 'cmake --install build/release --prefix "$P"'
require clang clang
tree="$e2e_tmp/tree"
# run_step SCRIPT: one of the README's steps, with this test's build
# directory and cmake.
run_step() {
    (cd "$E2E_SOURCE_DIR" &&
        sed -e "s|build/release|$E2E_BUILD_DIR|g" -e "s|^cmake |\"$E2E_CMAKE\" |" "$1" |
        env P="$tree" bash -eu)
}
if run_step "$e2e_tmp/install.sh" >"$e2e_tmp/install.out" 2>&1; then
    pass "the README's install step runs as printed"
else
    fail "the README's install step runs as printed" "$(cat "$e2e_tmp/install.out")"
fi
if "$tree/bin/zarn-config" --check >"$e2e_tmp/alone.out" 2>&1; then
    fail "the install alone fails --check" "$(cat "$e2e_tmp/alone.out")"
else
    pass "the install alone fails --check"
fi
check_contains "the install alone lacks the plugin, as the README says" "$e2e_tmp/alone.out" "Cannot find plugin"
check_contains "the install alone lacks the tools, as the README says" "$e2e_tmp/alone.out" "Cannot find binary"
if run_step "$e2e_tmp/stage.sh" >"$e2e_tmp/stage.out" 2>&1; then
    pass "the README's staging step runs as printed"
else
    fail "the README's staging step runs as printed" "$(cat "$e2e_tmp/stage.out")"
fi
set_tree "$tree"

w="$e2e_tmp/work"
mkdir -p "$w" "$e2e_tmp/home"
cd "$w"
# The two C files, made by the README's own lines.
indented_lines 'First use' >"$e2e_tmp/sources.sh"
if bash -eu "$e2e_tmp/sources.sh" && [ -s a.c ] && [ -s b.c ]; then
    pass "the README's lines make a.c and b.c"
else
    fail "the README's lines make a.c and b.c" "$(cat "$e2e_tmp/sources.sh")"
fi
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
    if grep -qx 'a in a.o' "$lib.index" && grep -qx 'b in b.o' "$lib.index"; then
        pass "$lib has an index of the IR symbols"
    else
        fail "$lib has an index of the IR symbols" "$(cat "$lib.index")"
    fi
done
if grep -qE ' T a$' first.out && grep -qE ' T b$' first.out && ! grep -q twice first.out; then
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
