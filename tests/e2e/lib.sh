# SPDX-License-Identifier: BSD-2-Clause
# Shared by the end-to-end scripts: a private work directory, an installed and
# staged tree, a small IR library, and the pass/fail bookkeeping.
#
# Environment (ctest sets it; by hand it defaults to build/release):
#   E2E_BUILD_DIR   the configured and built zarn build directory
#   E2E_SOURCE_DIR  the source tree
#   E2E_CMAKE       the cmake to install with
# A missing part of the toolchain fails the test; it is never skipped.
# shellcheck disable=SC2034  # the variables set here are the includers'

set -Eeuo pipefail
export LC_ALL=C
# A step outside the checks that fails ends the script; say which.
trap 'printf "%s: line %s: failed: %s\n" "$(basename "$0")" "$LINENO" "$BASH_COMMAND" >&2' ERR

E2E_SOURCE_DIR=${E2E_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
E2E_BUILD_DIR=${E2E_BUILD_DIR:-$E2E_SOURCE_DIR/build/release}
# Absolute, since the scripts change directory.
if [ -d "$E2E_BUILD_DIR" ]; then E2E_BUILD_DIR=$(cd "$E2E_BUILD_DIR" && pwd); fi
E2E_CMAKE=${E2E_CMAKE:-cmake}
E2E_NAME=$(basename "$0" .sh)

e2e_passed=0
e2e_failed=0

# One private directory per script; everything the script makes lives in it.
e2e_tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-e2e.XXXXXX")
e2e_tmp=$(cd "$e2e_tmp" && pwd -P)
e2e_exit_hooks=()
e2e_cleanup() {
    local hook
    for hook in "${e2e_exit_hooks[@]}"; do eval "$hook" >/dev/null 2>&1 || true; done
    chmod -R u+rwx "$e2e_tmp" 2>/dev/null || true
    rm -rf -- "$e2e_tmp"
}
trap e2e_cleanup EXIT

# at_exit COMMAND [ARGUMENT...]: run when the script ends, before its
# directory is removed (e.g. to stop a server that works in it).
at_exit() {
    e2e_exit_hooks+=("$(printf '%q ' "$@")")
}

pass() {
    e2e_passed=$((e2e_passed + 1))
    printf 'ok   %s\n' "$1"
}

# fail NAME [DETAIL...]
fail() {
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL %s\n' "$1"
    shift
    local line
    for line in "$@"; do printf '     %s\n' "$line"; done
}

# check NAME COMMAND...: passes when the command succeeds.
check() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name" "command failed: $*"; fi
}

# check_same NAME FILE1 FILE2: byte-for-byte equal.
check_same() {
    if cmp -s -- "$2" "$3"; then
        pass "$1"
    else
        fail "$1" "$2 and $3 differ:" "$(diff <(od -c -- "$2") <(od -c -- "$3") | head -8)"
    fi
}

# check_eq NAME EXPECTED ACTUAL
check_eq() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected: $2" "actual:   $3"; fi
}

# check_contains NAME FILE TEXT
check_contains() {
    if grep -qF -- "$3" "$2"; then
        pass "$1"
    else
        fail "$1" "$2 lacks '$3'; it holds:" "$(head -c 600 -- "$2")"
    fi
}

# check_run NAME LOG COMMAND...: passes when the command succeeds; its output
# goes to LOG, whose end is shown when it fails.
check_run() {
    local name=$1 log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        pass "$name"
    else
        fail "$name" "command failed: $*" "$(tail -25 -- "$log")"
    fi
}

# check_run_fails NAME LOG PATTERN COMMAND...: passes when the command fails
# and its output (in LOG) matches the extended regular expression PATTERN.
check_run_fails() {
    local name=$1 log=$2 pattern=$3
    shift 3
    if ! "$@" >"$log" 2>&1 && grep -qE -- "$pattern" "$log"; then
        pass "$name"
    else
        fail "$name" "expected a failure matching '$pattern' from: $*" "$(tail -25 -- "$log")"
    fi
}

# check_empty_dir NAME DIR
check_empty_dir() {
    local left
    left=$(ls -A -- "$2")
    if [ -z "$left" ]; then pass "$1"; else fail "$1" "$2 still holds: $left"; fi
}

finish() {
    printf '%d passed, %d failed\n' "$e2e_passed" "$e2e_failed"
    [ "$e2e_failed" -eq 0 ]
}

die() {
    printf '%s: %s\n' "$E2E_NAME" "$*" >&2
    exit 1
}

# require COMMAND PACKAGE: a missing command fails the test with the fix.
require() {
    command -v "$1" >/dev/null 2>&1 || die "$1 is missing; install it with: apt-get install -y $2"
}

# require_file FILE PACKAGE: the same for a file.
require_file() {
    [ -e "$1" ] || die "$1 is missing; install it with: apt-get install -y $2"
}

# stage_tree DIR [OPTION...]: installs the build into DIR and stages plugin
# and tools with scripts/stage-tree.sh OPTION... (default --toolchain: the
# plugin, the host's tools, and a check for clang and ld.bfd). The build is
# $E2E_BUILD_DIR, or $tree_build_dir when set.
# Sets P (the prefix, as the programs see it), ZAR, ZNM, ZRANLIB (the
# wrappers), ZCONFIG, TRIPLE, VERSION, PLUGIN and AR, NM, RANLIB: the staged
# tools and plugin under exactly the names the wrappers hand them, so that a
# direct call is the wrapper's call without the wrapper.
stage_tree() {
    local dest=$1 build=${tree_build_dir:-$E2E_BUILD_DIR}
    shift
    [ $# -gt 0 ] || set -- --toolchain
    [ -x "$build/zarn-ar" ] || die "no built zarn-ar in $build; build first (or set E2E_BUILD_DIR)"
    require clang clang
    "$E2E_CMAKE" --install "$build" --prefix "$dest" >"$e2e_tmp/install.log" 2>&1 ||
        die "cmake --install failed: $(cat "$e2e_tmp/install.log")"
    bash "$E2E_SOURCE_DIR/scripts/stage-tree.sh" -q "$@" "$dest" ||
        die "the toolchain is incomplete (see above)"
    set_tree "$dest"
}

# set_tree DIR: the variables of stage_tree for an already staged tree.
set_tree() {
    P=$(cd "$1" && pwd -P)
    local vdir
    vdir=$(cd "$P"/libexec/zarn/*/*/ && pwd -P)
    VERSION=${vdir##*/}
    TRIPLE=$(basename "$(dirname "$vdir")")
    # The names may begin with the target (ZARN_TARGET_PREFIXED_NAMES).
    local names="$P/bin/"
    [ -e "$P/bin/zarn-ar" ] || names=$(printf '%s\n' "$P/bin/"*-zarn-ar | sed 's/zarn-ar$//')
    ZAR="${names}zarn-ar"
    ZNM="${names}zarn-nm"
    ZRANLIB="${names}zarn-ranlib"
    ZCONFIG="${names}zarn-config"
    local seen_tools="$P/bin/../lib/zarn/$TRIPLE/$VERSION/../../../../$TRIPLE/bin"
    AR="$seen_tools/ar"
    NM="$seen_tools/nm"
    RANLIB="$seen_tools/ranlib"
    # Build systems read AR, NM and RANLIB from the environment: these must
    # reach one only when a test passes them on purpose.
    export -n AR NM RANLIB
    PLUGIN="$P/bin/../libexec/zarn/$TRIPLE/$VERSION/libquarl_plugin.so"
}

# enter_work [ir]: stages the tree as stage_tree does and makes $w, a fresh
# directory, the working directory; with "ir" the small C library of
# make_sources is there, compiled to IR objects.
enter_work() {
    stage_tree "$e2e_tmp/tree"
    w="$e2e_tmp/work"
    if [ "${1:-}" = ir ]; then
        make_sources "$w"
        compile_ir "$w"
    else
        mkdir -p "$w"
    fi
    cd "$w"
}

# archive_sources DIR: the source tree as `git archive` unpacks it, files
# 0664 and directories 0775, with the working tree's changes and new files.
# The tree object is written through an index and an object directory of the
# test's own, so the checkout's index, refs and objects stay as they are.
# Sources that are no git checkout are copied with the modes git gives.
archive_sources() {
    mkdir -p "$1"
    local git=(git -C "$E2E_SOURCE_DIR") objects tree
    if command -v git >/dev/null 2>&1 && "${git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mkdir -p "$e2e_tmp/archive.objects"
        objects=$(cd "$E2E_SOURCE_DIR" && cd "$(git rev-parse --git-path objects)" && pwd)
        tree=$(export GIT_INDEX_FILE="$e2e_tmp/archive.index" GIT_OBJECT_DIRECTORY="$e2e_tmp/archive.objects" \
            GIT_ALTERNATE_OBJECT_DIRECTORIES="$objects" &&
            "${git[@]}" add -A . && "${git[@]}" write-tree) || die "git could not write the source tree"
        GIT_OBJECT_DIRECTORY="$e2e_tmp/archive.objects" GIT_ALTERNATE_OBJECT_DIRECTORIES="$objects" \
            "${git[@]}" archive "$tree" | tar -x -C "$1"
    else
        echo "note: $E2E_SOURCE_DIR is no git checkout: copied with git's modes"
        tar -C "$E2E_SOURCE_DIR" --exclude=./build --exclude=./.git --mode=ug+rwX,o+rX,o-w -cf - . |
            tar -x -C "$1"
    fi
}

# check_modes NAME DIR PROGRAM_PATTERN: every directory under DIR (DIR
# itself aside) has mode 0755, every file whose path matches the extended
# regular expression PROGRAM_PATTERN 0755 and every other file 0644.
check_modes() {
    local odd
    odd=$(cd "$2" && find . -mindepth 1 -printf '%y %m %p\n' | awk -v programs="$3" '
        $1 == "d" && $2 != "755" { print; next }
        $1 == "f" && $3 ~ programs && $2 != "755" { print; next }
        $1 == "f" && $3 !~ programs && $2 != "644" { print }')
    check_eq "$1" "" "$odd"
}

# copy_example NAME DIR: a fresh copy of examples/NAME as DIR.
copy_example() {
    [ -d "$E2E_SOURCE_DIR/examples/$1" ] || die "no example $1 in $E2E_SOURCE_DIR/examples"
    rm -rf -- "$2"
    cp -R -- "$E2E_SOURCE_DIR/examples/$1" "$2"
}

# private_tmpdir: TMPDIR becomes an empty directory of this test's own, so
# that what the wrappers leave behind can be seen.
private_tmpdir() {
    export TMPDIR="$e2e_tmp/tmp"
    mkdir -p "$TMPDIR"
}

# make_sources DIR: a small C library in three files and a program using it.
make_sources() {
    local d=$1
    mkdir -p "$d"
    cat >"$d/add.c" <<'EOF'
int zl_add(int a, int b) { return a + b; }
EOF
    cat >"$d/scale.c" <<'EOF'
int zl_counter = 1;
static int twice(int a) { return 2 * a; }
int zl_scale(int a) { zl_counter++; return twice(a) + zl_counter; }
EOF
    cat >"$d/greet.c" <<'EOF'
const char *zl_greeting(void) { return "hello from an IR archive"; }
EOF
    cat >"$d/main.c" <<'EOF'
#include <stdio.h>
int zl_add(int, int);
int zl_scale(int);
const char *zl_greeting(void);
int main(void) {
    printf("%s: %d\n", zl_greeting(), zl_add(40, zl_scale(0)) - 2);
    return 0;
}
EOF
}
E2E_PROGRAM_OUTPUT="hello from an IR archive: 40"

# The compiler and the extra link options of compile_ir and link_program; a
# cross test adds its target (clang --target=...).
CLANG=(clang)
LINK_OPTIONS=()

# compile_ir DIR: IR objects add.o scale.o greet.o main.o in DIR.
compile_ir() {
    (cd "$1" && "${CLANG[@]}" -flto -O2 -c add.c scale.c greet.c main.c)
}

# check_lists_library NAME FILE: FILE, the output of nm, lists the global
# symbols of make_sources' library and not its static function. The plugin
# reports definitions only as such: data may show as T, too.
check_lists_library() {
    local sym ok=1
    for sym in zl_add zl_scale zl_greeting zl_counter; do
        grep -qE -- " [TDBC] $sym\$" "$2" || ok=0
    done
    if [ "$ok" = 1 ] && ! grep -q twice "$2"; then pass "$1"; else fail "$1" "$(cat "$2")"; fi
}

# is_ir FILE: LLVM bitcode starts with the bytes "BC" 0xc0 0xde.
is_ir() { [ "$(head -c 4 -- "$1" | od -An -tx1 | tr -d ' ')" = "4243c0de" ]; }

# link_program OUT MAIN LIB [LOG]: the LTO link through GNU ld.
link_program() {
    "${CLANG[@]}" -flto -fuse-ld=bfd -O2 "${LINK_OPTIONS[@]}" -o "$1" "$2" "$3" >"${4:-/dev/null}" 2>&1
}

# clone_ir DIR COUNT: DIR/m000000.o ... as IR objects, each defining its own
# function many_NNNNNN() that returns 7. One clang run per object would take
# minutes for thousands; one object is compiled and copied with its symbol
# renamed in the bitcode's string table, where a name of the same length
# keeps every offset in the file valid.
clone_ir() {
    require perl perl
    mkdir -p "$1"
    printf 'int many_000000(void) { return 7; }\n' >"$1/template.c"
    clang -flto -O2 -c -o "$1/template.o" "$1/template.c"
    [ "$(grep -c -a many_000000 "$1/template.o")" = 1 ] ||
        die "the template's symbol name is not unique in its bitcode"
    perl -e '
        local $/;
        my ($dir, $count) = @ARGV;
        open my $in, "<:raw", "$dir/template.o" or die "$dir/template.o: $!";
        my $template = <$in>;
        for my $i (0 .. $count - 1) {
            my $n = sprintf("%06d", $i);
            (my $object = $template) =~ s/many_000000/many_$n/;
            open my $out, ">:raw", "$dir/m$n.o" or die "$dir/m$n.o: $!";
            print $out $object;
            close $out or die "$dir/m$n.o: $!";
        }' "$1" "$2"
    rm -f "$1/template.c" "$1/template.o"
}

# make_shim DIR TOOL REAL: DIR/TOOL records its arguments (one per line, in
# DIR/TOOL.args) and a copy of any "@file" it is given (DIR/TOOL.rsp), then
# runs REAL with the same arguments. Reached through -B DIR/.
make_shim() {
    mkdir -p "$1"
    cat >"$1/$2" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$#" "\$@" > '$1/$2.args'
for a in "\$@"; do
    case "\$a" in @*) cp -- "\${a#@}" '$1/$2.rsp' 2>/dev/null || true ;; esac
done
exec '$3' "\$@"
EOF
    chmod 755 "$1/$2"
}

# quote_rsp STRING: STRING in single quotes for a response file; a quote
# inside is closed, escaped and reopened.
quote_rsp() {
    local s=$1
    printf "'%s'" "${s//\'/\'\\\'\'}"
}
