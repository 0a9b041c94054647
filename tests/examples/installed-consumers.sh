#!/usr/bin/env bash
# Installs a built tree to a temporary prefix and uses it as a developer
# does, from the installed files only: builds the smallest host app against
# it with its CMake package and with pkg-config, and a document-provider
# extension's reader of an access-control record and a host app that hands
# a secure file to another managed app with pkg-config (only the package's
# own folder on PKG_CONFIG_LIBDIR); then makes a device with the installed
# lanternway-device, checks the host app's start errors (a mistyped device
# path, a launch under another app's identifier), runs the installed client
# app with a policy file, and launches the CMake build of the host app until
# it becomes ready (the pkg-config build is only started, to show it finds
# its libraries: a second launch would cost seconds and prove nothing more),
# and the document exchange app, which wraps its keystore, reads back a
# wrapped document it lays out itself and archives collections into secure
# files. A record written by Python (plistlib, hmac) is what the extension
# reads. Last, the share extension as docs/INTEGRATING.md sets it up: the
# sharing app installed with its scheme and app group, handvelle installed
# for it, and the installed handvelle serving the file the app shares from
# its share sheet, which reaches the app through the group.
#
#   installed-consumers.sh <build tree> <source tree> <C++ compiler> [compiler launcher] [sanitizer flags]
#
# In a sanitizer tree the installed libraries need the consumers built with
# the same sanitizer flags.
set -euo pipefail
build=$1 source=$2 cxx=$3 launcher=${4:-} sanitize=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/lw-installed.XXXXXX")
client_pid=
handvelle_pid=
finish() {
  if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; wait "$client_pid" 2>/dev/null || true; fi
  if [ -n "$handvelle_pid" ]; then kill -TERM "$handvelle_pid" 2>/dev/null || true; wait "$handvelle_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "installed-consumers: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; } >&2; done
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed"
for file in include/lanternway/LanternwaySDK.h lib/cmake/Lanternway/LanternwayConfig.cmake \
            lib/pkgconfig/lanternway.pc bin/lanternway-device bin/lanternway-client-app; do
  [ -e "$prefix/$file" ] || fail "the package lacks $file"
done

# The two builds of the host app and the extension's reader at once.
read -r -a flags <<<"$sanitize"
read -r -a compiler <<<"$launcher $cxx"
# pkg-config sees only the SDK's own folder: the package needs no other
# package's .pc file (OpenSSL's and protobuf's stay private to its libraries).
unset PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
pkg-config --cflags --libs lanternway >"$work/pkg-config-flags.log" 2>&1 ||
  fail "pkg-config cannot use lanternway.pc with only the SDK's folder on PKG_CONFIG_LIBDIR"
(cmake -S "$source/examples/smallest-app" -B "$work/cmake-app" -G Ninja \
   -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} \
   -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" &&
 cmake --build "$work/cmake-app") >"$work/cmake-app.log" 2>&1 &
cmake_build=$!
# shellcheck disable=SC2046
("${compiler[@]}" "${flags[@]}" "$source/examples/sharing-app/main.cpp" -o "$work/sharing-app" \
   $(pkg-config --cflags --libs lanternway)) >"$work/sharing-app-build.log" 2>&1 &
sharing_build=$!
# shellcheck disable=SC2046
("${compiler[@]}" "${flags[@]}" "$source/examples/smallest-app/main.cpp" -o "$work/pkg-app" \
   $(pkg-config --cflags --libs lanternway) &&
 "${compiler[@]}" "${flags[@]}" "$source/tests/examples/consumers/AccessControlReader.cpp" \
   -o "$work/access-control-reader" $(pkg-config --cflags --libs lanternway) &&
 "${compiler[@]}" "${flags[@]}" "$source/tests/examples/consumers/DocumentExchangeApp.cpp" \
   -o "$work/document-exchange-app" $(pkg-config --cflags --libs lanternway)) >"$work/pkg-config.log" 2>&1 ||
  fail "the pkg-config builds failed"
wait "$cmake_build" || fail "the CMake package build failed"

# The extension reads a record another program wrote.
python3 - "$work/record.plist" "the administrator's id" <<'PY' || fail "Python could not write the record"
import base64, hashlib, hmac, plistlib, sys, time
expiry = float(int(time.time()) + 600)
nonce, algorithm, version = "nonce-42", "hmac-sha256", "v1"
key = hashlib.sha256(sys.argv[2].encode()).digest()
text = ("%d" % expiry) + nonce + algorithm + version
digest = base64.b64encode(hmac.new(key, text.encode(), hashlib.sha256).digest()).decode()
record = {"kLWValidUntilKey": expiry, "kLWNonceTokenKey": nonce, "kLWVersionInfoKey": version,
          "kLWCryptoAlgorithmKey": algorithm, "kLWHashKey": digest}
open(sys.argv[1], "wb").write(plistlib.dumps(record, fmt=plistlib.FMT_BINARY))
PY
"$work/access-control-reader" "$work/record.plist" "the administrator's id" >"$work/reader.log" 2>&1 ||
  fail "the extension did not read the record as valid with its hash"

# A device made by the installed tool, with the installed client app.
device=$work/device
tool=$prefix/bin/lanternway-device
app=com.example.smallest
exchange_app=com.example.documents
{ "$tool" create "$device" && "$tool" install-app "$device" com.example.other --name Other --without-sdk &&
  "$tool" install-app "$device" "$exchange_app" --name Documents &&
  "$tool" install-client-app "$device"; } >"$work/device.log" 2>&1 || fail "lanternway-device could not make the device"

# The host app's own start, before it is installed: a mistyped device path
# makes nothing, and a launch under another app's identifier ends in the
# app's start error; each ends with status 1 and a line saying the cure.
status=0
"$work/cmake-app/smallest-app" "$work/phnoe" >"$work/mistyped-run.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a mistyped device path ended with status $status"
grep -q "^smallest-app: cannot open the device $work/phnoe: IOError: no device in this folder: " \
  "$work/mistyped-run.log" && grep -q "lanternway-device create $work/phnoe" "$work/mistyped-run.log" ||
  fail "a mistyped device path did not say why and what to do"
[ ! -e "$work/phnoe" ] || fail "the app made a device at a mistyped path"
# A file given for the device folder is said to be one, with no command to
# make a device on it.
status=0
"$work/cmake-app/smallest-app" "$work/record.plist" >"$work/file-run.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a file for the device folder ended with status $status"
grep -q "^smallest-app: cannot open the device $work/record.plist: IOError: a device is a folder, and this is a file: " \
  "$work/file-run.log" && grep -q "^smallest-app: give the folder of a device" "$work/file-run.log" &&
  ! grep -q "lanternway-device create $work/record.plist" "$work/file-run.log" ||
  fail "a file for the device folder did not say what it is"
status=0
"$tool" launch "$device" com.example.other "$work/cmake-app/smallest-app" >"$work/other-id-run.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a launch under another bundle id ended with status $status"
grep -q "^smallest-app: cannot start as $app: app $app is not installed on the device$" "$work/other-id-run.log" &&
  grep -q "lanternway-device install-app $device $app" "$work/other-id-run.log" ||
  fail "a launch under another bundle id did not say why and what to do"
"$tool" install-app "$device" "$app" --name Smallest >>"$work/device.log" 2>&1 || fail "lanternway-device could not install the app"
# Installed, but launched under another app's identifier: the cure is the
# launch under its own, with no install step (it is installed).
status=0
"$tool" launch "$device" com.example.other "$work/cmake-app/smallest-app" >"$work/other-id-run.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "an installed app launched under another bundle id ended with status $status"
grep -q "^smallest-app: cannot start as $app: the program was launched as the app com.example.other" \
  "$work/other-id-run.log" && grep -q "lanternway-device launch $device $app " "$work/other-id-run.log" &&
  ! grep -q "install-app" "$work/other-id-run.log" ||
  fail "an installed app launched under another bundle id did not say only what to do"
# The app configuration lets the apps export their secure-file keys.
printf 'auth-message = Welcome\napp-config.serverURL = https://installed.example\napp-config.QV_LW_DOCUMENT_EXTENSION_DLP = Tollen\n' \
  >"$work/policy.txt"
"$prefix/bin/lanternway-client-app" "$device" "$work/policy.txt" >"$work/client.log" 2>&1 &
client_pid=$!
# The client app marks the device once it runs (bounded: a hang is a failure).
for _ in $(seq 1 300); do
  [ -s "$device/run/client-app.pid" ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the client app ended at start"
  sleep 0.1
done
[ -s "$device/run/client-app.pid" ] || fail "the client app did not start"

"$tool" launch "$device" "$app" "$work/cmake-app/smallest-app" >"$work/app-run.log" 2>&1 ||
  fail "the host app did not become ready"
grep -q '^smallest-app: ready; authState=1 serverURL=https://installed.example$' "$work/app-run.log" ||
  fail "the host app did not read the client app's policy"
! grep -q 'lanternway-device: warning' "$work/app-run.log" || fail "launch warned with the client app running"
"$tool" launch "$device" "$exchange_app" "$work/document-exchange-app" >"$work/exchange-run.log" 2>&1 ||
  fail "the document exchange app failed"
grep -q '^document-exchange-app: exported 3 keys, wrapped keystore of [0-9]* bytes, read "minutes of the managed meeting" as "Meeting memo"$' \
  "$work/exchange-run.log" || fail "the document exchange app did not read its wrapped document"
grep -q '^document-exchange-app: kept 2 settings and 2 recent documents in secure files$' "$work/exchange-run.log" ||
  fail "the document exchange app did not keep its settings in secure files"
# The share extension, as INTEGRATING sets it up. Before it is installed
# handvelle names the command that installs it.
wait "$sharing_build" || fail "the sharing app did not build with only LanternwaySDK.h"
extension=com.quarniset.vesk.Handvelle
sharing_app=com.example.sharing
status=0
"$prefix/bin/handvelle" "$device" 0 >"$work/handvelle-missing.log" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qF "lanternway-device install-share-extension $device <host app bundle id>" \
  "$work/handvelle-missing.log" || fail "handvelle without its installation did not name the command that installs it"
{ "$tool" install-app "$device" "$sharing_app" --name Sharing --scheme veskmobileinhouse \
    --app-group group.com.quarniset.vesk && "$tool" install-share-extension "$device" "$sharing_app"; } \
  >>"$work/device.log" 2>&1 || fail "lanternway-device could not install the share extension"
"$prefix/bin/handvelle" "$device" 120 >"$work/handvelle.log" 2>&1 &
handvelle_pid=$!
"$tool" launch "$device" "$sharing_app" "$work/sharing-app" >"$work/sharing-run.log" 2>&1 ||
  fail "the sharing app did not share its file or hear what arrived"
status=0
wait "$handvelle_pid" || status=$?
handvelle_pid=
[ "$status" -eq 0 ] || fail "handvelle ended with status $status"
grep -qxF "sharing-app: opened by veskmobileinhouse:// from $extension" "$work/sharing-run.log" ||
  fail "the share extension did not open the sharing app"
arrived=$(sed -n 's/^sharing-app: arrived \(.*\) | text=Site visit: two doors to repaint$/\1/p' "$work/sharing-run.log")
[ -n "$arrived" ] && [ "$(dirname "$arrived")" -ef "$device/Containers/Shared/group.com.quarniset.vesk" ] &&
  [[ "$(basename "$arrived")" == mobile_for_vesk_file_*.txt ]] ||
  fail "the shared report did not arrive in the app group's container"
# The pkg-config build starts without LD_LIBRARY_PATH: it answers its usage.
status=0
"$work/pkg-app" >"$work/pkg-app-run.log" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q '^usage: ' "$work/pkg-app-run.log" || fail "the pkg-config build did not start"
echo "installed-consumers: both builds start, the start errors say their cure, the host app became ready," \
  "the extension read the record, the document exchange app read its wrapped document and its archived settings," \
  "the sharing app's file reached it through handvelle"
