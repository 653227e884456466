#!/bin/sh
# Runs the C example program with HOME in a folder of its own and compares what it
# prints with the expected file. Arguments: program, module folder, expected file.
set -u
program=$1
modules=$2
expected=$3
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
HOME=$home "$program" "$modules" >"$home/out" 2>"$home/err"
rc=$?
if [ "$rc" -ne 0 ]; then
    echo "the example ended with $rc"
    cat "$home/out" "$home/err"
    exit 1
fi
diff -u "$expected" "$home/out"
