#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Two builds of the same sources at different paths and times, one with its
# build tree inside the sources and one beside them, install byte-identical
# files: programs with their debug information, manual pages, everything.
# The second copy is a `git archive` of the tree (files 0664), built and
# installed under umask 002: the modes installed are the same, and those a
# package wants.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

require ninja ninja-build
cache="$E2E_BUILD_DIR/CMakeCache.txt"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")

# copy_sources DIR: the source tree without its build trees and git data.
copy_sources() {
    mkdir -p "$1"
    tar -C "$E2E_SOURCE_DIR" --exclude=./build --exclude=./.git -cf - . | tar -x -C "$1"
}

# build_and_install SOURCE BUILD DEST: a release build with debug
# information, installed with DESTDIR=DEST.
build_and_install() {
    local log="$e2e_tmp/$(basename "$3").log"
    "$E2E_CMAKE" -S "$1" -B "$2" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_TESTS=OFF \
        -DZARN_BUILD_BENCHMARKS=OFF >"$log" 2>&1 &&
        "$E2E_CMAKE" --build "$2" >>"$log" 2>&1 &&
        DESTDIR="$3" "$E2E_CMAKE" --install "$2" >>"$log" 2>&1 ||
        die "the build in $2 failed: $(tail -20 "$log")"
}

one="$e2e_tmp/one/src"
two="$e2e_tmp/a second, longer path/zarn-src"
copy_sources "$one"
archive_sources "$two"
build_and_install "$one" "$one/build/x" "$e2e_tmp/dest-one"
started=$(date +%s)
# The second build starts in a later second than the first ended in.
while [ "$(date +%s)" = "$started" ]; do sleep 0.2; done
(umask 002 && build_and_install "$two" "$e2e_tmp/elsewhere/build" "$e2e_tmp/dest-two")

(cd "$e2e_tmp/dest-one" && find . -printf '%y %m %p\n' | sort) >"$e2e_tmp/one.list"
(cd "$e2e_tmp/dest-two" && find . -printf '%y %m %p\n' | sort) >"$e2e_tmp/two.list"
check_same "the same files, directories and modes" "$e2e_tmp/one.list" "$e2e_tmp/two.list"
if grep -q '/bin/zarn-ar$' "$e2e_tmp/one.list" && grep -q '/man1/zarn.1$' "$e2e_tmp/one.list"; then
    pass "the programs and the manual page are among them"
else
    fail "the programs and the manual page are among them" "$(cat "$e2e_tmp/one.list")"
fi
programs='/bin/[^/]*zarn-(ar|nm|ranlib|config)$'
check_modes "modes: directories and programs 0755, other files 0644" "$e2e_tmp/dest-one" "$programs"
check_modes "modes under umask 002, from a git archive: the same" "$e2e_tmp/dest-two" "$programs"
while read -r kind _ path; do
    case $kind in
        f) check_same "identical: ${path#./}" "$e2e_tmp/dest-one/$path" "$e2e_tmp/dest-two/$path" ;;
        # The manual pages' links.
        l) check_eq "the same link: ${path#./}" "$(readlink "$e2e_tmp/dest-one/$path")" \
            "$(readlink "$e2e_tmp/dest-two/$path" || true)" ;;
    esac
done <"$e2e_tmp/one.list"
finish
