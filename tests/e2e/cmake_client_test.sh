#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A CMake project with IPO on, built with clang and Ninja, archives through
# the staged wrappers from a response file and links with GNU ld; the build
# and tool directories have spaces in their paths.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require ninja ninja-build

stage_tree "$e2e_tmp/tool tree"
build="$e2e_tmp/build dir"
configure_log="$e2e_tmp/configure.log"
if "$E2E_CMAKE" -S "$E2E_SOURCE_DIR/examples/lto-lib" -B "$build" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang \
    -DCMAKE_C_COMPILER_AR="$ZAR" \
    -DCMAKE_C_COMPILER_RANLIB="$ZRANLIB" \
    -DCMAKE_AR="$ZAR" \
    -DCMAKE_RANLIB="$ZRANLIB" \
    -DCMAKE_NINJA_FORCE_RESPONSE_FILE=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=bfd >"$configure_log" 2>&1; then
    pass "the example configures (its IPO check runs through the wrappers)"
else
    fail "the example configures" "$(tail -20 "$configure_log")"
    finish
fi

ninja -C "$build" -t commands lto_demo >"$e2e_tmp/commands.txt"
check_contains "the archive step runs zarn-ar with a response file" "$e2e_tmp/commands.txt" \
    "\"$ZAR\" cr liblto_stats.a  @CMakeFiles/lto_stats.rsp"
check_contains "the index step runs zarn-ranlib" "$e2e_tmp/commands.txt" "\"$ZRANLIB\" liblto_stats.a"
# CMake's IPO with clang is ThinLTO: the index checked below is of ThinLTO
# objects.
check_contains "CMake's IPO compiles with clang's -flto=thin" "$e2e_tmp/commands.txt" " -flto=thin "


if "$E2E_CMAKE" --build "$build" >"$e2e_tmp/build.log" 2>&1; then
    pass "the example builds"
else
    fail "the example builds" "$(tail -20 "$e2e_tmp/build.log")"
fi
if is_ir "$build/CMakeFiles/lto_stats.dir/src/mean.c.o"; then
    pass "the library's objects are IR"
else
    fail "the library's objects are IR"
fi
"$ZNM" -s "$build/liblto_stats.a" >"$e2e_tmp/index.txt" 2>&1 || true
check_contains "the library's index holds its symbols" "$e2e_tmp/index.txt" "lto_stats_spread in spread.c.o"
check_eq "the program runs" "mean 7, spread 9" "$("$build/lto_demo" 2>&1 || true)"
finish
