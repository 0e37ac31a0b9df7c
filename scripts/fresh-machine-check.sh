#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the main job on a fresh machine: a minimal Debian root of this
# machine's release (the essential packages and apt, as mmdebstrap makes it),
# holding a copy of the source tree and nothing else. The main job must
# install what it needs there and pass.
#
# Usage: scripts/fresh-machine-check.sh [-k] [-o DIR] [SCRIPT [ARGUMENT...]]
#   -k      keep the root (DIR/root) for a look afterwards
#   -o DIR  work in DIR (default: build/fresh-machine), made anew
#   SCRIPT  the script to run there, from the top of the source tree
#           (default: scripts/demo.sh)
# The script's output goes to DIR/run.log.
# Exit status: 0 when the script passed in the root, and also when this
# machine cannot make one (not root, not Debian, no mmdebstrap to be had,
# Debian's mirrors out of reach, already inside such a root): then it says
# why, in a line that starts with SKIPPED. 1 when the script failed in the
# root, 2 on a usage error.
set -euo pipefail
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
self=$source_dir/scripts/$(basename "$0")
out=$source_dir/build/fresh-machine
start=$SECONDS

# --enter ROOT LOG STATUS SCRIPT...: the hook. Copies the source tree into
# the root and runs the script there, in a mount namespace whose root is
# the new root: a chroot would be refused the user namespaces that a test
# may make.
if [ "${1:-}" = --enter ]; then
    root=$2 log=$3 status=$4
    shift 4
    mkdir -p "$root/root/zarn" "$root/.old-root"
    excludes=(--exclude=./build --exclude=./.git)
    case $root in "$source_dir"/*) excludes+=("--exclude=./${root#"$source_dir"/}") ;; esac
    tar -C "$source_dir" "${excludes[@]}" -cf - . | tar -C "$root/root/zarn" -xf -
    run=0
    unshare --mount --propagation private -- bash "$self" --pivot "$root" "$(command -v umount)" "$@" \
        >"$log" 2>&1 </dev/null || run=$?
    echo "$run" >"$status"
    exit 0
fi
# --pivot ROOT UMOUNT SCRIPT...: makes ROOT the root and runs the script with
# a fresh login's environment, not this one's. UMOUNT, this machine's, takes
# the old root away: the new one has none.
if [ "${1:-}" = --pivot ]; then
    root=$2 umount=$3
    shift 3
    mount --rbind "$root" "$root"
    # mmdebstrap's /proc is read-only; a machine's is not.
    mount -t proc proc "$root/proc"
    cd "$root"
    pivot_root . .old-root
    cd /
    "/.old-root$umount" -l /.old-root
    rmdir /.old-root
    exec env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM=dumb ZARN_FRESH_ROOT=1 bash -c 'cd /root/zarn && exec bash "$@"' bash "$@"
fi

usage() { sed -n '/^# Usage:/,/^# The script/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
keep=0
while getopts "ko:h" option; do
    case $option in
        k) keep=1 ;;
        o) out=$(mkdir -p "$OPTARG" && cd "$OPTARG" && pwd) ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
root=$out/root
[ $# -gt 0 ] || set -- scripts/demo.sh
[ -f "$source_dir/$1" ] || { echo "fresh-machine: no $1 in $source_dir" >&2; usage; }
script=("$@")

skip() {
    echo "fresh-machine: SKIPPED: $*; bash ${script[*]} was NOT tried on a fresh machine" >&2
    exit 0
}

# Removes the root, but never while something is still mounted inside it.
remove_root() {
    [ -e "$root" ] || return 0
    if grep -q " ${root}[/ ]" /proc/mounts; then
        echo "fresh-machine: something is still mounted under $root; not removing it:" >&2
        grep " ${root}[/ ]" /proc/mounts >&2
        exit 1
    fi
    rm -rf -- "$root"
}

[ "$(id -u)" = 0 ] || skip "making a root needs root"
[ -z "${ZARN_FRESH_ROOT:-}" ] || skip "this is already such a root"
# shellcheck disable=SC1091  # the system's own file
. /etc/os-release
if [ "${ID:-}" != debian ] || [ -z "${VERSION_CODENAME:-}" ]; then skip "not a Debian machine"; fi
if ! command -v mmdebstrap >/dev/null 2>&1; then
    echo "fresh-machine: installing mmdebstrap"
    apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap \
        >/dev/null 2>&1 || skip "mmdebstrap is not installed and cannot be installed"
fi

remove_root
mkdir -p "$out"
log=$out/run.log
status=$out/status
rm -f "$log" "$status"
# Run inside mmdebstrap, which mounts /dev, /proc and /sys in the root for
# its hooks and unmounts them after; the status is written outside the root,
# so that a root that could not be made is told apart from a script that
# failed.
hook="$(printf '%q ' bash "$self" --enter)\"\$1\" $(printf '%q ' "$log" "$status" "$@")"
echo "fresh-machine: a minimal Debian $VERSION_CODENAME root in $root; there: bash $*"
if ! mmdebstrap --variant=apt --mode=root --customize-hook="$hook" \
    "$VERSION_CODENAME" "$root" >"$out/mmdebstrap.log" 2>&1 </dev/null; then
    if [ ! -f "$status" ]; then
        tail -5 "$out/mmdebstrap.log" | sed 's/^/    /' >&2
        remove_root
        skip "mmdebstrap could not make a $VERSION_CODENAME root (log above; mirrors out of reach?)"
    fi
    echo "fresh-machine: mmdebstrap failed after the run; its log is $out/mmdebstrap.log" >&2
fi
[ "$keep" = 1 ] || remove_root

result=$(cat "$status")
if [ "$result" != 0 ]; then
    echo "fresh-machine: FAILED: bash $* exited $result on a fresh $VERSION_CODENAME root; its last lines:" >&2
    tail -40 "$log" | sed 's/^/    /' >&2
    echo "fresh-machine: the whole output is in $log" >&2
    exit 1
fi
# What the script said of the set-up, and its last line.
grep -E '^[a-z.]+: (missing|installing)' "$log" | sed 's/^/    /' || true
tail -1 "$log" | sed 's/^/    /'
echo "fresh-machine: passed: bash $* on a fresh $VERSION_CODENAME root, in $((SECONDS - start)) s"
