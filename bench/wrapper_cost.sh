#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What the wrapper costs: each wrapper call timed against the direct call of
# the same tool with --plugin and against the floor of any wrapper that runs
# the tool as its child, side by side in one run, with hyperfine.
#
# Usage: bench/wrapper_cost.sh [BUILD_DIR]     (default: build/release,
#        built with the release preset when it has no zarn-ar yet)
# Environment: BENCH_ROUNDS (hyperfine rounds per pair, default 6),
#              BENCH_RUNS (runs per command and round, default 100),
#              BENCH_WARMUP (warm-up runs per command and round, default 20).
#
# Each call is timed three ways: through the wrapper; through the floor, a
# static C program that only spawns the same tool call and waits (what any
# wrapper that runs the tool as a child costs at the least); and directly.
# On a small archive of three IR objects (the real tools and LLVM's plugin,
# staged as the installed layout wants them):
#   zarn-nm lib.a        floor: spawn nm --plugin P lib.a      direct: nm --plugin P lib.a
#   zarn-ar t lib.a      floor: spawn ar --plugin P -t lib.a   direct: ar --plugin P -t lib.a
#   zarn-ranlib lib.a    floor: spawn ranlib --plugin P lib.a  direct: ranlib --plugin P lib.a
# Target: the wrapper's whole-process time at most 1.10 times the direct
# call's. The ratio to the floor is the wrapper's own share: what it costs
# beyond running the tool as a child at all.
#
# The wrapper's own start-up cost: zarn-nm started with -B on a directory
# whose "nm" is a statically linked C program that only returns, against that
# program alone and against the floor in front of it; the floor's difference
# to the stub alone is one extra start of a small static C program. Target:
# the wrapper adds no more than that.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${BENCH_RUNS:-100}
warmup=${BENCH_WARMUP:-20}
rounds=${BENCH_ROUNDS:-6}

if ! command -v hyperfine >/dev/null 2>&1; then
    echo "wrapper_cost: hyperfine is missing; install it with: apt-get install hyperfine" >&2
    exit 1
fi
if [ ! -x "$build/zarn-ar" ]; then
    if [ "$#" -eq 0 ]; then
        (cd "$root" && cmake --preset release >/dev/null &&
            cmake --build --preset release --target zarn-ar zarn-nm zarn-ranlib zarn-config >/dev/null)
    else
        echo "wrapper_cost: no zarn-ar in $build; build it first" >&2
        exit 1
    fi
fi

build=$(cd "$build" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-bench.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
cd "$tmp"

cmake --install "$build" --prefix "$tmp/tree" >/dev/null
bash "$root/scripts/stage-tree.sh" -q --toolchain "$tmp/tree"
vdir=$(cd "$tmp"/tree/libexec/zarn/*/*/ && pwd)
version=${vdir##*/}
triple=$(basename "$(dirname "$vdir")")
bin="$tmp/tree/bin"
# The tools and the plugin under the names the wrappers hand them.
tools="$bin/../lib/zarn/$triple/$version/../../../../$triple/bin"
plugin="$bin/../libexec/zarn/$triple/$version/libquarl_plugin.so"

printf 'int a(void) { return 1; }\n' >a.c
printf 'int b(int x) { return x + 2; }\n' >b.c
printf 'int c = 3;\n' >c.c
clang -flto -O2 -c a.c b.c c.c
"$tools/ar" --plugin "$plugin" rcsD lib.a a.o b.o c.o

# The stand-in tool for the start-up figures, a static program that returns,
# and the floor, the smallest wrapper there is: a static program that spawns
# its arguments and waits.
mkdir stub
printf 'int main(void) { return 0; }\n' >stub/true.c
cat >stub/spawn.c <<'EOF'
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
int main(int argc, char **argv) {
    pid_t pid;
    int status;
    if (argc < 2 || posix_spawn(&pid, argv[1], 0, 0, argv + 1, environ) != 0)
        return 1;
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
EOF
if ! cc -static -O2 -o stub/nm stub/true.c 2>stub/cc.log ||
    ! cc -static -O2 -o stub/spawn stub/spawn.c 2>>stub/cc.log; then
    echo "wrapper_cost: cannot link a static C program ($(head -1 stub/cc.log)); install libc6-dev" >&2
    exit 1
fi
: >stub/libquarl_plugin.so

# measure NAME WRAPPER_CMD FLOOR_CMD DIRECT_CMD: the three in several
# hyperfine rounds, each round in another of the six orders, so that a drift
# of the machine's load falls on all alike; each one's figure is the median
# of its round medians.
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
orders=("wrapper floor direct" "direct floor wrapper" "floor direct wrapper"
    "wrapper direct floor" "direct wrapper floor" "floor wrapper direct")
# column NAME FIELD_EXPR: that command's figure in the round's CSV, in ms.
# CSV columns: command, mean, stddev, median, user, system, min, max (s);
# user and system are means over the runs and include the tool's.
column() {
    awk -F, -v n="$1" '$1 == n { printf "%.3f", ('"$2"') * 1000 }' "$tmp/round.csv"
}
results=()
measure() {
    local name=$1 r who
    local -A cmd=([wrapper]=$2 [floor]=$3 [direct]=$4)
    local -a order wall_w=() wall_f=() wall_d=() cpu_w=() cpu_f=() cpu_d=()
    echo "== $name"
    for who in wrapper floor direct; do
        printf '   %-8s %s\n' "$who:" "${cmd[$who]//$tmp\//<tmp>/}"
    done
    for r in $(seq 0 $((rounds - 1))); do
        order=()
        for who in ${orders[$((r % 6))]}; do
            order+=(-n "$who" "${cmd[$who]}")
        done
        hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
            --export-csv "$tmp/round.csv" "${order[@]}" >>"$tmp/hyperfine.log" 2>&1 ||
            { cat "$tmp/hyperfine.log" >&2; exit 1; }
        wall_w+=("$(column wrapper '$4')")
        wall_f+=("$(column floor '$4')")
        wall_d+=("$(column direct '$4')")
        cpu_w+=("$(column wrapper '$5 + $6')")
        cpu_f+=("$(column floor '$5 + $6')")
        cpu_d+=("$(column direct '$5 + $6')")
    done
    echo "   wall-clock medians per round (ms): wrapper ${wall_w[*]}; floor ${wall_f[*]}; direct ${wall_d[*]}"
    echo "   CPU (user + system) per round (ms): wrapper ${cpu_w[*]}; floor ${cpu_f[*]}; direct ${cpu_d[*]}"
    results+=("$name,$(median "${wall_w[@]}"),$(median "${wall_f[@]}"),$(median "${wall_d[@]}"),$(median "${cpu_w[@]}"),$(median "${cpu_f[@]}"),$(median "${cpu_d[@]}")")
}

spawn="$tmp/stub/spawn"
for call in "nm lib.a" "ar t lib.a" "ranlib lib.a"; do
    read -r tool args <<<"$call"
    direct="$tools/$tool --plugin $plugin ${args/#t /-t }"
    measure "zarn-$call" "$bin/zarn-$call" "$spawn $direct" "$direct"
done
stub_call="$tmp/stub/nm --plugin $tmp/stub/libquarl_plugin.so x"
measure "start-up: zarn-nm + stub" "$bin/zarn-nm -B $tmp/stub/ x" "$spawn $stub_call" "$stub_call"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
echo
echo "== Summary: medians of $rounds rounds of $runs runs, in ms"
echo "   /direct: the wrapper against the direct call (the target's ratio);"
echo "   /floor: against a static program that only spawns the same call and waits;"
echo "   +floor: what the wrapper adds to the floor"
printf '%-26s %8s %8s %8s %8s %7s %7s  %s\n' "wall-clock" wrapper floor direct /direct /floor +floor verdict
for r in "${results[@]}"; do
    IFS=, read -r name w f d wc fc dc <<<"$r"
    case "$name" in
        start-up*)
            wrapper_adds=$(minus "$w" "$d") static_start=$(minus "$f" "$d")
            wrapper_adds_cpu=$(minus "$wc" "$dc") static_start_cpu=$(minus "$fc" "$dc")
            verdict="adds $wrapper_adds ms; a static start $static_start ms" ;;
        *)
            verdict=$(awk -v q="$(ratio "$w" "$d")" 'BEGIN { printf "target /direct <= 1.10: %s", (q <= 1.10) ? "met" : "missed" }') ;;
    esac
    printf '%-26s %8s %8s %8s %8s %7s %7s  %s\n' "$name" "$w" "$f" "$d" "$(ratio "$w" "$d")" "$(ratio "$w" "$f")" "$(minus "$w" "$f")" "$verdict"
done
printf '%-26s %8s %8s %8s %8s %7s %7s\n' "CPU (user + system)" wrapper floor direct /direct /floor +floor
for r in "${results[@]}"; do
    IFS=, read -r name w f d wc fc dc <<<"$r"
    printf '%-26s %8s %8s %8s %8s %7s %7s\n' "$name" "$wc" "$fc" "$dc" "$(ratio "$wc" "$dc")" "$(ratio "$wc" "$fc")" "$(minus "$wc" "$fc")"
done
awk -v a="$wrapper_adds" -v s="$static_start" -v ac="$wrapper_adds_cpu" -v sc="$static_start_cpu" 'BEGIN {
    printf "start-up: the wrapper adds %.3f ms wall (%.3f ms CPU); one extra static start adds %.3f ms (%.3f ms CPU)\n", a, ac, s, sc
    printf "          that is %.2f such starts by wall-clock time, %.2f by CPU time", a / s, ac / sc
    printf " (target <= 1, with 10%% for noise: %s)\n", (a <= 1.10 * s) ? "met" : "missed" }'
