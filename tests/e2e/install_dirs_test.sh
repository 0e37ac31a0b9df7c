#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A packager's build: another install prefix and other GNUInstallDirs
# directories, another target, BUILD_TESTING=OFF and no C compiler. The
# install rules, the programs' built-in directories and the manual page all
# follow them; moved as a whole, the tree still works.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

require ninja ninja-build
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$E2E_BUILD_DIR/CMakeCache.txt")
version=$(sed -n 's/^project(zarn .*VERSION \([0-9.]*\).*/\1/p' "$E2E_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || die "no project version in $E2E_SOURCE_DIR/CMakeLists.txt"

# The default prefix keeps the built-in directories it always had.
"$E2E_CMAKE" -S "$E2E_SOURCE_DIR" -B "$e2e_tmp/default" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCHMARKS=OFF >"$e2e_tmp/default.log" 2>&1 ||
    die "configure with the default prefix failed: $(tail -20 "$e2e_tmp/default.log")"
for text in "/usr/local/bin/" "/usr/local/lib/zarn/" "/usr/local/libexec/zarn/" \
    '"../../../../"' "/lib/zarn/riscv64-unknown-freebsd15.0/15.2.0/../../../../riscv64-unknown-freebsd15.0/bin/"; do
    check_contains "default prefix: the manual page names $text" "$e2e_tmp/default/doc/zarn.1" "$text"
done

prefix="$e2e_tmp/pkg root"
triple=x86_64-zarntest-linux
cv=9.1
b="$e2e_tmp/build"
# A C compiler that does not exist: the programs are C++ and must not ask
# for one.
if "$E2E_CMAKE" -S "$E2E_SOURCE_DIR" -B "$b" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER=/nonexistent/cc -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_BINDIR=tools/bin -DCMAKE_INSTALL_LIBDIR=lib/multi \
    -DCMAKE_INSTALL_LIBEXECDIR=lx -DCMAKE_INSTALL_MANDIR=doc/man \
    -DBUILD_TESTING=OFF -DZARN_BUILD_BENCHMARKS=OFF \
    -DZARN_TARGET_TRIPLE=$triple -DZARN_COMPILER_VERSION=$cv >"$e2e_tmp/configure.log" 2>&1; then
    pass "configures without a C compiler"
else
    die "configure failed: $(tail -20 "$e2e_tmp/configure.log")"
fi
# CMake lists the -D variables nothing read; the C compiler's is the only one.
unused=$(sed -n '/not used by the project/,/^-- /{/^    [A-Z]/p}' "$e2e_tmp/configure.log" | tr -d ' ')
check_eq "no install directory or switch goes unused" "CMAKE_C_COMPILER" "$unused"
check_eq "BUILD_TESTING=OFF: no tests" "Total Tests: 0" "$(cd "$b" && ctest -N | tail -1)"
check_run "the programs build" "$e2e_tmp/build.log" "$E2E_CMAKE" --build "$b"

dest="$e2e_tmp/dest"
check_run "DESTDIR install" "$e2e_tmp/install.log" env DESTDIR="$dest" "$E2E_CMAKE" --install "$b"
for f in tools/bin/zarn-ar tools/bin/zarn-nm tools/bin/zarn-ranlib tools/bin/zarn-config \
    doc/man/man1/zarn.1 doc/man/man1/zarn-ar.1 doc/man/man1/zarn-config.1 \
    lib/multi/zarn/$triple/$cv lx/zarn/$triple/$cv $triple/bin; do
    check "installed: $f" test -e "$dest$prefix/$f"
done
man="$dest$prefix/doc/man/man1/zarn.1"
for text in "\"zarn $version\"" "$prefix/tools/bin/" "$prefix/lib/multi/zarn/" "$prefix/lx/zarn/" \
    "root /tools/bin/../../lx/zarn/$triple/$cv/libquarl_plugin.so" \
    "root /tools/bin/../../lib/multi/zarn/$triple/$cv/../../../../../$triple/bin/" \
    "$triple-ar"; do
    check_contains "manual page: $text" "$man" "$text"
done
if grep -q 'riscv64-unknown-freebsd\|/usr/local' "$man"; then
    fail "manual page: nothing of the default build" "$(grep -n 'riscv64-unknown-freebsd\|/usr/local' "$man" | head -5)"
else
    pass "manual page: nothing of the default build"
fi

# The tree where it was built to lie, completed with the plugin and tools of
# a staged tree of the main build.
enter_work ir
mkdir -p "$(dirname "$prefix")"
mv "$dest$prefix" "$prefix"
cp "$PLUGIN" "$prefix/lx/zarn/$triple/$cv/libquarl_plugin.so"
cp "$AR" "$NM" "$RANLIB" "$prefix/$triple/bin/"
"$AR" --plugin "$PLUGIN" rcsD direct.a add.o scale.o greet.o
"$NM" --plugin "$PLUGIN" direct.a >direct.nm

# A program that lies in its built-in directory relocates nothing: it uses
# the built-in library and libexec directories.
ZARN_EXEC_PREFIX="$prefix/tools/bin/" "$prefix/tools/bin/zarn-nm" direct.a >builtin.nm 2>&1 || true
check_same "in place: zarn-nm lists through the built-in directories" builtin.nm direct.nm
check "in place: zarn-ar rcsD" "$prefix/tools/bin/zarn-ar" rcsD inplace.a add.o scale.o greet.o
check_same "in place: the archive is the direct call's" inplace.a direct.a

# zarn-config, in place, names the built-in directories and the root the
# deeper step reaches.
check_eq "in place: zarn-config --print-dirs" \
    "$(printf 'lib %s\nlibexec %s\ninstall %s\ninstall %s\n' "$prefix/lib/multi/zarn/" "$prefix/lx/zarn/" \
        "$prefix/lib/multi/zarn/$triple/$cv/../../../../../$triple/bin/" "$prefix/lx/zarn/$triple/$cv/")" \
    "$(env -u PATH "$prefix/tools/bin/zarn-config" --print-dirs)"
check_eq "in place: zarn-config --prefix" "$prefix" "$("$prefix/tools/bin/zarn-config" --prefix)"
check_run "in place: zarn-config --check" "$e2e_tmp/check.log" "$prefix/tools/bin/zarn-config" --check

# Moved, it reaches the tools through the deeper library directory.
moved="$e2e_tmp/moved"
mv "$prefix" "$moved"
"$moved/tools/bin/zarn-nm" direct.a >moved.nm 2>&1 || true
check_same "moved: zarn-nm lists the symbols" moved.nm direct.nm
check_eq "moved: zarn-config --print-tool=nm" \
    "$moved/tools/bin/../../lib/multi/zarn/$triple/$cv/../../../../../$triple/bin/nm" \
    "$("$moved/tools/bin/zarn-config" --print-tool=nm)"
check_eq "moved: zarn-config --prefix" "$moved" "$("$moved/tools/bin/zarn-config" --prefix)"
finish
