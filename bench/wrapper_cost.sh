#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What the wrapper costs: each wrapper call timed against the direct call of
# the same tool with --plugin, pair by pair in one run, with hyperfine.
#
# Usage: bench/wrapper_cost.sh [BUILD_DIR]     (default: build/release,
#        built with the release preset when it has no zarn-ar yet)
# Environment: BENCH_ROUNDS (hyperfine rounds per pair, default 6),
#              BENCH_RUNS (runs per command and round, default 100),
#              BENCH_WARMUP (warm-up runs per command and round, default 20).
#
# Pairs on a small archive of three IR objects (the real tools and LLVM's
# plugin, staged as the installed layout wants them):
#   zarn-nm lib.a        against  nm --plugin P lib.a
#   zarn-ar t lib.a      against  ar --plugin P t lib.a
#   zarn-ranlib lib.a    against  ranlib --plugin P lib.a
# Target: the wrapper's whole-process time at most 1.10 times the direct
# call's.
#
# The wrapper's own start-up cost: zarn-nm started with -B on a directory
# whose "nm" is a statically linked C program that only returns, against that
# program alone; the difference is what the wrapper adds to every call. The
# yardstick, one extra start of a small static C program, is measured the
# same way: a static program that only spawns its arguments and waits,
# started in front of the stub. Target: the wrapper adds no more than that.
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

# The stand-in tool for the start-up pairs, a static program that returns,
# and the smallest wrapper there is, a static program that spawns and waits.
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

# measure NAME WRAPPER_CMD DIRECT_CMD: the pair in several hyperfine rounds,
# the order swapped each round, so that a drift of the machine's load falls
# on both alike; each side's figure is the median of its round medians.
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
results=()
measure() {
    local name=$1 wrapper=$2 direct=$3 r
    local -a order w_medians=() d_medians=() w_cpu=() d_cpu=()
    echo "== $name"
    echo "   wrapper: ${wrapper//$tmp\//<tmp>/}"
    echo "   direct:  ${direct//$tmp\//<tmp>/}"
    for r in $(seq 1 "$rounds"); do
        if [ $((r % 2)) = 1 ]; then
            order=(-n wrapper "$wrapper" -n direct "$direct")
        else
            order=(-n direct "$direct" -n wrapper "$wrapper")
        fi
        hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
            --export-csv "$tmp/round.csv" "${order[@]}" >>"$tmp/hyperfine.log" 2>&1 ||
            { cat "$tmp/hyperfine.log" >&2; exit 1; }
        # CSV columns: command, mean, stddev, median, user, system, min, max (s);
        # user and system are means over the runs and include the tool's.
        w_medians+=("$(awk -F, '$1 == "wrapper" { printf "%.3f", $4 * 1000 }' "$tmp/round.csv")")
        d_medians+=("$(awk -F, '$1 == "direct" { printf "%.3f", $4 * 1000 }' "$tmp/round.csv")")
        w_cpu+=("$(awk -F, '$1 == "wrapper" { printf "%.3f", ($5 + $6) * 1000 }' "$tmp/round.csv")")
        d_cpu+=("$(awk -F, '$1 == "direct" { printf "%.3f", ($5 + $6) * 1000 }' "$tmp/round.csv")")
    done
    echo "   wall-clock medians per round (ms): wrapper ${w_medians[*]}; direct ${d_medians[*]}"
    echo "   CPU (user + system) per round (ms): wrapper ${w_cpu[*]}; direct ${d_cpu[*]}"
    results+=("$name,$(median "${w_medians[@]}"),$(median "${d_medians[@]}"),$(median "${w_cpu[@]}"),$(median "${d_cpu[@]}")")
}

measure "zarn-nm lib.a" "$bin/zarn-nm lib.a" "$tools/nm --plugin $plugin lib.a"
measure "zarn-ar t lib.a" "$bin/zarn-ar t lib.a" "$tools/ar --plugin $plugin -t lib.a"
measure "zarn-ranlib lib.a" "$bin/zarn-ranlib lib.a" "$tools/ranlib --plugin $plugin lib.a"
stub_call="$tmp/stub/nm --plugin $tmp/stub/libquarl_plugin.so x"
measure "start-up: zarn-nm + stub" "$bin/zarn-nm -B $tmp/stub/ x" "$stub_call"
measure "yardstick: static spawn + stub" "$tmp/stub/spawn $stub_call" "$stub_call"

echo
echo "== Summary: medians of $rounds rounds of $runs runs; ratio = wrapper / direct"
printf '%-31s %9s %9s %6s   %9s %9s %6s  %s\n' "" "wall ms" "" "" "CPU ms" "" "" ""
printf '%-31s %9s %9s %6s   %9s %9s %6s  %s\n' pair wrapper direct ratio wrapper direct ratio verdict
for r in "${results[@]}"; do
    IFS=, read -r name w d wc dc <<<"$r"
    ratio=$(awk -v w="$w" -v d="$d" 'BEGIN { printf "%.3f", w / d }')
    cratio=$(awk -v w="$wc" -v d="$dc" 'BEGIN { printf "%.3f", w / d }')
    case "$name" in
        start-up*)
            wrapper_adds=$(awk -v w="$w" -v d="$d" 'BEGIN { printf "%.3f", w - d }')
            wrapper_adds_cpu=$(awk -v w="$wc" -v d="$dc" 'BEGIN { printf "%.3f", w - d }')
            verdict="adds $wrapper_adds ms" ;;
        yardstick*)
            static_start=$(awk -v w="$w" -v d="$d" 'BEGIN { printf "%.3f", w - d }')
            static_start_cpu=$(awk -v w="$wc" -v d="$dc" 'BEGIN { printf "%.3f", w - d }')
            verdict="adds $static_start ms" ;;
        *)
            verdict=$(awk -v q="$ratio" 'BEGIN { printf "wall target <= 1.10: %s", (q <= 1.10) ? "met" : "missed" }') ;;
    esac
    printf '%-31s %9s %9s %6s   %9s %9s %6s  %s\n' "$name" "$w" "$d" "$ratio" "$wc" "$dc" "$cratio" "$verdict"
done
awk -v a="$wrapper_adds" -v s="$static_start" -v ac="$wrapper_adds_cpu" -v sc="$static_start_cpu" 'BEGIN {
    printf "start-up: the wrapper adds %.3f ms wall (%.3f ms CPU); one extra static start adds %.3f ms (%.3f ms CPU)\n", a, ac, s, sc
    printf "          that is %.2f such starts by wall-clock time, %.2f by CPU time", a / s, ac / sc
    printf " (target <= 1, with 10%% for noise: %s)\n", (a <= 1.10 * s) ? "met" : "missed" }'
