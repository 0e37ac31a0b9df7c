#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# examples/autotools-lib (a libtool convenience library and an installed
# libtool library) configured with clang -flto, GNU ld and the wrappers in
# AR, NM and RANLIB: configure's archiver, @FILE and nm checks pass on IR
# objects; make, make check and make distcheck pass; libtool's symbol lists,
# made by NM from IR objects, give -dlpreopen its table and the shared
# library exactly the exports -export-symbols-regex asks for. With the
# command-line limit forced small, libtool archives through @file. NM may
# carry nm's own -B, and then, with the limit forced small, libtool hands it
# the objects to list through @file too. The plain staged tools fail.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require autoreconf autoconf
require automake automake
require libtoolize libtool
require make make

enter_work
export PATH="$P/bin:$PATH"
unset MAKEFLAGS MFLAGS CC CFLAGS LDFLAGS
copy_example autotools-lib src
check_run "autoreconf -fi" autoreconf.log sh -c 'cd src && autoreconf -fi'

lto=(CC=clang "CFLAGS=-O2 -flto" "LDFLAGS=-flto -fuse-ld=bfd")
wrappers=(AR=zarn-ar NM=zarn-nm RANLIB=zarn-ranlib)

# start_configure DIR ARGUMENTS...: configures the example in the build
# directory DIR in the background (DIR.configure.log); configure is one long
# serial shell run, so the configurations run side by side.
start_configure() {
    local dir=$1
    shift
    mkdir "$dir"
    (
        status=0
        (cd "$dir" && ../src/configure "$@") >"$dir.configure.log" 2>&1 || status=$?
        echo "$status" >"$dir.configure.status"
    ) &
}

# configured DIR: passes when DIR's configure succeeded; else fails the test
# and returns 1.
configured() {
    if [ "$(cat "$1.configure.status" 2>/dev/null)" = 0 ]; then
        pass "$1: configure"
    else
        fail "$1: configure" "$(tail -20 "$1.configure.log")"
        return 1
    fi
}

# check_exports DIR: the shared library exports exactly the parts_ names.
check_exports() {
    local exported
    exported=$("$NM" -D --defined-only "$1/.libs/libparts.so" 2>&1 | awk '{print $NF}' | sort | tr '\n' ' ')
    check_eq "$1: the shared library exports exactly the parts_ symbols" "parts_compute parts_name " "$exported"
}

# check_built DIR: make and make check in DIR, the exports and the index.
check_built() {
    check_run "$1: make" "$1.make.log" make -C "$1"
    check_run "$1: make check" "$1.check.log" make -C "$1" check
    check_exports "$1"
    "$ZNM" -s "$1/.libs/libparts.a" >"$1.index" 2>&1 || true
    check_contains "$1: the static library's index holds its own symbols" "$1.index" "parts_compute in parts.o"
    check_contains "$1: and the convenience library's" "$1.index" "helper_scale in helper_scale.o"
}

# The configurations: the wrappers by name through PATH; the same with
# libtool's command-line limit forced small; nm's own -B (BSD format) in NM,
# which names an existing file, an option (configure's --help probe for
# @FILE support) or a response file next and so is left for nm, alone and
# with the short limit; and the controls:
# all plain staged tools, whose nm cannot read IR (configure's check fails and
# libtool has no symbol list), and the plain ar and ranlib alone, whose static
# library has no index of its IR symbols.
start_configure main "${lto[@]}" "${wrappers[@]}"
start_configure short-lines "${lto[@]}" "${wrappers[@]}" lt_cv_sys_max_cmd_len=80
start_configure nm-B "${lto[@]}" AR=zarn-ar "NM=zarn-nm -B" RANLIB=zarn-ranlib
start_configure nm-B-short-lines "${lto[@]}" AR=zarn-ar "NM=zarn-nm -B" RANLIB=zarn-ranlib \
    lt_cv_sys_max_cmd_len=80
start_configure plain "${lto[@]}" AR="$AR" NM="$NM" RANLIB="$RANLIB"
start_configure plain-ar "${lto[@]}" AR="$AR" NM=zarn-nm RANLIB="$RANLIB"
wait

if configured main; then
    for line in "checking the archiver (zarn-ar) interface... ar" \
        "checking for archiver @FILE support... @" \
        "checking the name lister (zarn-nm) interface... BSD nm" \
        "checking command to parse zarn-nm output from clang object... ok"; do
        check_contains "main: configure: ${line#checking }" main.configure.log "$line"
    done
    check_built main
    check_contains "main: libtool archives the convenience library with zarn-ar" main.make.log \
        "libtool: link: zarn-ar cr .libs/libhelpers.a .libs/helper_scale.o .libs/helper_offset.o"
    check_contains "main: libtool lists the exports with zarn-nm" main.make.log "libtool: link: zarn-nm  .libs/parts.o"
    (cd main && ./preload_demo) >preload.txt 2>&1 || true
    check_contains "main: the preloaded symbols hold libparts' own" preload.txt "parts_compute"
    check_contains "main: and the convenience library's" preload.txt "helper_scale"
    check_eq "main: the static program runs" "lto-parts 42" "$(main/parts_static 2>&1 || true)"
    check_run "main: make distcheck" distcheck.log make -C main distcheck \
        "DISTCHECK_CONFIGURE_FLAGS=CC=clang CFLAGS='-O2 -flto' LDFLAGS='-flto -fuse-ld=bfd' AR=zarn-ar NM=zarn-nm RANLIB=zarn-ranlib"
    check_contains "main: distcheck configured with the wrappers" distcheck.log \
        "checking command to parse zarn-nm output from clang object... ok"
fi

if configured short-lines; then
    check_contains "short-lines: configure takes the short limit" short-lines.configure.log \
        "checking the maximum length of command line arguments... (cached) 80"
    check_built short-lines
    check_contains "short-lines: libtool archives through @file" short-lines.make.log \
        "libtool: link: zarn-ar cr .libs/libhelpers.a @.libs/libhelpers.libcmd"
    check_contains "short-lines: also the installed library" short-lines.make.log \
        "libtool: link: zarn-ar cr .libs/libparts.a @.libs/libparts.libcmd"
fi

if configured nm-B; then
    check_contains "nm-B: configure: the name lister's interface" nm-B.configure.log \
        "checking the name lister (zarn-nm -B) interface... BSD nm"
    check_contains "nm-B: configure: the nm output of an IR object parses" nm-B.configure.log \
        "checking command to parse zarn-nm -B output from clang object... ok"
    check_built nm-B
    check_contains "nm-B: libtool lists the exports with zarn-nm -B" nm-B.make.log "libtool: link: zarn-nm -B  .libs/parts.o"
fi

if configured nm-B-short-lines; then
    check_contains "nm-B-short-lines: libtool knows that nm reads @FILE" nm-B-short-lines/libtool \
        'nm_file_list_spec="@"'
    check_built nm-B-short-lines
    check_contains "nm-B-short-lines: libtool lists the exports through @file" \
        nm-B-short-lines.make.log "libtool: link: zarn-nm -B @.libs/libparts.la.nm"
fi

if configured plain; then
    check_contains "plain: configure's nm check fails" plain.configure.log \
        "output from clang object... failed"
    check_run_fails "plain: the build fails" plain.make.log 'error' make -C plain check
fi
if configured plain-ar; then
    check_run_fails "plain-ar: the static program does not link" plain-ar.make.log \
        'has no index|undefined reference' make -C plain-ar check
fi
finish
