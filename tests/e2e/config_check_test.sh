#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# zarn-config with the real parts: a tree staged with LLVM's plugin and GNU
# binutils passes its check and names what the wrappers use; a riscv64 shared
# object, the plugin cut short and programs as the plugin, the tools only in
# PATH and a moved tree are told as they are; scripts/stage-tree.sh fails a
# tree, or with --check parts, that fail the check, and works in a root
# without /proc.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

riscv64_libc=/usr/riscv64-linux-gnu/lib/libc.so.6
require_file "$riscv64_libc" libc6-riscv64-cross

private_tmpdir
stage_tree "$e2e_tmp/tree"
config="$P/bin/zarn-config"
# The report, its last line where a response file would go.
found_lines() {
    printf 'plugin: found at %s\nar: found at %s\nnm: found at %s\nranlib: found at %s\n' "$@"
    printf 'temporary directory: %s/\n' "$TMPDIR"
}

check_eq "the staged tree passes --check" \
    "$(found_lines "$PLUGIN" "$AR" "$NM" "$RANLIB")" "$("$config" --check 2>&1)"
check_eq "--print-plugin is the plugin the wrappers hand on" "$PLUGIN" "$("$config" --print-plugin)"
for tool in ar nm ranlib; do
    want=$AR
    [ "$tool" = nm ] && want=$NM
    [ "$tool" = ranlib ] && want=$RANLIB
    check_eq "--print-tool=$tool is the tool the wrappers run" "$want" "$("$config" --print-tool=$tool)"
done
check_eq "--prefix is the tree's root" "$P" "$("$config" --prefix)"
check_contains "the manual page is installed" "$P/share/man/man1/zarn-config.1" "zarn-config"

# A shared object of another machine: the usual broken tree.
good_plugin="$e2e_tmp/good-plugin.so"
cp "$PLUGIN" "$good_plugin"
cp "$riscv64_libc" "$PLUGIN"
case $(uname -m) in
    x86_64) own_machine="62 (x86-64)" ;;
    aarch64) own_machine="183 (AArch64)" ;;
    *) die "the ELF machine of a $(uname -m) host is not known to this test" ;;
esac
machine_line="$config: plugin '$PLUGIN' cannot be loaded here: ELF machine 243 (RISC-V), this program's is $own_machine"
out="$e2e_tmp/check.out"
err="$e2e_tmp/check.err"
if "$config" --check >"$out" 2>"$err"; then
    fail "a riscv64 plugin fails --check" "$(cat "$out" "$err")"
else
    check_eq "a riscv64 plugin fails --check with the machines named" "$machine_line" "$(cat "$err")"
    check_eq "the tools' lines stand" "$(found_lines "" "$AR" "$NM" "$RANLIB" | tail -n 4)" "$(cat "$out")"
fi
check_run_fails "stage-tree fails a tree whose plugin fails the check" "$e2e_tmp/stage.log" \
    "ELF machine 243 \(RISC-V\)" bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q \
    --plugin "$riscv64_libc" "$P"
# --check judges the parts before staging as the check judges the staged
# tree, and changes nothing.
cp "$good_plugin" "$PLUGIN"
check_run_fails "stage-tree --check fails a plugin that fails the check" "$e2e_tmp/stage-check.log" \
    "ELF machine 243 \(RISC-V\)" bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" --check \
    --plugin "$riscv64_libc" "$P"
check_eq "stage-tree --check leaves the tree's plugin as it was" "" "$(cmp "$good_plugin" "$PLUGIN" 2>&1)"
check_eq "stage-tree --check passes the good parts" "0" \
    "$(bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q --check --plugin "$good_plugin" "$P" >/dev/null 2>&1; echo $?)"

# What GNU ar would fail to load as a plugin, and then archive without an
# index: the plugin cut short, and programs, a PIE with its interpreter and a
# static PIE (built here with the compiler at hand, when it can make one).
cut_line="$config: plugin '$PLUGIN' cannot be loaded here: its program headers lie outside the file"
head -c 100 "$good_plugin" >"$PLUGIN"
check_eq "the plugin cut to 100 bytes fails --check" "$cut_line" "$("$config" --check 2>&1 >/dev/null || true)"
cp /bin/true "$PLUGIN"
check_eq "/bin/true, a program with an interpreter, fails --check" \
    "$config: plugin '$PLUGIN' cannot be loaded here: it names a program interpreter, as a program does" \
    "$("$config" --check 2>&1 >/dev/null || true)"
printf 'void _start(void) { for (;;) { } }\n' >"$e2e_tmp/start.c"
if "${CLANG[@]}" -fPIE -static-pie -nostdlib -o "$e2e_tmp/static-pie" "$e2e_tmp/start.c" 2>/dev/null; then
    cp "$e2e_tmp/static-pie" "$PLUGIN"
    check_eq "a static PIE fails --check" \
        "$config: plugin '$PLUGIN' cannot be loaded here: its dynamic symbol table defines no function 'onload'" \
        "$("$config" --check 2>&1 >/dev/null || true)"
fi
cp "$good_plugin" "$PLUGIN"

# Without /proc (a minimal root, some containers) /dev/fd is gone with it,
# and with it bash's process substitution: stage-tree.sh stages a tree there
# all the same, and names the packages of what is missing. /proc is hidden in
# a private mount namespace, which takes root.
unshare -m true 2>/dev/null || die "hiding /proc takes a private mount namespace: run as root"
without_proc() { unshare -m bash -c 'mount -t tmpfs none /proc && exec "$@"' bash "$@"; }
noproc_tree="$e2e_tmp/no-proc tree"
"$E2E_CMAKE" --install "$E2E_BUILD_DIR" --prefix "$noproc_tree" >"$e2e_tmp/noproc-install.log" 2>&1 ||
    die "cmake --install failed: $(cat "$e2e_tmp/noproc-install.log")"
check_run "without /proc, stage-tree stages a tree" "$e2e_tmp/noproc-stage.log" \
    without_proc bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q --plugin "$good_plugin" "$noproc_tree"
check_run "the tree staged without /proc passes --check" "$e2e_tmp/noproc-check.log" \
    "$noproc_tree/bin/zarn-config" --check
check_run_fails "without /proc, stage-tree names the package of a missing plugin" \
    "$e2e_tmp/noproc-missing.log" '^stage-tree: install with: apt-get install -y llvm-14-linker-tools$' \
    without_proc bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" --plugin /nonexistent/llvm-14/lib/LLVMgold.so \
    "$noproc_tree"

# Only the plugin in a tree: the tools are PATH's, by their cross names.
stage_tree "$e2e_tmp/plugin tree" --plugin-only
config="$P/bin/zarn-config"
cross_bin="$e2e_tmp/cross bin"
mkdir -p "$cross_bin"
for tool in ar nm ranlib; do cp "$(command -v "$tool")" "$cross_bin/$TRIPLE-$tool"; done
check_eq "tools in PATH under their cross names pass --check" \
    "$(found_lines "$PLUGIN" "$cross_bin/$TRIPLE-ar" "$cross_bin/$TRIPLE-nm" "$cross_bin/$TRIPLE-ranlib")" \
    "$(PATH="$cross_bin:/usr/bin:/bin" "$config" --check 2>&1)"
# Without them, each is told with where it was looked for, and the report
# ends with what provides them.
looked_in="'${AR%/ar}/', '${PLUGIN%/*}/'"
missing=""
for tool in ar nm ranlib; do
    missing+=$(printf "%s: Cannot find binary '%s' in %s, nor '%s' in PATH" "$config" "$tool" "$looked_in" "$TRIPLE-$tool")$'\n'
done
missing+="$config: the plugin and the tools are not zarn's: the compiler package for $TRIPLE installs them (on a development machine, scripts/stage-tree.sh stages stand-ins)"
check_eq "without them, where each was looked for and what provides them" "$missing" \
    "$(PATH=/usr/bin:/bin "$config" --check 2>&1 >/dev/null || true)"
check_eq "which zarn-ar prints too" "$ZAR: Cannot find binary '$TRIPLE-ar'" \
    "$(PATH=/usr/bin:/bin "$ZAR" t x.a 2>&1 || true)"

# Moved as a whole, the tree answers for where it now lies.
mkdir -p "$e2e_tmp/moved here"
mv "$e2e_tmp/tree" "$e2e_tmp/moved here/sdk"
set_tree "$e2e_tmp/moved here/sdk"
cp "$good_plugin" "$PLUGIN"
check_eq "the moved tree passes --check where it lies" \
    "$(found_lines "$PLUGIN" "$AR" "$NM" "$RANLIB")" "$("$P/bin/zarn-config" --check 2>&1)"
finish
