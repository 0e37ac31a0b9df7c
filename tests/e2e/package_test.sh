#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The release archives of the package preset, built from a `git archive` of
# the sources (files 0664) under umask 002. The .tar.gz, unpacked at a
# random path and staged with scripts/stage-tree.sh, does the main job:
# archive, list, index and link LTO objects through the wrappers. The .deb
# holds what it should, with proper metadata and modes, and lintian finds no
# error and no warning that doc/packaging.md does not explain. The names carry
# the target: the package for a second target installs beside the first in
# one root, and each zarn-config there answers for its own target.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require ninja ninja-build
require dpkg-deb dpkg
require lintian lintian
require hardening-check devscripts
require lexgrog man-db

src="$e2e_tmp/src"
b="$e2e_tmp/build"
log="$e2e_tmp/package.log"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$E2E_BUILD_DIR/CMakeCache.txt")
archive_sources "$src"
# package: configures $b from the archived sources with the package preset,
# builds and packs it, under umask 002.
package() {
    (umask 002 && "$E2E_CMAKE" -S "$src" --preset package -B "$b" -DCMAKE_CXX_COMPILER="$cxx" &&
        "$E2E_CMAKE" --build "$b" && cd "$b" && cpack) >>"$log" 2>&1 ||
        die "the package build failed: $(tail -20 "$log")"
}
package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$b/CMakeCache.txt")
triple=$(sed -n 's/^ZARN_TARGET_TRIPLE:[A-Z]*=//p' "$b/CMakeCache.txt")
cv=$(sed -n 's/^ZARN_COMPILER_VERSION:[A-Z]*=//p' "$b/CMakeCache.txt")
arch=$(dpkg --print-architecture)
# The preset puts the target in the names.
p="$triple-"
package="zarn-$triple"
top="$package-$version-Linux-$(uname -m)"
tgz="$b/$top.tar.gz"
deb="$b/${package}_${version}-1_$arch.deb"
check "cpack made $(basename "$tgz")" test -f "$tgz"
check "cpack made $(basename "$deb")" test -f "$deb"

programs=("${p}zarn-ar" "${p}zarn-nm" "${p}zarn-ranlib" "${p}zarn-config")
# The relocatable tree: programs, manual pages, the empty versioned
# directories, the licence and NEWS, the integration files; nothing else.
tree_files() {
    printf '%s\n' "${programs[@]/#/bin/}" "${programs[@]/#/share/man/man1/}" | sed 's|man1/.*$|&.1|'
    printf '%s\n' "share/man/man1/${p}zarn.1" "share/zarn/$triple/zarn.cmake" "share/zarn/$triple/meson-native.ini"
}
tar -tzf "$tgz" | grep -v '/$' | sort >"$e2e_tmp/tgz.files"
{ tree_files; printf '%s\n' "share/doc/$package/LICENSE" "share/doc/$package/NEWS"; } | sed "s|^|$top/|" | sort >"$e2e_tmp/want.files"
check_same ".tar.gz: exactly the tree's files" "$e2e_tmp/want.files" "$e2e_tmp/tgz.files"
tar -tzf "$tgz" >"$e2e_tmp/tgz.list"
for d in "lib/zarn/$triple/$cv/" "libexec/zarn/$triple/$cv/" "$triple/bin/"; do
    check_contains ".tar.gz: the empty directory $d" "$e2e_tmp/tgz.list" "$top/$d"
done
# odd_modes LISTING: the lines of a `tar -tv` listing whose mode is not a
# package's: directories and programs rwxr-xr-x, other files rw-r--r--.
odd_modes() {
    awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; next }
        $1 ~ /^-/ && $6 ~ /\/bin\/[^\/]*zarn-(ar|nm|ranlib|config)$/ { if ($1 != "-rwxr-xr-x") print; next }
        $1 ~ /^-/ && $1 != "-rw-r--r--" { print }' "$1"
}
tar -tvzf "$tgz" >"$e2e_tmp/tgz.modes"
check_eq ".tar.gz: directories and programs 0755, other files 0644" "" "$(odd_modes "$e2e_tmp/tgz.modes")"

unpacked="$e2e_tmp/unpacked $RANDOM$RANDOM"
mkdir -p "$unpacked"
tar -xzf "$tgz" -C "$unpacked"
named=$(grep -rlF -- "$b" "$unpacked" || true)
check_eq ".tar.gz: no file names the build directory" "" "$named"
# The programs' pages are links to the one page, which man -l renders.
for page in zarn-ar zarn-nm zarn-ranlib; do
    check_eq ".tar.gz: ${p}$page.1 is a link to ${p}zarn.1" "${p}zarn.1" \
        "$(readlink "$unpacked/$top/share/man/man1/${p}$page.1" || echo "not a link")"
done
MANWIDTH=80 man -l "$unpacked/$top/share/man/man1/${p}zarn-ar.1" >"$e2e_tmp/zarn-ar.page" 2>&1 || true
check_contains ".tar.gz: man -l renders ${p}zarn-ar.1" "$e2e_tmp/zarn-ar.page" \
    "archive tools that load"
check_contains ".tar.gz: the Meson native file names ${p}zarn-ar for PATH" \
    "$unpacked/$top/share/zarn/$triple/meson-native.ini" "ar = '''${p}zarn-ar'''"
# The CMake initial cache names the programs beside it by their installed
# names, from where it lies.
cache_file="$unpacked/$top/share/zarn/$triple/zarn.cmake"
printf 'include("${F}")\nmessage("${zarn_bin_dir}")\n' >"$e2e_tmp/bin-dir.cmake"
cache_bin=$("$E2E_CMAKE" -DF="$cache_file" -P "$e2e_tmp/bin-dir.cmake" 2>&1)
named=$(grep -o '${zarn_bin_dir}/[^"]*' "$cache_file" | sort -u | sed 's|^${zarn_bin_dir}/||' | tr '\n' ' ')
check_eq ".tar.gz: zarn.cmake names the installed programs" "${p}zarn-ar ${p}zarn-nm ${p}zarn-ranlib " "$named"
check_eq ".tar.gz: zarn.cmake finds them in the tree's bin/" "$(cd "$unpacked/$top/bin" && pwd)" "$cache_bin"
bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q --toolchain "$unpacked/$top" ||
    die "the toolchain is incomplete (see above)"
set_tree "$unpacked/$top"
check_run "unpacked: zarn-config --check finds everything usable" "$e2e_tmp/config-check.log" \
    "$ZCONFIG" --check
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
hardening-check "$b/${p}zarn-ar" >"$e2e_tmp/hardening.log" 2>&1 || true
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
# (The compiler's id is not in the cache but in CMake's record of the compiler.)
if grep -q '^set(CMAKE_CXX_COMPILER_ID "GNU")' "$b"/CMakeFiles/*/CMakeCXXCompiler.cmake; then
    check_contains "hardening: fortified calls" "$e2e_tmp/symbols" " __realpath_chk"
else
    echo "note: no fortified calls looked for: the build's compiler is not g++"
fi

# The .deb's metadata.
field() { dpkg-deb -f "$deb" "$1"; }
check_eq ".deb: Package" "$package" "$(field Package)"
check_eq ".deb: Source" zarn "$(field Source)"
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
    printf "share/doc/$package/%s\\n" copyright changelog.Debian.gz NEWS.gz
} | sed 's|^|./usr/|' | sort >"$e2e_tmp/want.deb"
check_same ".deb: exactly the tree's files under /usr" "$e2e_tmp/want.deb" "$e2e_tmp/deb.files"
check_eq ".deb: everything owned by root" "" "$(awk '$2 != "root/root" { print $6 }' "$e2e_tmp/deb.list")"
check_eq ".deb: directories and programs 0755, other files 0644" "" "$(odd_modes "$e2e_tmp/deb.list")"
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
check_contains ".deb: copyright holds the licence" "$root/usr/share/doc/$package/copyright" \
    " THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\""
news_date=$(sed -n 's/^zarn [^ ]* (\(.*\))$/\1/p' "$E2E_SOURCE_DIR/NEWS" | head -1)
gzip -dc "$root/usr/share/doc/$package/changelog.Debian.gz" >"$e2e_tmp/changelog"
check_contains ".deb: the changelog's entry has the release's date" "$e2e_tmp/changelog" \
    "  $(date -u -R -d "$news_date 00:00")"
man1="$root/usr/share/man/man1"
gzip -dc "$man1/${p}zarn.1.gz" >"$e2e_tmp/zarn.1"
check_contains ".deb: the manual page names /usr/bin/" "$e2e_tmp/zarn.1" ".IR \\%/usr/bin/ ,"
# What man -k reads from NAME: each installed name, whole.
lexgrog "$man1/${p}zarn.1.gz" >"$e2e_tmp/whatis" 2>&1 || true
for program in zarn-ar zarn-nm zarn-ranlib; do
    check_contains ".deb: the manual page's NAME names ${p}$program" "$e2e_tmp/whatis" \
        "\"${p}$program - archive tools that load"
done
for page in zarn-ar zarn-nm zarn-ranlib; do
    check_eq ".deb: ${p}$page.1.gz is a link to ${p}zarn.1.gz" "${p}zarn.1.gz" \
        "$(readlink "$man1/${p}$page.1.gz" || echo "not a link")"
done
MANWIDTH=80 man -l "$man1/${p}zarn-nm.1.gz" >"$e2e_tmp/zarn-nm.page" 2>&1 || true
check_contains ".deb: man -l renders ${p}zarn-nm.1.gz" "$e2e_tmp/zarn-nm.page" \
    "archive tools that load"
# The pages name the programs as the package installs them, DESCRIPTION and
# EXAMPLES too: a plain name stands only where the page marks it (\&) as the
# one the programs use themselves.
for page in "${p}zarn.1.gz" "${p}zarn-config.1.gz"; do
    plain=$(gzip -dc "$man1/$page" | grep -nE '(^|[^-&[:alnum:]_])zarn-(ar|nm|ranlib|config)([^.]|$)' || true)
    check_eq ".deb: $page names no program by its plain name" "" "$plain"
done
check_contains ".deb: the EXAMPLES run ${p}zarn-ar" "$e2e_tmp/zarn-nm.page" "${p}zarn-ar rcs libab.a a.o b.o"

# lintian: no error; each warning one of those doc/packaging.md explains.
explained=(initial-upload-closes-no-bugs non-standard-dir-in-usr shared-library-lacks-prerequisites)
for tag in "${explained[@]}"; do
    check_contains "doc/packaging.md explains lintian's $tag" "$E2E_SOURCE_DIR/doc/packaging.md" "\`$tag\`"
done
# With --fail-on none a status other than 0 is lintian's own failure, after
# which it has said nothing about the package.
# Its notes, which doc/packaging.md lists too: no other may come.
noted=(binary-has-unneeded-section package-contains-empty-directory spare-manual-page)
# check_lintian NAME DEB PACKAGE
check_lintian() {
    local report="$e2e_tmp/lintian-$3.log" unexplained
    lintian --fail-on none --display-info --tag-display-limit 0 "$2" >"$report" 2>&1 ||
        die "lintian failed: $(tail -20 "$report")"
    unexplained=$(grep -E '^[EWI]: ' "$report" |
        grep -vE "^W: $3: ($(IFS='|'; echo "${explained[*]}"))( |$)" |
        grep -vE "^I: $3: ($(IFS='|'; echo "${noted[*]}"))( |$)" || true)
    check_eq "$1" "" "$unexplained"
}
check_lintian "lintian: no error, no unexplained warning, no other note" "$deb" "$package"

# A second target's package, by the commands doc/packaging.md gives for it,
# run as printed in the sources' top directory (the compiler this build
# uses, through CXX), under umask 002.
sed -n '/^<!-- second-target -->$/,/^```$/p' "$E2E_SOURCE_DIR/doc/packaging.md" | sed '1,2d;$d' >"$e2e_tmp/second-target.sh"
triple2=$(sed -n 's/.*-D ZARN_TARGET_TRIPLE=\([^ ]*\).*/\1/p' "$e2e_tmp/second-target.sh")
b2=$src/$(sed -n 's/^cmake --build \([^ ]*\)$/\1/p' "$e2e_tmp/second-target.sh")
check_eq "doc/packaging.md: the second target's commands, aarch64 in build/package-aarch64" \
    "aarch64-unknown-freebsd15.0 $src/build/package-aarch64" "$triple2 $b2"
(cd "$src" && umask 002 && CXX=$cxx bash -e "$e2e_tmp/second-target.sh") >>"$log" 2>&1 ||
    die "doc/packaging.md's second-target commands failed: $(tail -20 "$log")"
package2="zarn-$triple2"
deb2="$b2/${package2}_${version}-1_$arch.deb"
check "cpack made $(basename "$deb2")" test -f "$deb2"
check_lintian "lintian on $package2: the same tags alone" "$deb2" "$package2"
dpkg-deb -c "$deb2" | awk '$6 !~ /\/$/ { print $6 }' | sort >"$e2e_tmp/deb2.files"
check_eq "the two packages have no file in common" "" "$(comm -12 "$e2e_tmp/deb.files" "$e2e_tmp/deb2.files")"

# Both in one root, as a distribution installs them; then each zarn-config
# there answers for its own target, from where it lies, and with
# ZARN_EXEC_PREFIX from a copy elsewhere: the plain name zarn-config is
# joined to the directory, or to the directory and the target's prefix.
both="$e2e_tmp/root of both"
dpkg_root=(dpkg --root="$both")
[ "$(id -u)" = 0 ] || dpkg_root+=(--force-not-root)
check_run "dpkg --root installs both packages into one root" "$e2e_tmp/dpkg.log" \
    "${dpkg_root[@]}" -i "$deb" "$deb2"
check_eq "both are installed there" "$(printf '%s install ok installed\n' "$package2" "$package")" \
    "$(dpkg-query --admindir="$both/var/lib/dpkg" -W -f '${Package} ${Status}\n' | sort)"
# scripts/stage-tree.sh stages each target's parts in a root of both.
check_run "stage-tree.sh stages the plugin and the tools for both targets" "$e2e_tmp/stage-both.log" \
    bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" --plugin "$PLUGIN" --tools-dir "$(dirname "$AR")" "$both/usr"
copy="$e2e_tmp/copy"
mkdir -p "$copy"
for t in "$triple" "$triple2"; do
    check_contains "stage-tree.sh: the programs $t-zarn-* staged" "$e2e_tmp/stage-both.log" \
        "stage-tree: the programs $t-zarn-*"
    config="$both/usr/bin/$t-zarn-config"
    check_eq "$t-zarn-config --version: its own target" "target $t" "$("$config" --version | sed -n 2p)"
    check_eq "$t-zarn-config --prefix: the root's /usr" "$both/usr" "$("$config" --prefix)"
    check_run "$t-zarn-config --check: plugin and tools found" "$e2e_tmp/check-$t.log" "$config" --check
    check_contains "$t-zarn-config --check: the tools of its own target" "$e2e_tmp/check-$t.log" \
        "ar: found at $both/usr/bin/../lib/zarn/$t/$cv/../../../../$t/bin/ar"
    "$both/usr/bin/$t-zarn-nm" "$w/libzl.a" >"$e2e_tmp/nm-$t" 2>&1 || true
    check_lists_library "$t-zarn-nm lists the library" "$e2e_tmp/nm-$t"
    # The plain name is joined: a link of that name beside the copy leads to
    # the root, where the copy's own name would name the copy.
    mkdir -p "$copy/$t"
    cp "$config" "$copy/$t/"
    ln -s "$config" "$copy/$t/zarn-config"
    for exec_prefix in "$both/usr/bin/" "$both/usr/bin/$t-" "$copy/$t/"; do
        check_eq "ZARN_EXEC_PREFIX=${exec_prefix#"$e2e_tmp/"}: a copy of $t-zarn-config answers for the root" \
            "$both/usr" "$(ZARN_EXEC_PREFIX=$exec_prefix "$copy/$t/$t-zarn-config" --prefix)"
    done
done
finish
