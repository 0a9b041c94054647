#!/usr/bin/env bash
# lanternway-client-app as it runs on a device, with the real programs.
#
#   client-app-running.sh second-client <lanternway-device> <lanternway-client-app>
#     A second client app on the device refuses to start (exit 1, naming the
#     running one) and leaves the running one's mark, whatever the mark's text
#     says meanwhile; a mark nobody holds is taken over, also when the client
#     app was killed or the mark names a live process; a pipe or a link at
#     the mark's name hangs nothing and is set aside.
#   client-app-running.sh notes <lanternway-device> <lanternway-client-app>
#     Apps the clipboard-share and open-in lines name that are not installed,
#     and a tunnel gateway file that does not exist, are said at start.
#   client-app-running.sh restart <lanternway-device> <lanternway-client-app> <secure-note-app>
#     A secure note written before the client app restarts reads after it:
#     the restarted client app hands the app the keys it handed it before.
#   client-app-running.sh policy-change <lanternway-device> <lanternway-client-app> <secure-note-app>
#     A policy file changed while the client app was down reaches an app that
#     checked in before: after a restart the app reads the new message,
#     configuration and open-in list, and its delegate hears the change; a
#     restart with the same file changes nothing the app hears.
#
# Waits are bounded (a hang is a failure), never a timer the test relies on.
set -euo pipefail
source "$(dirname "$0")/await-line.sh"
mode=$1 tool=$2 client=$3 note_app=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-client-running.XXXXXX")
pids=()
finish() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "client-app-running ($mode): $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; } >&2; done
  exit 1
}

device=$work/phone
mark=$device/run/client-app.pid
"$tool" create "$device" >/dev/null
"$tool" install-client-app "$device" >/dev/null
printf 'auth-message = Welcome\n' >"$work/policy.txt"

# Starts a client app logging to $work/<name>.log; sets $started to its pid
# once it says it runs.
start_client() {
  "$client" "$device" "$work/policy.txt" >"$work/$1.log" 2>&1 &
  started=$!
  pids+=("$started")
  await_line "$started" "$work/$1.log" 'is running$' 600 "the client app $1"
}
stop_client() {
  kill -TERM "$1"
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || fail "the client app $1 ended with $status"
}
mark_holder() { [ -f "$mark" ] && tr -d '\n' <"$mark" || echo none; }

case $mode in
second-client)
  "$tool" install-app "$device" com.example.probe >/dev/null
  start_client first
  first=$started
  [ "$(mark_holder)" = "$first" ] || fail "the mark holds $(mark_holder), not $first"
  "$tool" launch "$device" com.example.probe true >"$work/launch-running.log" 2>&1 ||
    fail "launch beside the running client app failed"
  ! grep -q 'not running' "$work/launch-running.log" || fail "launch did not see the running client app"
  # The second one refuses at once (bounded, should it run instead).
  status=0
  timeout 60 "$client" "$device" "$work/policy.txt" >"$work/second.log" 2>"$work/second-err.log" || status=$?
  [ "$status" = 1 ] || fail "the second client app ended with $status, not 1"
  [ "$(cat "$work/second-err.log")" = \
    "lanternway-client-app: another client app runs on this device (process $first); stop it first" ] ||
    fail "the second client app did not name the running one"
  [ "$(mark_holder)" = "$first" ] || fail "after the second one the mark holds $(mark_holder), not $first"
  # The mark is held for the client app's whole run, not by the number in
  # it: another text there changes nothing.
  echo "$$" >"$mark"
  status=0
  timeout 60 "$client" "$device" "$work/policy.txt" >"$work/third.log" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "a client app started beside a running one whose mark was written over"
  stop_client "$first"
  [ ! -e "$mark" ] || fail "the client app left its mark"
  # A client app that is killed leaves its mark, which the next one takes over.
  start_client killed
  kill -KILL "$started"
  wait "$started" 2>/dev/null || true
  [ -f "$mark" ] || fail "the killed client app left no mark"
  start_client after-kill
  [ "$(mark_holder)" = "$started" ] || fail "the mark of a killed client app was not taken over"
  stop_client "$started"
  # A mark left behind that names a live process that is no client app (this
  # shell) is taken over all the same.
  echo "$$" >"$mark"
  start_client live-pid
  [ "$(mark_holder)" = "$started" ] || fail "a mark naming a live process that is no client app was not taken over"
  stop_client "$started"
  # A pipe at the mark's name hangs neither the device tool's launch check
  # nor the client app, which sets it aside; a link at it is not followed.
  mkfifo "$mark"
  status=0
  timeout 60 "$tool" launch "$device" com.example.probe true >"$work/launch.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "launch with a pipe at the mark ended with $status"
  grep -q 'the client app is installed but not running' "$work/launch.log" ||
    fail "launch did not say that no client app runs"
  start_client beside-pipe
  [ -f "$mark" ] && [ "$(mark_holder)" = "$started" ] || fail "the pipe at the mark was not set aside"
  stop_client "$started"
  echo kept >"$work/target"
  ln -s "$work/target" "$mark"
  start_client beside-link
  [ "$(cat "$work/target")" = kept ] || fail "the client app wrote through a link at the mark"
  stop_client "$started"
  [ ! -e "$mark" ] || fail "the client app left its mark"
  ;;
restart)
  app=com.example.securenote
  "$tool" install-app "$device" "$app" >/dev/null
  start_client before
  "$tool" launch "$device" "$app" "$note_app" write "kept across restarts" >"$work/write.log" 2>&1 ||
    fail "the app did not write its note"
  grep -qx 'secure-note: written' "$work/write.log" || fail "the app did not say it wrote its note"
  stop_client "$started"
  start_client after
  status=0
  "$tool" launch "$device" "$app" "$note_app" read >"$work/read.log" 2>&1 || status=$?
  grep -qx 'secure-note: read kept across restarts' "$work/read.log" ||
    fail "the note written before the restart did not read after it (exit $status)"
  stop_client "$started"
  ;;
policy-change)
  app=com.example.securenote
  for other in "$app" com.acme.a com.acme.b; do "$tool" install-app "$device" "$other" >/dev/null; done
  # Launches the app with the policy file $1 under a newly started client
  # app; $2 names the launch.
  launch_with() {
    printf '%b' "$1" >"$work/policy.txt"
    start_client "client-$2"
    "$tool" launch "$device" "$app" "$note_app" policies >"$work/$2.log" 2>&1 || fail "the app's $2 launch failed"
    stop_client "$started"
    grep '^secure-note: ' "$work/$2.log" >"$work/$2.said" || true
  }
  launch_with 'auth-message = Welcome to Acme\napp-config.noteTitle = Groceries\nopen-in = com.acme.a\n' first
  grep -qx 'secure-note: authMessage=Welcome to Acme | config={noteTitle=Groceries} | openInWhitelist=com.acme.a' \
    "$work/first.said" || fail "the first launch did not read the policy file"
  changed='auth-message = Hello again\napp-config.noteTitle = Errands\nopen-in = com.acme.b\n'
  launch_with "$changed" changed
  cat >"$work/expected" <<SAID
secure-note: heard lanternway:authStateChangedTo:withMessage: 1 Hello again
secure-note: heard lanternway:configChangedTo: {noteTitle=Errands}
secure-note: heard lanternway:openInPolicyChangedTo:whitelist: com.acme.b
secure-note: authMessage=Hello again | config={noteTitle=Errands} | openInWhitelist=com.acme.b
SAID
  diff "$work/expected" "$work/changed.said" >&2 || fail "the changed policy file did not reach the app"
  launch_with "$changed" unchanged
  echo 'secure-note: authMessage=Hello again | config={noteTitle=Errands} | openInWhitelist=com.acme.b' \
    >"$work/expected"
  diff "$work/expected" "$work/unchanged.said" >&2 || fail "the same policy file was delivered as a change"
  ;;
notes)
  "$tool" install-app "$device" com.example.notes >/dev/null
  printf 'clipboard-share = com.example.notes com.example.none\nopen-in = com.example.gone com.example.notes\n%s\n' \
    'tunnel-gateway-file = run/gateway.txt' >"$work/policy.txt"
  start_client notes
  stop_client "$started"
  grep '^lanternway-client-app: ' "$work/notes.log" >"$work/said" || true
  cat >"$work/expected" <<SAID
lanternway-client-app: warning: clipboard-share names com.example.none, which is not installed on the device
lanternway-client-app: warning: open-in names com.example.gone, which is not installed on the device
lanternway-client-app: warning: the tunnel gateway file $work/run/gateway.txt does not exist: no tunnelling policy is sent until the gateway writes it
SAID
  diff "$work/expected" "$work/said" >&2 || fail "the client app did not say at start what the policy file names that is not there"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "client-app-running ($mode): passed"
