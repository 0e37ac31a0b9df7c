#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The wrapper is transparent: the tool's exit status, standard output and
# standard error arrive unchanged and apart, and standard input reaches it.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

enter_work ir
"$ZAR" rcs lib.a add.o scale.o greet.o
echo "not an object" >notes.txt

# Each case: wrapper, the tool it runs, and the arguments as the tool gets
# them (ar's key already has its dash). Wrapper and direct call must agree in
# status, standard output and standard error.
cases=(
    "ZAR AR -t nosuch.a"
    "ZAR AR -m lib.a nosuch.o"
    "ZAR AR -x lib.a nosuch.o"
    "ZAR AR -t notes.txt"
    "ZNM NM notes.txt"
    "ZNM NM add.o nosuch.o"
    "ZRANLIB RANLIB notes.txt"
    "ZRANLIB RANLIB nosuch.a"
)
statuses=()
for c in "${cases[@]}"; do
    read -r wrapper tool args <<<"$c"
    # shellcheck disable=SC2086
    "${!wrapper}" $args >w.out 2>w.err && ws=0 || ws=$?
    # shellcheck disable=SC2086
    "${!tool}" --plugin "$PLUGIN" $args >d.out 2>d.err && ds=0 || ds=$?
    statuses+=("$ds")
    if [ "$ws" = "$ds" ] && cmp -s w.out d.out && cmp -s w.err d.err; then
        pass "$(basename "${!wrapper}") $args: status $ws, output and messages as the tool's"
    else
        fail "$(basename "${!wrapper}") $args" "status $ws, direct $ds" "stderr: $(cat w.err)" "direct: $(cat d.err)"
    fi
done
# The table must hold statuses that the wrapper's own failures (1) cannot fake.
if printf '%s\n' "${statuses[@]}" | grep -qvx '[01]' && printf '%s\n' "${statuses[@]}" | grep -qx 1; then
    pass "the cases include a tool status other than 0 and 1 (${statuses[*]})"
else
    fail "the cases include a tool status other than 0 and 1" "${statuses[*]}"
fi

# Standard output and standard error stay apart.
"$ZNM" add.o nosuch.o >out.txt 2>err.txt || true
if grep -q 'T zl_add' out.txt && ! grep -q nosuch out.txt &&
    grep -q nosuch err.txt && ! grep -q zl_add err.txt; then
    pass "symbols on standard output, the error on standard error"
else
    fail "symbols on standard output, the error on standard error" "out: $(cat out.txt)" "err: $(cat err.txt)"
fi

# Standard input: ar -M reads its script from it, here through a pipe.
mri() { printf 'CREATE %s\nADDMOD add.o\nADDMOD scale.o\nADDMOD greet.o\nSAVE\nEND\n' "$1"; }
if mri mri.a | "$ZAR" -M && [ -f mri.a ]; then
    pass "zarn-ar -M runs the script from standard input"
else
    fail "zarn-ar -M runs the script from standard input"
fi
mri mri-direct.a | "$AR" --plugin "$PLUGIN" -M
"$ZAR" t mri.a >t.out
check_eq "the MRI archive holds the three members" "add.o greet.o scale.o" "$(sort t.out | tr '\n' ' ' | sed 's/ $//')"
check_same "and equals the direct call's archive" mri.a mri-direct.a
"$ZNM" -s mri.a >mri.idx
"$NM" --plugin "$PLUGIN" -s mri-direct.a >mri-direct.idx
check_same "its index equals the direct call's" mri.idx mri-direct.idx
if link_program prog main.o mri.a prog.log; then
    check_eq "a program links against it" "$E2E_PROGRAM_OUTPUT" "$(./prog)"
else
    fail "a program links against it" "$(cat prog.log)"
fi

finish
