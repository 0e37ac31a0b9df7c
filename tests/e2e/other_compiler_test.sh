#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Which objects the index covers, as zarn(1) says: given --plugin, the tool
# loads that plugin alone, so gcc's IR is not indexed through LLVM's plugin,
# and the tool says so for each such object while it exits with 0; gcc's fat
# LTO objects (through their machine code) and clang's IR are indexed. The
# wrapper's archive and messages are the direct call's.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

require gcc gcc
stage_tree "$e2e_tmp/tree"
w="$e2e_tmp/work"
mkdir -p "$w"
cd "$w"
printf 'int from_gcc(int x) { return x + 1; }\n' >gcc_ir.c
printf 'int from_gcc_fat(int x) { return x + 2; }\n' >gcc_fat.c
printf 'int from_clang(int x) { return x + 3; }\n' >clang_ir.c
gcc -flto -O2 -c gcc_ir.c || die "gcc -flto failed"
gcc -flto -ffat-lto-objects -O2 -c gcc_fat.c || die "gcc -flto -ffat-lto-objects failed"
clang -flto -O2 -c clang_ir.c || die "clang -flto failed"

# index_of ARCHIVE: the archive's index, one "SYMBOL in MEMBER" a line.
index_of() {
    "$NM" --plugin "$PLUGIN" -s "$1" 2>/dev/null | sed -n '/^Archive index:$/,/^$/p' | sed '1d;/^$/d'
}

objects=(gcc_ir.o gcc_fat.o clang_ir.o)
check_run "zarn-ar rcs of gcc's IR, gcc's fat and clang's IR exits 0" wrapper.err \
    "$ZAR" rcs wrapper.a "${objects[@]}"
index_of wrapper.a >wrapper.index
check_eq "the index holds the fat object's and clang's symbols, and of gcc's IR only its marker" \
    "$(printf '%s\n' '__gnu_lto_slim in gcc_ir.o' 'from_gcc_fat in gcc_fat.o' 'from_clang in clang_ir.o' | sort)" \
    "$(sort wrapper.index)"
check_eq "the tool says so for gcc's IR object alone" \
    "$AR: gcc_ir.o: plugin needed to handle lto object" "$(cat wrapper.err)"

# The direct call with the same plugin does the same.
"$AR" --plugin "$PLUGIN" rcs direct.a "${objects[@]}" 2>direct.err
index_of direct.a >direct.index
check_same "the direct call's index is the wrapper's" direct.index wrapper.index
check_same "the direct call's message is the wrapper's" direct.err wrapper.err
finish
