#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# examples/bazel-lib offline: a cc_library and a cc_binary built with -flto
# through the example's C++ toolchain, whose ar and nm are the wrappers and
# which lacks supports_start_end_lib, so the program links the archive. Bazel
# archives with "zarn-ar @...params" in its sandbox; the archive's index
# holds the IR symbols and the program runs. The plain staged ar in the
# toolchain gives an archive that does not link. Bazel's output lives in the
# test's directory, and its server is shut down at the end.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
require bazel bazel-bootstrap

enter_work
copy_example bazel-lib proj
sed -i "s|zarn_bin = \"/usr/local/bin\"|zarn_bin = \"$P/bin\"|" proj/toolchain/BUILD
check_contains "the toolchain names the staged wrappers" proj/toolchain/BUILD "zarn_bin = \"$P/bin\""

bazel_root="$e2e_tmp/bazel-root"
# The home directory's bazelrc stays out; the system one sets Debian's
# install base.
bz() { (cd proj && bazel --nohome_rc --output_user_root="$bazel_root" --max_idle_secs=300 "$@"); }
at_exit bz shutdown

check_run "bazel build //:parts_demo" build.log bz build --subcommands //:parts_demo
check_contains "Bazel archives with zarn-ar and a params file" build.log \
    "  $P/bin/zarn-ar @bazel-out/k8-fastbuild/bin/libparts.a-2.params)"
if grep -qE '^INFO: [0-9]+ processes: .*(linux-sandbox|processwrapper-sandbox)' build.log &&
    ! grep -qE '^INFO: [0-9]+ processes: .* local' build.log; then
    pass "the actions ran sandboxed"
else
    fail "the actions ran sandboxed" "$(grep -E '^INFO: [0-9]+ processes' build.log)"
fi
bin=proj/bazel-bin
check_contains "the params file holds the archive's command line" "$bin/libparts.a-2.params" \
    "bazel-out/k8-fastbuild/bin/_objs/parts/scale.o"
if is_ir "$bin/_objs/parts/scale.o" && is_ir "$bin/_objs/parts_demo/main.o"; then
    pass "the objects are IR"
else
    fail "the objects are IR"
fi
"$ZNM" -s "$bin/libparts.a" >index.txt 2>&1 || true
check_contains "the index holds parts_scale" index.txt "parts_scale in scale.o"
check_contains "the index holds parts_shift" index.txt "parts_shift in shift.o"
if grep -qx 'bazel-out/k8-fastbuild/bin/libparts.a' "$bin/parts_demo-2.params" &&
    ! grep -qE 'start-lib|_objs/parts/' "$bin/parts_demo-2.params"; then
    pass "the program links the archive, not the library's objects"
else
    fail "the program links the archive, not the library's objects" "$(cat "$bin/parts_demo-2.params")"
fi
check_eq "the program runs" "parts 42" "$("$bin/parts_demo" 2>&1 || true)"

# Bazel takes only normalised tool paths.
plain_ar=$(realpath -- "$AR")
sed -i "s|path = bin + \"/zarn-ar\"|path = \"$plain_ar\"|" proj/toolchain/zarn_toolchain.bzl
check_contains "the control toolchain names the plain ar" proj/toolchain/zarn_toolchain.bzl "path = \"$plain_ar\""
check_run_fails "with the plain staged ar the program does not link" plain.log \
    'has no index|undefined reference' bz build --subcommands //:parts_demo
check_contains "that build archived with the plain ar" plain.log \
    "  $plain_ar @bazel-out/k8-fastbuild/bin/libparts.a-2.params)"
finish
