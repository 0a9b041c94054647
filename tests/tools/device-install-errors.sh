#!/usr/bin/env bash
# lanternway-device install-app given identifiers it cannot install: it
# exits 2 with the reason and the pointer to --help, prints nothing on
# standard output, and leaves the device as it was (no container, bundle or
# group folder, no app).
#
#   device-install-errors.sh <lanternway-device>
set -euo pipefail
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-device-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
device=$work/phone
"$tool" create "$device" >/dev/null

failures=0
check() {  # <the reason stderr names> <install-app arguments>...
  local reason=$1
  shift
  set +e
  "$tool" install-app "$device" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  set -e
  local left
  left=$(find "$device/Containers" -mindepth 2 | head -n 3)
  if [ "$status" != 2 ] || [ -s "$work/out" ] || ! grep -qF -- "$reason" "$work/err" ||
     ! grep -qx 'Run lanternway-device --help for the commands.' "$work/err" || [ -n "$left" ] ||
     [ -n "$("$tool" apps "$device")" ]; then
    echo "device-install-errors: install-app $*: exit $status" >&2
    echo "  expected on stderr: $reason" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    sed 's/^/  stdout: /' "$work/out" >&2
    [ -z "$left" ] || echo "  left behind: $left" >&2
    failures=$((failures + 1))
  fi
}

check 'the bundle identifier holds a tab, comma or line break' $'com.example\ttab'
check 'the bundle identifier holds a tab, comma or line break' $'com.example\nline' --without-sdk
check 'the bundle identifier holds a tab, comma or line break' 'com.example,comma' --app-group group.example
check 'the app group "bad,group" holds a tab, comma or line break' com.example.groups --app-group 'bad,group'
# An app of the SDK is reached on "lw<bundle id>", which must be a URL scheme.
check 'the bundle identifier cannot be part of the URL scheme "lwcom.example_notes"' com.example_notes
check '"1notes" is not a URL scheme' com.example.notes --scheme 1notes
check '"no tes" is not a URL scheme' com.example.notes --scheme 'no tes'
# An app without the SDK answers no scheme of its bundle identifier.
"$tool" install-app "$device" com.example_plain --without-sdk >/dev/null ||
  { echo "device-install-errors: an app without the SDK was refused its identifier" >&2; failures=$((failures + 1)); }
[ "$failures" = 0 ]
