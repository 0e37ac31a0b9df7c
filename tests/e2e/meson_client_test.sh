#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# examples/meson-lib with clang, -Db_lto=true and GNU ld, the archiver named
# in AR, in a native file's [binaries] section, and in AR with
# MESON_RSP_THRESHOLD=0 (archive members through @file): Meson accepts the
# wrapper as its archiver, makes the thin (csrDT) and the installed (csrD)
# archive through it, the program links and "meson test" passes. The plain
# staged ar in AR gives archives that do not link.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require meson meson
require ninja ninja-build

enter_work
private_tmpdir
copy_example meson-lib proj
sed "s|'/usr/local/bin/|'$P/bin/|" proj/native.ini >native.ini
unset CC CC_LD MESON_RSP_THRESHOLD
export CC=clang CC_LD=bfd

# meson_build NAME [VAR=VALUE...] -- [SETUP ARGUMENTS...]: sets up, checks
# the archive commands and builds the example in NAME, then runs its tests.
meson_build() {
    local name=$1 vars=()
    shift
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    if ! env "${vars[@]}" meson setup "$name" proj -Db_lto=true "$@" >"$name.setup.log" 2>&1; then
        fail "$name: meson setup" "$(tail -20 "$name.setup.log")"
        return
    fi
    pass "$name: meson setup accepts the archiver"
    ninja -C "$name" -t commands count_demo >"$name.commands"
    local rsp_scale=scale.c.o rsp_count=count.c.o
    case " ${vars[*]} " in *" MESON_RSP_THRESHOLD=0 "*)
        rsp_scale=@libscale.a.rsp rsp_count=@libcount.a.rsp ;;
    esac
    check_contains "$name: the uninstalled library is a thin archive made by zarn-ar" "$name.commands" \
        "zarn-ar csrDT libscale.a ${rsp_scale/scale.c.o/libscale.a.p/scale.c.o}"
    check_contains "$name: the installed library is a full archive made by zarn-ar" "$name.commands" \
        "zarn-ar csrD libcount.a ${rsp_count/count.c.o/libcount.a.p/count.c.o}"
    check_run "$name: meson compile" "$name.compile.log" env "${vars[@]}" meson compile -C "$name"
    if is_ir "$name/libscale.a.p/scale.c.o" && [ "$(head -c 7 "$name/libscale.a")" = '!<thin>' ] &&
        [ "$(head -c 7 "$name/libcount.a")" = '!<arch>' ]; then
        pass "$name: IR objects in a thin and a full archive"
    else
        fail "$name: IR objects in a thin and a full archive"
    fi
    "$ZNM" -s "$name/libscale.a" "$name/libcount.a" >"$name.index" 2>&1 || true
    check_contains "$name: the thin archive's index holds count_scale" "$name.index" "count_scale in "
    check_contains "$name: the full archive's index holds count_up" "$name.index" "count_up in count.c.o"
    check_run "$name: meson test passes" "$name.test.log" env "${vars[@]}" meson test -C "$name"
    check_eq "$name: the program runs" "count 42" "$("$name/count_demo" 2>&1 || true)"
}

meson_build with-env AR="$ZAR" --
meson_build with-native-file -- --native-file "$PWD/native.ini"
meson_build with-rsp AR="$ZAR" MESON_RSP_THRESHOLD=0 --

if env AR="$AR" meson setup plain proj -Db_lto=true >plain.setup.log 2>&1; then
    check_run_fails "with the plain staged ar the program does not link" plain.compile.log \
        'has no index|undefined reference' meson compile -C plain
else
    fail "meson setup with the plain staged ar" "$(tail -20 plain.setup.log)"
fi
check_empty_dir "no temporary file is left" "$TMPDIR"
finish
