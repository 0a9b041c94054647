#!/usr/bin/env bash
# lanternway-device install-app given identifiers it cannot install: it
# exits 2 with the reason and the pointer to --help, prints nothing on
# standard output, and leaves the device as it was (no container, bundle or
# group folder, no app). An app group named like an app's identifier, or an
# app named like a group, the device refuses (exit 1), leaving nothing.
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
# The device names files after an identifier: at most 233 bytes.
check 'the bundle identifier is longer than 233 bytes' "com.example.$(printf 'x%.0s' $(seq 1 222))" --without-sdk
check 'the app group "group.'"$(printf 'x%.0s' $(seq 1 228))"'" is longer than 233 bytes' com.example.long \
  --app-group "group.$(printf 'x%.0s' $(seq 1 228))"
# An app of the SDK is reached on "lw<bundle id>", which must be a URL scheme.
check 'the bundle identifier cannot be part of the URL scheme "lwcom.example_notes"' com.example_notes
check '"1notes" is not a URL scheme' com.example.notes --scheme 1notes
check '"no tes" is not a URL scheme' com.example.notes --scheme 'no tes'
# The bundle's Info.plist names the app: a name it cannot hold.
check 'the name or bundle identifier cannot be written into the app'"'"'s Info.plist' com.example.named --name $'\xff'
check 'the name or bundle identifier cannot be written into the app'"'"'s Info.plist' $'com.example.\xff' --without-sdk
# The client app's identifier is the client app's: install-app would put a
# plain app in its place (install-client-app installs it).
check 'com.quorvane.fieldhand is the client app'"'"'s identifier: install the client app with lanternway-device install-client-app '"$device" \
  com.quorvane.fieldhand --scheme veskmobileinhouse --app-group group.com.quarniset.vesk
check 'install-client-app' com.quorvane.fieldhand --without-sdk
# An app without the SDK answers no scheme of its bundle identifier.
"$tool" install-app "$device" com.example_plain --without-sdk >/dev/null ||
  { echo "device-install-errors: an app without the SDK was refused its identifier" >&2; failures=$((failures + 1)); }

# App groups and app identifiers never share a name: the device refuses
# either way round (exit 1), and the refused app leaves nothing.
"$tool" install-client-app "$device" >/dev/null
"$tool" install-app "$device" com.example.member --app-group group.example.shared >/dev/null
"$tool" apps "$device" >"$work/apps-before"
# With the client app installed, install-app of its identifier leaves it as it is.
set +e
"$tool" install-app "$device" com.quorvane.fieldhand --scheme veskmobileinhouse >"$work/out" 2>"$work/err"
status=$?
set -e
"$tool" apps "$device" >"$work/apps-after"
if [ "$status" != 2 ] || ! grep -qF 'lanternway-device install-client-app' "$work/err" ||
   ! cmp -s "$work/apps-before" "$work/apps-after"; then
  echo "device-install-errors: install-app of the installed client app's identifier: exit $status" >&2
  sed 's/^/  stderr: /' "$work/err" >&2
  failures=$((failures + 1))
fi
refused() {  # <the reason stderr names> <bundle id> <install-app arguments after it>...
  local reason=$1 app=$2
  shift 2
  set +e
  "$tool" install-app "$device" "$app" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  set -e
  "$tool" apps "$device" >"$work/apps-after"
  local left=
  for folder in "$device/Containers/Data/$app" "$device/Containers/Bundle/$app.app"; do
    [ ! -e "$folder" ] || left+=" $folder"
  done
  if [ "$status" != 1 ] || [ -s "$work/out" ] || ! grep -qF -- "$reason" "$work/err" || [ -n "$left" ] ||
     ! cmp -s "$work/apps-before" "$work/apps-after"; then
    echo "device-install-errors: install-app $app $*: exit $status" >&2
    echo "  expected on stderr: $reason" >&2
    sed 's/^/  stderr: /' "$work/err" >&2
    [ -z "$left" ] || echo "  left behind: $left" >&2
    failures=$((failures + 1))
  fi
}
refused 'the app group "com.quorvane.fieldhand" is an identifier of the app com.quorvane.fieldhand' \
  com.example.intruder --app-group com.quorvane.fieldhand
refused 'the app group "com.example.member" is an identifier of the app com.example.member' \
  com.example.intruder --without-sdk --app-group group.example.other --app-group com.example.member
refused 'the app group "com.example.self" is an identifier of the app itself' \
  com.example.self --app-group com.example.self
refused '"group.example.shared" is an app group of the app com.example.member' group.example.shared --without-sdk
# A new app group's name starts with "group.", so that no group takes the
# name of an app not installed yet, which then installs.
refused 'the app group "com.example.later" does not start with "group."' com.example.early --app-group com.example.later
refused 'the app group "shared" does not start with "group."' com.example.early --app-group shared
# A new group is "group." and an identifier of letters, digits, "-" and ".".
refused 'the app group "group." is not "group." followed by' com.example.early --app-group 'group.'
refused 'the app group "group.example.shared " is not "group." followed by' com.example.early \
  --app-group 'group.example.shared '
refused 'the app group "group.example\shared" is not "group." followed by' com.example.early \
  --app-group 'group.example\shared'
[ ! -e "$device/Containers/Shared/group.example.other" ] ||
  { echo "device-install-errors: a refused app made its group's container" >&2; failures=$((failures + 1)); }
# A group its members share, and installing an app again with its groups.
"$tool" install-app "$device" com.example.second --app-group group.example.shared >/dev/null ||
  { echo "device-install-errors: a second member of a group was refused" >&2; failures=$((failures + 1)); }
"$tool" install-app "$device" com.example.member --app-group group.example.shared >/dev/null ||
  { echo "device-install-errors: an app installed again with its group was refused" >&2; failures=$((failures + 1)); }
"$tool" install-app "$device" com.example.later >/dev/null ||
  { echo "device-install-errors: an app named like a refused group was not installed" >&2; failures=$((failures + 1)); }
# The longest groups the device names files after install.
for length in 226 227; do
  "$tool" install-app "$device" "com.example.long$length" --app-group "group.$(printf 'x%.0s' $(seq 1 $length))" \
    >/dev/null || { echo "device-install-errors: a group of $((length + 6)) bytes was refused" >&2; failures=$((failures + 1)); }
done
# A group a device saved before the rule holds stays usable: its app installs
# again and another app joins it.
printf 'app\tcom.example.old\t1\t\tlegacy.shared\t\n' >>"$device/device.state"
for each in com.example.old com.example.joiner; do
  "$tool" install-app "$device" "$each" --app-group legacy.shared >/dev/null ||
    { echo "device-install-errors: $each was refused a group the device knew" >&2; failures=$((failures + 1)); }
done
[ "$failures" = 0 ]
