#!/usr/bin/env bash
# The share extension handvelle on a device made by lanternway-device, as a
# developer sets it up: before it is installed handvelle ends with its start
# error and the command that installs it; install-share-extension refuses a
# host app it cannot serve (not installed, without the extension's scheme or
# app group) with the reason and the install-app line that cures it, leaving
# no extension behind, and a wrong argument list with its usage error; for a
# host app installed with both it installs the extension, which the device
# then lists; handvelle with no share waiting says what to do.
#
#   device-share-extension.sh <lanternway-device> <handvelle>
set -euo pipefail
tool=$1 handvelle=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-device-share.XXXXXX")
trap 'rm -rf "$work"' EXIT
device=$work/phone
extension=com.quarniset.vesk.Handvelle
group=group.com.quarniset.vesk
cure_options="--scheme veskmobileinhouse --app-group $group"
"$tool" create "$device" >/dev/null

failures=0
complain() {  # <what went wrong>
  echo "device-share-extension: $*" >&2
  sed 's/^/  stderr: /' "$work/err" >&2
  sed 's/^/  stdout: /' "$work/out" >&2
  failures=$((failures + 1))
}
run() {  # <command>...: its status in $status, its output in $work/out and $work/err
  set +e
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}

# handvelle before the extension is installed: its start error and the cure.
run "$handvelle" "$device" 0
[ "$status" = 1 ] && grep -qxF "handvelle: cannot start as $extension: app $extension is not installed on the device" \
  "$work/err" && grep -qxF "handvelle: install it for its host app with lanternway-device install-share-extension \
$device <host app bundle id>" "$work/err" || complain "handvelle without the extension installed: exit $status"

"$tool" install-app "$device" com.example.plain --without-sdk >/dev/null
"$tool" install-app "$device" com.example.schemeonly --scheme veskmobileinhouse >/dev/null
"$tool" install-app "$device" com.example.grouponly --app-group "$group" >/dev/null
refused() {  # <exit status> <what stderr says> <install-share-extension arguments after the device>...
  local expected=$1 reason=$2
  shift 2
  run "$tool" install-share-extension "$device" "$@"
  if [ "$status" != "$expected" ] || [ -s "$work/out" ] || ! grep -qF -- "$reason" "$work/err" ||
     "$tool" apps "$device" | grep -qF "$extension" || [ -e "$device/extensions/$extension.plist" ]; then
    complain "install-share-extension $*: exit $status (expected $expected and: $reason)"
  fi
}
# | status | what it says | host app |
refused 1 "cannot install the share extension $extension for com.example.absent: com.example.absent is not \
installed on the device" com.example.absent
refused 1 "com.example.plain does not answer the scheme \"veskmobileinhouse\", by which the share extension opens it" \
  com.example.plain
refused 1 "com.example.grouponly does not answer the scheme \"veskmobileinhouse\"" com.example.grouponly
refused 1 "com.example.schemeonly does not belong to the app group $group, where the share extension leaves what it \
saves" com.example.schemeonly
refused 1 "install the host app with lanternway-device install-app $device com.example.absent $cure_options, then \
install the share extension again" com.example.absent
refused 2 'install-share-extension takes a device folder and the bundle identifier of the host app'
refused 2 'install-share-extension takes a device folder and the bundle identifier of the host app' \
  com.example.schemeonly com.example.grouponly
refused 2 'install-share-extension takes a device folder and the bundle identifier of the host app' --name Notes
refused 2 "install-share-extension takes the bundle identifier of the host app, not the extension's own" "$extension"
refused 2 "install-share-extension takes the bundle identifier of the host app, not the name of its app group" "$group"

# The client app is no host app: install-share-extension refuses it with a
# cure that leaves it in place (a host app of the developer's own), and the
# cure, followed, installs the extension while the client app stays as it was.
phone=$work/client-phone
"$tool" create "$phone" >/dev/null
"$tool" install-client-app "$phone" >/dev/null
run "$tool" install-share-extension "$phone" com.quorvane.fieldhand
if [ "$status" != 1 ] || ! grep -qF "lanternway-device: cannot install the share extension $extension for \
com.quorvane.fieldhand: it is the client app" "$work/err" ||
   grep -qF "install-app $phone com.quorvane.fieldhand" "$work/err" ||
   "$tool" apps "$phone" | grep -qF "$extension"; then
  complain "install-share-extension with the client app as host: exit $status"
fi
cure=$(grep -oE 'lanternway-device install-app .*, then lanternway-device install-share-extension .*' "$work/err" | sed -e 's/<host app bundle id>/com.example.host/g' -e 's/^lanternway-device //' \
  -e 's/, then lanternway-device /\n/') || true
[ -n "$cure" ] || complain "install-share-extension with the client app as host printed no cure"
while IFS= read -r step; do
  [ -n "$step" ] || continue
  # shellcheck disable=SC2086
  "$tool" $step >/dev/null 2>&1 || complain "the cure's step $step failed"
done <<<"$cure"
"$tool" apps "$phone" | grep -qxF "$extension (schemes: none)" || complain "the cure did not install the extension"
"$tool" apps "$phone" | grep -qxF "com.quorvane.fieldhand (schemes: lanternway:)" ||
  complain "the client app changed on the way"

# A host app installed with more than the extension needs (a scheme and an
# app group of its own, no SDK or the SDK without its scheme, a name) keeps
# all of it when the printed cure is followed: the cure adds the scheme and
# the group and changes nothing else installed.
keeps=0
# | host app | its install options | its schemes and groups after the cure |
kept() {
  local host=$1 options=$2 expected=$3 keep=$work/keep-$((++keeps)) resources=no
  "$tool" create "$keep" >/dev/null
  # shellcheck disable=SC2086
  "$tool" install-app "$keep" "$host" $options >/dev/null
  app_line() { grep -P "^app\t$host\t" "$keep/device.state" | cut -f4,5; }  # its schemes and groups
  local bundle=$keep/Containers/Bundle/$host.app
  [ -e "$bundle/LanternwayResources.bundle" ] && resources=yes
  local name
  name=$(cat "$bundle/Info.plist")
  run "$tool" install-share-extension "$keep" "$host"
  local cure
  cure=$(grep -oE 'lanternway-device install-app [^,]*' "$work/err" | sed 's/^lanternway-device //') || true
  [ "$status" = 1 ] && [ -n "$cure" ] || { complain "install-share-extension $host printed no cure"; return; }
  eval "\"\$tool\" $cure" >/dev/null 2>&1 || complain "the cure $cure failed"
  run "$tool" install-share-extension "$keep" "$host"
  [ "$status" = 0 ] || complain "install-share-extension $host after its cure $cure: exit $status"
  local now=no
  [ -e "$bundle/LanternwayResources.bundle" ] && now=yes
  [ "$(app_line)" = "$expected" ] && [ "$now" = "$resources" ] && [ "$(cat "$bundle/Info.plist")" = "$name" ] ||
    complain "the cure $cure changed $host: $(app_line) (expected $expected), resources $now (were $resources)"
}
kept com.example.keeps "--scheme notes" "$(printf 'lwcom.example.keeps,notes,veskmobileinhouse\t%s' "$group")"
kept com.example.plainkeeps "--name Plain --without-sdk --scheme plainapp --app-group group.com.example.shared" \
  "$(printf 'plainapp,veskmobileinhouse\tgroup.com.example.shared,%s' "$group")"
kept com.example.quietkeeps "--without-scheme --app-group $group --name Quiet" \
  "$(printf 'veskmobileinhouse\t%s' "$group")"

# The cure, followed: the host app with both, then the extension.
"$tool" install-app "$device" com.example.notes --name Notes $cure_options >/dev/null
run "$tool" install-share-extension "$device" com.example.notes
[ "$status" = 0 ] && grep -qxF "lanternway-device: installed the share extension $extension of com.example.notes (app \
group $group); run handvelle $device to serve a share" "$work/out" ||
  complain "install-share-extension for a host app with the scheme and the group: exit $status"
"$tool" apps "$device" >"$work/out"
grep -qxF "$extension (schemes: none)" "$work/out" || complain "the device does not list the extension's app"
"$tool" --help | grep -qF 'install-share-extension <device folder> <host app bundle id>' ||
  { echo "device-share-extension: --help does not name install-share-extension" >&2; failures=$((failures + 1)); }

# Installed, with no share waiting: handvelle says what to do.
run "$handvelle" "$device" 0
[ "$status" = 1 ] && grep -qxF "handvelle: no share request came within 0 s" "$work/err" &&
  grep -qF "handvelle: share a file with $extension from a share sheet on the device" "$work/err" ||
  complain "handvelle with no share waiting: exit $status"

# A share reaches the host app only while the device still lets it: each
# change after the install that would lose it (the host app installed again
# without the scheme or the group, another app that the scheme opens, the
# extension's app installed again outside the group) is refused by
# install-share-extension or by handvelle before it waits, each with its cure.
drifted() {  # <what> <what stderr says> <command that changes the device>...
  local what=$1 said=$2
  shift 2
  local d=$work/drift-$((++drift))
  "$tool" create "$d" >/dev/null
  "$tool" install-app "$d" com.example.notes $cure_options >/dev/null
  "$tool" install-share-extension "$d" com.example.notes >/dev/null
  "$@" "${d}" >/dev/null 2>&1
  run "$handvelle" "$d" 0
  [ "$status" = 1 ] && grep -qF -- "${said//DEVICE/$d}" "$work/err" && ! grep -qF "no share request came" "$work/err" ||
    complain "handvelle after $what: exit $status (expected 1 and: ${said//DEVICE/$d})"
}
drift=0
without_group() { "$tool" install-app "$1" com.example.notes --scheme veskmobileinhouse; }
without_scheme() { "$tool" install-app "$1" com.example.notes --app-group "$group"; }
another_first() { "$tool" install-app "$1" com.example.aardvark $cure_options; }
extension_outside() { "$tool" install-app "$1" "$extension" --without-sdk; }
# | what changed | what handvelle says |
drifted "the host app installed again without the group" "handvelle: install the host app with lanternway-device \
install-app DEVICE com.example.notes $cure_options, then install the share extension again" without_group
drifted "the host app installed again without the scheme" "com.example.notes does not answer the scheme \
\"veskmobileinhouse\", by which the share extension opens it" without_scheme
drifted "another app installed with the scheme" "the scheme \"veskmobileinhouse\" opens com.example.aardvark, not \
com.example.notes" another_first
drifted "the extension's app installed again outside the group" "handvelle: install it again with lanternway-device \
install-share-extension DEVICE com.example.notes" extension_outside
# install-share-extension refuses a host app while the scheme opens another.
"$tool" install-app "$device" com.example.aardvark $cure_options >/dev/null
run "$tool" install-share-extension "$device" com.example.notes
[ "$status" = 1 ] && grep -qF "the scheme \"veskmobileinhouse\" opens com.example.aardvark, not com.example.notes" \
  "$work/err" && grep -qF "install com.example.aardvark again without the scheme veskmobileinhouse" "$work/err" ||
  complain "install-share-extension while the scheme opens another app: exit $status"

[ "$failures" = 0 ] || exit 1
echo "device-share-extension: handvelle names its install command, install-share-extension refuses what it cannot" \
  "serve with the cure and installs the extension for its host app"
