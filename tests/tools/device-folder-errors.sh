#!/usr/bin/env bash
# lanternway-device given a folder the host cannot make into a device: each
# command exits 1 with one line naming the folder and the host's failure, and
# nothing else on either stream. A file given for a device folder is said to
# be one (exit 2).
#
#   device-folder-errors.sh <lanternway-device>
set -euo pipefail
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-device-tool.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "not a folder" >"$work/file"
# A folder that looks like a device but whose keychain folder is a file.
mkdir -p "$work/broken/Containers/Bundle" "$work/broken/run"
echo "not a folder" >"$work/broken/keychain"

failures=0
# command | folder | the host's failure the line ends with
while IFS='|' read -r command folder failure; do
  set +e
  "$tool" $command "$folder" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  expected="lanternway-device: cannot open the device $folder: $failure"
  if [ "$status" != 1 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$expected" ]; then
    echo "device-folder-errors: $command $folder: exit $status" >&2
    echo "  expected on stderr: $expected" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    failures=$((failures + 1))
  fi
done <<CASES
create|$work/file/phone|IOError: mkdir: File exists
install-client-app|$work/broken|IOError: mkdir: File exists
apps|$work/broken|IOError: mkdir: File exists
CASES
# A file given where a device folder goes: said as what it is, with no
# command to make a device there (exit 2, nothing on standard output).
for command in apps install-client-app "launch"; do
  set +e
  "$tool" $command "$work/file" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  expected="lanternway-device: $work/file is a file, not a device folder (give the folder of a device)"
  if [ "$status" != 2 ] || [ -s "$work/out" ] || [ "$(head -n 1 "$work/err")" != "$expected" ]; then
    echo "device-folder-errors: $command $work/file: exit $status" >&2
    echo "  expected on stderr: $expected" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
