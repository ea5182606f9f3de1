#!/usr/bin/env bash
# Runs one part of a Qt Test suite: every parts-th test function, from the list the suite
# gives of itself, so that a function added to the suite always runs in one of the parts.
#   run_part.sh SUITE PART PARTS     (PART from 1 to PARTS)
set -euo pipefail
suite=$1 part=$2 parts=$3
mapfile -t functions < <("$suite" -functions | sed -n 's/()$//p')
[ ${#functions[@]} -gt 0 ] || { echo "$suite lists no test functions" >&2; exit 1; }
chosen=()
for i in "${!functions[@]}"; do
    [ $((i % parts + 1)) -eq "$part" ] && chosen+=("${functions[$i]}")
done
[ ${#chosen[@]} -gt 0 ] || { echo "part $part of $parts of $suite holds no function" >&2; exit 1; }
exec "$suite" "${chosen[@]}"
