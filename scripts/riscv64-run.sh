#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs a riscv64 Linux program on this machine so that every riscv64 program
# it starts runs as well: in a user and mount namespace of its own, a private
# binfmt_misc (Linux 6.7 and later) has the kernel start qemu-riscv64 for
# riscv64 ELF files. Nothing outside the namespace changes; the machine-wide
# binfmt_misc is never touched. The riscv64 preset's tests run through it
# (CMAKE_CROSSCOMPILING_EMULATOR).
#
# Usage: scripts/riscv64-run.sh PROGRAM [ARGUMENT...]
# Exit status: the program's; 1 with a message saying why when the namespace,
# binfmt_misc or qemu is not available.
#
# User and group ids are mapped one to one, so that root stays root and a
# test may still become nobody. Writing such a map takes privilege in the
# parent namespace, so this process writes it for the child, which waits.
# Dynamically linked programs find their libraries through QEMU_LD_PREFIX; a
# child started with an empty environment does not, so the programs that the
# tests start are linked statically.
set -euo pipefail

sysroot=/usr/riscv64-linux-gnu
# riscv64 ELF executables (e_type 2) and position-independent ones (3): the
# identification bytes of a 64-bit little-endian ELF file and machine 243.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xf3\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

fail() {
    printf 'riscv64-run: %s\n' "$*" >&2
    exit 1
}

if [ "${1:-}" = --inside ]; then
    # Never the binfmt_misc of the namespace this was started from.
    parent_ns=$2
    shift 2
    [ "$(readlink /proc/self/ns/user)" != "$parent_ns" ] ||
        fail "--inside runs only in the namespace that riscv64-run.sh makes"
    # Wait for the identity maps that the helper writes, the group's last.
    for _ in $(seq 1000); do
        read -r map </proc/self/gid_map || map=""
        [ -z "$map" ] || break
        sleep 0.001
    done
    [ -n "$map" ] || fail "no user id map was written for the namespace"
    why=$(mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1) ||
        fail "cannot mount a private binfmt_misc in a user namespace (needs Linux 6.7 or later; this is $(uname -r)): $why"
    # P keeps element 0 of the argument vector; F opens qemu now, so that it
    # is found in any mount namespace a test makes.
    printf '%s' ":qemu-riscv64:M::$magic:$mask:$qemu:PF" >/proc/sys/fs/binfmt_misc/register ||
        fail "cannot register qemu-riscv64 in the private binfmt_misc"
    export QEMU_LD_PREFIX=$sysroot
    exec "$@"
fi

[ $# -ge 1 ] || fail "usage: riscv64-run.sh PROGRAM [ARGUMENT...]"
qemu=$(command -v qemu-riscv64) || fail "qemu-riscv64 is missing; install it with: apt-get install -y qemu-user"
export qemu
command -v unshare >/dev/null || fail "unshare is missing; install it with: apt-get install -y util-linux"
[ "$(id -u)" = 0 ] || fail "a one-to-one id map needs root (this runs as uid $(id -u))"

self_ns=$(readlink /proc/self/ns/user)
# The program becomes this process (exec), so that it starts with the
# caller's signal dispositions: a background command of this shell would
# start with SIGINT and SIGQUIT ignored. A helper in the background writes
# the identity map once this process has its namespace; it is left to init,
# so that the program does not inherit it as a child.
self=$$
( (
    for _ in $(seq 1000); do
        ns=$(readlink "/proc/$self/ns/user" 2>/dev/null) || exit 0
        if [ "$ns" != "$self_ns" ]; then
            echo '0 0 4294967295' >"/proc/$self/uid_map" &&
                echo '0 0 4294967295' >"/proc/$self/gid_map"
            exit 0
        fi
        sleep 0.001
    done
) </dev/null >/dev/null 2>&1 & )
exec unshare --user --mount --propagation private -- bash "$0" --inside "$self_ns" "$@"
