#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# An installed and staged tree moved as a whole to a path with a space: the
# wrappers find the plugin and the tools from where they now lie, however
# they are started.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

stage_tree "$e2e_tmp/inst"
check "cmake --install put the manual page in share/man/man1" test -f "$P/share/man/man1/zarn.1"
mkdir -p "$e2e_tmp/moved here"
mv "$e2e_tmp/inst" "$e2e_tmp/moved here/root"
new="$e2e_tmp/moved here/root"
set_tree "$new"

w="$e2e_tmp/work"
make_sources "$w"
compile_ir "$w"
cd "$w"
"$AR" --plugin "$PLUGIN" rcsD direct.a add.o scale.o greet.o
"$NM" --plugin "$PLUGIN" direct.a >direct.nm

# Absolute path.
check "by absolute path: zarn-ar rcsD" "$new/bin/zarn-ar" rcsD abs.a add.o scale.o greet.o
check_same "by absolute path: the archive is the direct call's" abs.a direct.a

# Relative path, from another directory.
mkdir -p "$e2e_tmp/elsewhere/deeper"
rel=$(cd "$e2e_tmp/elsewhere/deeper" && realpath --relative-to=. "$new/bin/zarn-nm")
(cd "$e2e_tmp/elsewhere/deeper" && "$rel" "$w/direct.a") >rel.nm 2>&1 || true
check_same "by relative path ($rel): zarn-nm lists the symbols" rel.nm direct.nm

# Through PATH, by bare name.
"$AR" rcSD noindex.a add.o scale.o greet.o
if (PATH="$new/bin:$PATH" && cd "$e2e_tmp/elsewhere" && zarn-ranlib "$w/noindex.a"); then
    check_same "through PATH: zarn-ranlib indexes the archive" noindex.a direct.a
else
    fail "through PATH: zarn-ranlib indexes the archive"
fi

# Through a symbolic link in another directory.
mkdir -p "$e2e_tmp/links"
ln -s "$new/bin/zarn-ar" "$e2e_tmp/links/my-ar"
check "through a symbolic link: ar rcsD" "$e2e_tmp/links/my-ar" rcsD link.a add.o scale.o greet.o
check_same "through a symbolic link: the archive is the direct call's" link.a direct.a

# A copy outside the tree finds nothing on its own, and everything with
# ZARN_EXEC_PREFIX pointing at the tree's bin directory.
cp "$new/bin/zarn-nm" "$e2e_tmp/elsewhere/zarn-nm"
"$e2e_tmp/elsewhere/zarn-nm" direct.a >copy.out 2>copy.err && s=0 || s=$?
if [ "$s" = 1 ] && grep -qF "Cannot find plugin 'libquarl_plugin.so'" copy.err; then
    pass "a copy elsewhere cannot find the plugin"
else
    fail "a copy elsewhere cannot find the plugin" "status $s: $(cat copy.err)"
fi
ZARN_EXEC_PREFIX="$new/bin/" "$e2e_tmp/elsewhere/zarn-nm" direct.a >prefix.nm 2>&1 || true
check_same "with ZARN_EXEC_PREFIX=<new root>/bin/: zarn-nm lists the symbols" prefix.nm direct.nm

if link_program prog main.o abs.a prog.log; then
    check_eq "a program links against the moved tree's archive" "$E2E_PROGRAM_OUTPUT" "$(./prog)"
else
    fail "a program links against the moved tree's archive" "$(cat prog.log)"
fi
finish
