#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What each way of linking the programs costs per call: the programs built
# static, static PIE, dynamic PIE and dynamic without PIE (each with the C++
# runtime linked in), and static PIE with Debian's hardening flags, side by
# side in one hyperfine run per round. Each runs zarn-nm -B STUB/ x, whose
# "nm" is a static C program that only returns; the stub called directly is
# the baseline, and a variant's cost per call is its median minus the
# baseline's.
#
# Usage: bench/link_choices.sh
# Environment: BENCH_ROUNDS (rounds, the order rotated each, default 6),
#              BENCH_RUNS (runs per command and round, default 200),
#              BENCH_WARMUP (warm-up runs per command and round, default 20).
# The builds are kept in build/link-choices/<variant>.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-6}
runs=${BENCH_RUNS:-200}
warmup=${BENCH_WARMUP:-20}
command -v hyperfine >/dev/null 2>&1 ||
    { echo "link_choices: hyperfine is missing; install it with: apt-get install hyperfine" >&2; exit 1; }

# Debian's hardening flags (dpkg-buildflags with hardening=+all), spelled out
# so that the figure does not depend on the machine's dpkg.
hard_cxx="-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2"
hard_ld="-Wl,-z,relro -Wl,-z,now"
declare -A options=(
    [static]="-DZARN_STATIC_PROGRAMS=ON -DZARN_PIE=OFF"
    [static-pie]="-DZARN_STATIC_PROGRAMS=ON -DZARN_PIE=ON"
    [dynamic-pie]="-DZARN_STATIC_PROGRAMS=OFF -DZARN_PIE=ON"
    [dynamic]="-DZARN_STATIC_PROGRAMS=OFF -DZARN_PIE=OFF"
    [static-pie-hardened]="-DZARN_STATIC_PROGRAMS=ON -DZARN_PIE=ON"
)
variants=(static static-pie dynamic-pie dynamic static-pie-hardened)
for v in "${variants[@]}"; do
    b="$root/build/link-choices/$v"
    mkdir -p "$b"
    flags=()
    if [ "$v" = static-pie-hardened ]; then
        flags=("-DCMAKE_CXX_FLAGS=$hard_cxx" "-DCMAKE_EXE_LINKER_FLAGS=$hard_ld")
    fi
    # shellcheck disable=SC2086  # the options are words
    cmake -S "$root" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF \
        -DZARN_BUILD_BENCHMARKS=OFF ${options[$v]} "${flags[@]}" >"$b.log" 2>&1 &&
        cmake --build "$b" --target zarn-nm >>"$b.log" 2>&1 ||
        { echo "link_choices: the $v build failed; see $b.log" >&2; exit 1; }
    printf '%-20s %s\n' "$v" "$(file -b "$b/zarn-nm" |
        grep -oE 'pie executable|executable|static-pie linked|statically linked|dynamically linked' | paste -sd' ')"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-link.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
printf 'int main(void) { return 0; }\n' >"$tmp/true.c"
cc -static -O2 -o "$tmp/nm" "$tmp/true.c" ||
    { echo "link_choices: cannot link a static C program; install libc6-dev" >&2; exit 1; }
: >"$tmp/libquarl_plugin.so"

names=(baseline "${variants[@]}")
declare -A cmd=([baseline]="$tmp/nm --plugin $tmp/libquarl_plugin.so x")
for v in "${variants[@]}"; do cmd[$v]="$root/build/link-choices/$v/zarn-nm -B $tmp/ x"; done

# One CSV row per command and round: name, wall median, CPU mean (ms).
: >"$tmp/rows"
for r in $(seq 1 "$rounds"); do
    args=()
    for i in "${!names[@]}"; do
        n=${names[$(((i + r) % ${#names[@]}))]}
        args+=(-n "$n" "${cmd[$n]}")
    done
    hyperfine -N --style none --warmup "$warmup" --runs "$runs" --export-csv "$tmp/round.csv" \
        "${args[@]}" >"$tmp/hyperfine.log" 2>&1 || { cat "$tmp/hyperfine.log" >&2; exit 1; }
    awk -F, 'NR > 1 { printf "%s,%.4f,%.4f\n", $1, $4 * 1000, ($5 + $6) * 1000 }' "$tmp/round.csv" >>"$tmp/rows"
done

# The median over the rounds of column COL (2 wall, 3 CPU) for NAME.
median_of() {
    awk -F, -v n="$1" -v c="$2" '$1 == n { print $c }' "$tmp/rows" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
base_wall=$(median_of baseline 2)
base_cpu=$(median_of baseline 3)
echo
echo "== zarn-nm -B STUB/ x, medians of $rounds rounds of $runs runs (ms); cost = variant - baseline"
printf '%-20s %9s %9s %9s %9s\n' variant wall cost "CPU" "CPU cost"
printf '%-20s %9s %9s %9s %9s\n' "baseline (stub)" "$base_wall" "" "$base_cpu" ""
for v in "${variants[@]}"; do
    w=$(median_of "$v" 2)
    c=$(median_of "$v" 3)
    printf '%-20s %9s %9.4f %9s %9.4f\n' "$v" "$w" "$(awk -v a="$w" -v b="$base_wall" 'BEGIN { print a - b }')" \
        "$c" "$(awk -v a="$c" -v b="$base_cpu" 'BEGIN { print a - b }')"
done
