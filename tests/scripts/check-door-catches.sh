#!/usr/bin/env bash
# The door check reports every direct file call of its fixture (each line of
# each Direct.cpp after the first, in the platform and in the SDK) and
# nothing else: not calls through the Env, members or declarations of the
# same names, comments, lines marked "not a file", or the door itself.
#
#   check-door-catches.sh <check-door.sh> <fixture root>
set -uo pipefail
check=$1
fixture=$2
output=$(bash "$check" "$fixture" 2>/dev/null)
status=$?
expected=0
for direct in "$fixture"/*/*/Direct.cpp; do
  expected=$(( expected + $(wc -l < "$direct") - 1 ))
done
reported=$(grep -c '^[a-z]*/[a-z]*/Direct.cpp:' <<< "$output")
others=$(grep -v '^[a-z]*/[a-z]*/Direct.cpp:' <<< "$output" | grep -c ':' || true)
if [[ $status -eq 0 || $reported -ne $expected || $others -ne 0 ]]; then
  echo "exit $status; reported $reported of $expected direct calls; $others other lines:"
  echo "$output"
  exit 1
fi
echo "all $expected direct calls reported, nothing else"
