#!/usr/bin/env bash
# scripts/test-targets.py on this configured tree: a suite's pattern names
# only the program that holds it (built or not), a check names the files
# its command runs, a source check needs nothing, the installed package
# needs the whole tree, and a pattern matching no test fails.
#
#   test-targets-picks.sh <test-targets.py> <build tree>
set -euo pipefail
script=$1 tree=$2
fail() { echo "test-targets-picks: $*" >&2; exit 1; }
picks() { python3 "$script" "$tree" "$1" | tr '\n' ' ' | sed 's/ $//'; }

# pattern => the targets it must print, in order ("nothing": none)
while read -r line; do
  pattern=${line%% => *} expected=${line#* => }
  [ "$expected" = nothing ] && expected=
  got=$(picks "$pattern") || fail "$pattern: the script failed"
  [ "$got" = "$expected" ] || fail "$pattern: printed \"$got\", expected \"$expected\""
done <<'CASES'
^DragApps$ => dlp_tests
^DeviceOpen$ => platform_device_tests
^(DragApps|DeviceOpen)$ => dlp_tests platform_device_tests
^Answers/ServerTrustTest\. => platform_network_tests
^DeviceTool\. => lanternway-device lw_secure_note_app
^DoorCheck\. => nothing
^InstalledPackage\. => all
CASES

if python3 "$script" "$tree" '^NoSuchSuiteAnywhere$' >/dev/null 2>&1; then fail "a pattern without tests passed"; fi
echo "test-targets-picks: every pattern picked its targets"
