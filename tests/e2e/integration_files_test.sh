#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The installed integration files alone point a build at the wrappers:
# examples/meson-lib through share/zarn/meson-native.ini, and
# examples/lto-lib with IPO through `cmake -C share/zarn/zarn.cmake`, the
# latter also once the tree has moved. The tree's path has a quote and a
# space in it.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require meson meson
require ninja ninja-build

stage_tree "$e2e_tmp/it's a tree"
w="$e2e_tmp/work"
mkdir -p "$w"
cd "$w"
unset AR CC CC_LD MESON_RSP_THRESHOLD
cmake_vars=(CMAKE_AR CMAKE_RANLIB CMAKE_NM CMAKE_C_COMPILER_AR CMAKE_C_COMPILER_RANLIB
    CMAKE_CXX_COMPILER_AR CMAKE_CXX_COMPILER_RANLIB)

# Meson: the compiler and linker are the project's choice, the archiver the
# native file's.
copy_example meson-lib meson-proj
if CC=clang CC_LD=bfd meson setup meson-build meson-proj -Db_lto=true \
    --native-file "$P/share/zarn/meson-native.ini" >meson.setup.log 2>&1; then
    pass "meson: setup with the installed native file"
    ninja -C meson-build -t commands count_demo >meson.commands
    # Ninja's command as Meson quotes it for the shell: ' becomes '"'"'.
    quoted="'${ZAR//\'/\'\"\'\"\'}'"
    check_contains "meson: libraries archived by the tree's zarn-ar" meson.commands "$quoted csrD libcount.a"
    check_run "meson: compile" meson.compile.log meson compile -C meson-build
    check_run "meson: test" meson.test.log meson test -C meson-build
    check_eq "meson: the program runs" "count 42" "$(meson-build/count_demo 2>&1 || true)"
else
    fail "meson: setup with the installed native file" "$(tail -20 meson.setup.log)"
fi

# cmake_example NAME TREE: examples/lto-lib built in NAME with IPO, the
# wrappers given by TREE's initial-cache file alone.
cmake_example() {
    local name=$1 tree=$2
    if ! "$E2E_CMAKE" -C "$tree/share/zarn/zarn.cmake" -S "$E2E_SOURCE_DIR/examples/lto-lib" \
        -B "$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
        -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=bfd >"$name.configure.log" 2>&1; then
        fail "$name: configure with -C zarn.cmake" "$(tail -20 "$name.configure.log")"
        return
    fi
    pass "$name: configure with -C zarn.cmake"
    local var tool
    for var in "${cmake_vars[@]}"; do
        tool=$(tr A-Z a-z <<<"${var##*_}")
        check_eq "$name: $var" "$tree/bin/zarn-$tool" "$(sed -n "s/^$var:FILEPATH=//p" "$name/CMakeCache.txt")"
    done
    ninja -C "$name" -t commands lto_demo >"$name.commands"
    check_contains "$name: the IPO archive step runs zarn-ar" "$name.commands" "$tree/bin/zarn-ar\" cr liblto_stats.a"
    check_run "$name: build" "$name.build.log" "$E2E_CMAKE" --build "$name"
    "$tree/bin/zarn-nm" -s "$name/liblto_stats.a" >"$name.index" 2>&1 || true
    check_contains "$name: the library's index holds its symbols" "$name.index" "lto_stats_spread in spread.c.o"
    check_eq "$name: the program runs" "mean 7, spread 9" "$("$name/lto_demo" 2>&1 || true)"
}

cmake_example cmake-build "$P"
mkdir -p "$e2e_tmp/moved"
mv "$P" "$e2e_tmp/moved/tree"
cmake_example cmake-moved "$e2e_tmp/moved/tree"
finish
