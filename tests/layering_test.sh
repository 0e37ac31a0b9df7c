#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The layering holds: with a library's include path, the headers of its own
# layer and those below are found, and those of a higher layer are not.
# Usage: layering_test.sh COMPILER FOUND... -- NOT_FOUND... -- INCLUDE_DIR...
set -u
compiler=$1
shift
found=() not_found=() flags=()
while [ "$1" != -- ]; do found+=("$1"); shift; done
shift
while [ "$1" != -- ]; do not_found+=("$1"); shift; done
shift
for dir; do flags+=("-I$dir"); done

probe() {
    printf '#include "%s"\n' "$1" | "$compiler" -std=c++20 -fsyntax-only -x c++ "${flags[@]}" - 2>&1
}

status=0
for header in "${found[@]}"; do
    if ! output=$(probe "$header"); then
        echo "FAIL: $header should be found: $output"
        status=1
    fi
done
for header in "${not_found[@]}"; do
    if output=$(probe "$header"); then
        echo "FAIL: $header is reachable from this layer"
        status=1
    elif ! grep -q -e "No such file" -e "not found" <<<"$output"; then
        echo "FAIL: $header failed otherwise than as not found: $output"
        status=1
    fi
done
[ $status -eq 0 ] && echo "ok: ${#found[@]} found, ${#not_found[@]} not found"
exit $status
