#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The release archives of the package preset. The .tar.gz, unpacked at a
# random path and staged with scripts/stage-tree.sh, does the main job:
# archive, list, index and link LTO objects through the wrappers. The .deb
# holds what it should, with proper metadata, and lintian finds no error and
# no warning that doc/packaging.md does not explain.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require ninja ninja-build
require dpkg-deb dpkg
require lintian lintian
require hardening-check devscripts

b="$e2e_tmp/build"
log="$e2e_tmp/package.log"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$E2E_BUILD_DIR/CMakeCache.txt")
"$E2E_CMAKE" -S "$E2E_SOURCE_DIR" --preset package -B "$b" -DCMAKE_CXX_COMPILER="$cxx" >"$log" 2>&1 &&
    "$E2E_CMAKE" --build "$b" >>"$log" 2>&1 && (cd "$b" && cpack) >>"$log" 2>&1 ||
    die "the package build failed: $(tail -20 "$log")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$b/CMakeCache.txt")
triple=$(sed -n 's/^ZARN_TARGET_TRIPLE:[A-Z]*=//p' "$b/CMakeCache.txt")
cv=$(sed -n 's/^ZARN_COMPILER_VERSION:[A-Z]*=//p' "$b/CMakeCache.txt")
arch=$(dpkg --print-architecture)
tgz="$b/zarn-$version-Linux-$(uname -m).tar.gz"
deb="$b/zarn_${version}-1_$arch.deb"
check "cpack made $(basename "$tgz")" test -f "$tgz"
check "cpack made $(basename "$deb")" test -f "$deb"

programs=(zarn-ar zarn-nm zarn-ranlib zarn-config)
# The relocatable tree: programs, manual pages, the empty versioned
# directories, the licence and NEWS, the integration files; nothing else.
tree_files() {
    printf '%s\n' "${programs[@]/#/bin/}" \
        share/man/man1/zarn.1 share/man/man1/zarn-ar.1 share/man/man1/zarn-nm.1 share/man/man1/zarn-ranlib.1 \
        share/man/man1/zarn-config.1 \
        share/zarn/zarn.cmake share/zarn/meson-native.ini
}
top="zarn-$version-Linux-$(uname -m)"
tar -tzf "$tgz" | grep -v '/$' | sort >"$e2e_tmp/tgz.files"
{ tree_files; printf '%s\n' share/doc/zarn/LICENSE share/doc/zarn/NEWS; } | sed "s|^|$top/|" | sort >"$e2e_tmp/want.files"
check_same ".tar.gz: exactly the tree's files" "$e2e_tmp/want.files" "$e2e_tmp/tgz.files"
tar -tzf "$tgz" >"$e2e_tmp/tgz.list"
for d in "lib/zarn/$triple/$cv/" "libexec/zarn/$triple/$cv/" "$triple/bin/"; do
    check_contains ".tar.gz: the empty directory $d" "$e2e_tmp/tgz.list" "$top/$d"
done

unpacked="$e2e_tmp/unpacked $RANDOM$RANDOM"
mkdir -p "$unpacked"
tar -xzf "$tgz" -C "$unpacked"
named=$(grep -rlF -- "$b" "$unpacked" || true)
check_eq ".tar.gz: no file names the build directory" "" "$named"
# The programs' pages are links to the one page, which man -l renders.
for page in zarn-ar zarn-nm zarn-ranlib; do
    check_eq ".tar.gz: $page.1 is a link to zarn.1" zarn.1 \
        "$(readlink "$unpacked/$top/share/man/man1/$page.1" || echo "not a link")"
done
MANWIDTH=80 man -l "$unpacked/$top/share/man/man1/zarn-ar.1" >"$e2e_tmp/zarn-ar.page" 2>&1 || true
check_contains ".tar.gz: man -l renders zarn-ar.1" "$e2e_tmp/zarn-ar.page" \
    "zarn-ar, zarn-nm, zarn-ranlib - archive tools that load"
check_contains ".tar.gz: the Meson native file names zarn-ar for PATH" \
    "$unpacked/$top/share/zarn/meson-native.ini" "ar = '''zarn-ar'''"
bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q --toolchain "$unpacked/$top" ||
    die "the toolchain is incomplete (see above)"
set_tree "$unpacked/$top"
check_run "unpacked: zarn-config --check finds everything usable" "$e2e_tmp/config-check.log" \
    "$P/bin/zarn-config" --check
w="$e2e_tmp/work"
make_sources "$w"
compile_ir "$w"
cd "$w"
printf '%s\n' add.o scale.o greet.o >objects.rsp
check "unpacked: zarn-ar rcs libzl.a @objects.rsp" "$ZAR" rcs libzl.a @objects.rsp
"$ZNM" libzl.a >libzl.nm 2>&1 || true
check_lists_library "unpacked: zarn-nm lists the library" libzl.nm
"$ZAR" rcS unindexed.a add.o scale.o greet.o
check "unpacked: zarn-ranlib indexes an archive made without one" "$ZRANLIB" unindexed.a
for lib in libzl.a unindexed.a; do
    if link_program "prog-$lib" main.o "$lib" "link-$lib.log"; then
        check_eq "unpacked: a program links against $lib and runs" "$E2E_PROGRAM_OUTPUT" "$("./prog-$lib")"
    else
        fail "unpacked: a program links against $lib and runs" "$(cat "link-$lib.log")"
    fi
done
"$AR" rcs plain.a add.o scale.o greet.o
if ! link_program prog-plain main.o plain.a plain.log; then
    pass "unpacked: the plain ar's archive does not link"
else
    fail "unpacked: the plain ar's archive does not link"
fi

# The preset's hardening flags reach the programs. hardening-check reads a
# static program's dynamic section and symbols, so the stack protector and
# the fortified calls are looked for in the project's own objects (the C
# library's, linked in, have them anyway).
hardening-check "$b/zarn-ar" >"$e2e_tmp/hardening.log" 2>&1 || true
check_contains "hardening: read-only relocations" "$e2e_tmp/hardening.log" "Read-only relocations: yes"
check_contains "hardening: immediate binding" "$e2e_tmp/hardening.log" "Immediate binding: yes"
if grep -q "normal executable" "$e2e_tmp/hardening.log"; then
    fail "hardening: position-independent" "$(cat "$e2e_tmp/hardening.log")"
else
    pass "hardening: position-independent"
fi
nm -u "$b"/libzarn_*.a >"$e2e_tmp/symbols" 2>&1 || true
check_contains "hardening: the stack protector" "$e2e_tmp/symbols" " __stack_chk_fail"
# clang++ 14 evaluates __builtin_object_size before it inlines glibc's
# fortified wrappers, knows no size, and calls the plain functions: only g++
# makes fortified calls here.
if [ "$(sed -n 's/^CMAKE_CXX_COMPILER_ID:[A-Z]*=//p' "$b/CMakeCache.txt")" = GNU ]; then
    check_contains "hardening: fortified calls" "$e2e_tmp/symbols" " __realpath_chk"
else
    echo "note: no fortified calls looked for: the build's compiler is not g++"
fi

# The .deb's metadata.
field() { dpkg-deb -f "$deb" "$1"; }
check_eq ".deb: Package" zarn "$(field Package)"
check_eq ".deb: Version" "$version-1" "$(field Version)"
check_eq ".deb: Architecture" "$arch" "$(field Architecture)"
check_eq ".deb: Section" devel "$(field Section)"
check_eq ".deb: Priority" optional "$(field Priority)"
check_eq ".deb: no dependencies (static programs)" "" "$(field Depends)"
check_eq ".deb: Description's synopsis" "archive tools that load the compiler's linker plugin" \
    "$(field Description | head -1)"
if [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && [[ "$(field Installed-Size)" =~ ^[0-9]+$ ]]; then
    pass ".deb: Maintainer and Installed-Size"
else
    fail ".deb: Maintainer and Installed-Size" "$(field Maintainer)" "$(field Installed-Size)"
fi

# The .deb's contents: the tree under /usr, Debian's documents, the manual
# pages compressed; owned by root, the programs executable.
dpkg-deb -c "$deb" >"$e2e_tmp/deb.list"
awk '$6 !~ /\/$/ { print $6 }' "$e2e_tmp/deb.list" | sort >"$e2e_tmp/deb.files"
{
    tree_files | sed -e 's|^share/man/man1/\(.*\)$|share/man/man1/\1.gz|'
    printf '%s\n' share/doc/zarn/copyright share/doc/zarn/changelog.Debian.gz share/doc/zarn/NEWS.gz
} | sed 's|^|./usr/|' | sort >"$e2e_tmp/want.deb"
check_same ".deb: exactly the tree's files under /usr" "$e2e_tmp/want.deb" "$e2e_tmp/deb.files"
check_eq ".deb: everything owned by root" "" "$(awk '$2 != "root/root" { print $6 }' "$e2e_tmp/deb.list")"
for program in "${programs[@]}"; do
    if grep -q "^-rwxr-xr-x .* \./usr/bin/$program\$" "$e2e_tmp/deb.list"; then
        pass ".deb: /usr/bin/$program, mode 0755"
    else
        fail ".deb: /usr/bin/$program, mode 0755" "$(grep "/usr/bin/$program" "$e2e_tmp/deb.list")"
    fi
done
root="$e2e_tmp/deb-root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$root/DEBIAN"
check "the .deb's md5sums hold" bash -c "cd '$root' && md5sum --quiet -c DEBIAN/md5sums"
check_contains ".deb: copyright holds the licence" "$root/usr/share/doc/zarn/copyright" \
    " THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\""
news_date=$(sed -n 's/^zarn [^ ]* (\(.*\))$/\1/p' "$E2E_SOURCE_DIR/NEWS" | head -1)
gzip -dc "$root/usr/share/doc/zarn/changelog.Debian.gz" >"$e2e_tmp/changelog"
check_contains ".deb: the changelog's entry has the release's date" "$e2e_tmp/changelog" \
    "  $(date -u -R -d "$news_date 00:00")"
gzip -dc "$root/usr/share/man/man1/zarn.1.gz" >"$e2e_tmp/zarn.1"
check_contains ".deb: the manual page names /usr/bin/" "$e2e_tmp/zarn.1" ".IR \\%/usr/bin/ ,"
for page in zarn-ar zarn-nm zarn-ranlib; do
    check_eq ".deb: $page.1.gz is a link to zarn.1.gz" zarn.1.gz \
        "$(readlink "$root/usr/share/man/man1/$page.1.gz" || echo "not a link")"
done
MANWIDTH=80 man -l "$root/usr/share/man/man1/zarn-nm.1.gz" >"$e2e_tmp/zarn-nm.page" 2>&1 || true
check_contains ".deb: man -l renders zarn-nm.1.gz" "$e2e_tmp/zarn-nm.page" \
    "zarn-ar, zarn-nm, zarn-ranlib - archive tools that load"

# lintian: no error; each warning one of those doc/packaging.md explains.
explained=(initial-upload-closes-no-bugs non-standard-dir-in-usr shared-library-lacks-prerequisites)
for tag in "${explained[@]}"; do
    check_contains "doc/packaging.md explains lintian's $tag" "$E2E_SOURCE_DIR/doc/packaging.md" "\`$tag\`"
done
# With --fail-on none a status other than 0 is lintian's own failure, after
# which it has said nothing about the package.
lintian --fail-on none --tag-display-limit 0 "$deb" >"$e2e_tmp/lintian.log" 2>&1 ||
    die "lintian failed: $(tail -20 "$e2e_tmp/lintian.log")"
unexplained=$(grep -E '^[EW]: ' "$e2e_tmp/lintian.log" |
    grep -vE "^W: zarn: ($(IFS='|'; echo "${explained[*]}"))( |$)" || true)
check_eq "lintian: no error, no unexplained warning" "" "$unexplained"
finish
