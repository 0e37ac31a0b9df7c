#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The main job in one command: builds the wrappers, installs and stages a tree
# in build/release/stage, and shows an archive of LTO objects made, listed,
# indexed and linked through them, beside the same archive made by the plain
# ar, which does not link. Exits 0 only when all of that holds.
#
# Usage: scripts/demo.sh
# What it needs and the machine lacks (CMake, Ninja, clang, GNU binutils,
# LLVM's linker plugin) it installs first, with apt-get.
# The tools' full output goes to build/release/demo/demo.log.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/needs.sh
source scripts/needs.sh
provide demo needs_main_job
build=build/release
stage=$build/stage
work=$build/demo
mkdir -p "$build"
log=$root/$build/demo.log
: >"$log"

# Shows a command, runs it with its output in the log.
run() {
    printf '$ %s\n' "$*"
    printf '\n$ %s\n' "$*" >>"$log"
    "$@" >>"$log" 2>&1 || {
        echo "demo: failed: $* (output in $log):" >&2
        tail -15 "$log" >&2
        exit 1
    }
}
# Shows a command and its output.
show() {
    printf '$ %s\n' "$*"
    "$@" 2>&1 | sed 's/^/    /'
}
note() { printf '    %s\n' "$*"; }

echo "== Build, install and stage"
run cmake --preset release
run cmake --build --preset release --target zarn-ar zarn-nm zarn-ranlib zarn-config
rm -rf "$stage"
run cmake --install "$build" --prefix "$stage"
show bash scripts/stage-tree.sh --toolchain "$stage"
triple=$("$stage/bin/zarn-config" --version | sed -n 's/^target //p')
# The wrappers are used by name, through PATH, as a build would use them.
export PATH="$root/$stage/bin:$PATH"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
log=$root/$work/demo.log
mv "$root/$build/demo.log" "$log"

cat >add.c <<'EOF'
int zl_add(int a, int b) { return a + b; }
EOF
cat >scale.c <<'EOF'
static int twice(int a) { return 2 * a; }
int zl_scale(int a) { return twice(a) + 1; }
EOF
cat >greet.c <<'EOF'
const char *zl_greeting(void) { return "hello from an archive of LTO objects"; }
EOF
cat >main.c <<'EOF'
#include <stdio.h>
int zl_add(int, int);
int zl_scale(int);
const char *zl_greeting(void);
int main(void) { printf("%s: %d\n", zl_greeting(), zl_add(zl_scale(20), 1)); return 0; }
EOF

echo
echo "== A small C library compiled to LLVM IR, archived through the wrappers (in $work)"
run clang -flto -O2 -c add.c scale.c greet.c main.c
note "add.o starts with $(head -c 4 add.o | od -An -tx1 | sed 's/^ //'): LLVM bitcode, not machine code"
printf '%s\n' add.o scale.o greet.o >objects.rsp
note "objects.rsp: $(paste -sd' ' objects.rsp)"
run zarn-ar rcs libzl.a @objects.rsp
printf '$ %s\n' "zarn-nm libzl.a"
zarn-nm libzl.a | grep ' T ' | sed 's/^/    /'
run zarn-ar rcS libzl-unindexed.a add.o scale.o greet.o
note "libzl-unindexed.a: made without an index (S)"
run zarn-ranlib libzl-unindexed.a
note "its index now: $(zarn-nm -s libzl-unindexed.a | sed -n '/^Archive index:/,/^$/{/ in /p}' | paste -sd, | sed 's/,/, /g')"
run clang -flto -fuse-ld=bfd -O2 -o prog main.o libzl.a
show ./prog
run clang -flto -fuse-ld=bfd -O2 -o prog-ranlib main.o libzl-unindexed.a
show ./prog-ranlib

echo
echo "== The same archive made by the plain ar, without the plugin"
plain_ar="../stage/$triple/bin/ar"
note "$plain_ar is a copy of GNU ar that loads no plugin of its own"
note "(/usr/bin/ar would load those in /usr/lib/bfd-plugins and hide the difference)"
run "$plain_ar" rcs libzl-plain.a add.o scale.o greet.o
printf '$ %s\n' "clang -flto -fuse-ld=bfd -O2 -o prog-plain main.o libzl-plain.a"
if clang -flto -fuse-ld=bfd -O2 -o prog-plain main.o libzl-plain.a >plain.err 2>&1; then
    echo "demo: the archive made without the plugin linked; the comparison shows nothing" >&2
    exit 1
fi
grep -m1 -E 'no index|undefined reference' plain.err | sed 's/^/    fails as it should: /'
cat plain.err >>"$log"

echo
echo "== Done: the wrappers' archive links and runs; the plain one does not."
