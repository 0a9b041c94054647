#!/usr/bin/env bash
# lanternway-client-app as it runs on a device, with the real programs.
#
#   client-app-running.sh second-client <lanternway-device> <lanternway-client-app>
#     A second client app on the device refuses to start (exit 1, naming the
#     running one) and leaves the running one's mark, whatever the mark's text
#     says meanwhile; a mark nobody holds is taken over, also when the client
#     app was killed or the mark names a live process; a pipe or a link at
#     the mark's name hangs nothing and is set aside, and so is a link at its
#     gate; a client app waiting for a gate another process holds ends at
#     SIGTERM.
#   client-app-running.sh no-scheme <lanternway-device> <lanternway-client-app> <secure-note-app>
#     An app of the SDK installed without its scheme (--without-scheme) is
#     launched with a warning, and its SDK's Error line says no app answers
#     the scheme, as the troubleshooting row describes.
#   client-app-running.sh notes <lanternway-device> <lanternway-client-app>
#     Apps the clipboard-share and open-in lines name that are not installed,
#     and a tunnel gateway file that does not exist, are said at start.
#   client-app-running.sh restart <lanternway-device> <lanternway-client-app> <secure-note-app>
#     A secure note written before the client app restarts reads after it:
#     the restarted client app hands the app the keys it handed it before.
#   client-app-running.sh policy-change <lanternway-device> <lanternway-client-app> <secure-note-app>
#     A policy file changed while the client app was down reaches an app that
#     checked in before: after a restart the app reads the new message,
#     configuration, open-in list, clipboard and log level, and its delegate
#     hears the change; a restart with the same file changes nothing the app
#     hears; lines taken out lift what they set, and set again reach it.
#   client-app-running.sh identity <lanternway-device> <lanternway-client-app>
#     An app other than the client app installed under the client app's
#     identifier (as an install-app of that identifier left it: the SDK's
#     scheme, another scheme and a group, the SDK's resources) is refused at
#     start (exit 1) with the cure, and nothing says it runs; installed again
#     with install-client-app, the client app runs.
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
# What the app said: the delegate calls it heard in a fixed order (the
# SDK's order of policy types is its own), then its getters' line.
sort_heard() {
  local order='authStateChangedTo|configChangedTo|openInPolicyChangedTo|pasteboardPolicyChangedTo|logLevelChangedTo'
  local kind
  for kind in ${order//|/ }; do grep "^secure-note: heard lanternway:$kind" "$1" || true; done
  grep -v '^secure-note: heard ' "$1" || true
}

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
  # Nor is a link at the gate followed, by the client app or by launch's
  # look at it: it is set aside, and nothing is made where it points.
  gate=$mark.lock
  rm -f "$gate"
  ln -s "$work/gate-target" "$gate"
  start_client beside-gate-link
  [ ! -e "$work/gate-target" ] || fail "the client app made a file where a link at the gate points"
  [ -f "$gate" ] && [ ! -L "$gate" ] || fail "the link at the gate was not set aside"
  rm -f "$gate"
  ln -s "$work/gate-target" "$gate"
  "$tool" launch "$device" com.example.probe true >"$work/launch-gate-link.log" 2>&1 ||
    fail "launch with a link at the gate failed"
  [ ! -e "$work/gate-target" ] || fail "launch made a file where a link at the gate points"
  stop_client "$started"
  # A client app that waits for a gate another process holds ends at
  # SIGTERM (bounded: a hang is a failure).
  rm -f "$gate"
  # The holder is the process that keeps the lock's descriptor: ending it
  # frees the gate.
  bash -c 'exec 9>"$1" && flock 9 && exec sleep infinity' _ "$gate" &
  holder=$!
  pids+=("$holder")
  "$client" "$device" "$work/policy.txt" >"$work/waits.log" 2>&1 &
  waiting=$!
  pids+=("$waiting")
  for _ in $(seq 1 600); do
    grep -qE "^[0-9]+: -> FLOCK +ADVISORY +WRITE +$waiting " /proc/locks && break
    kill -0 "$waiting" 2>/dev/null || fail "the client app ended before it waited for the gate"
    sleep 0.1
  done
  grep -qE "^[0-9]+: -> FLOCK +ADVISORY +WRITE +$waiting " /proc/locks || fail "the client app did not wait for the gate"
  kill -TERM "$waiting"
  for _ in $(seq 1 600); do
    state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$waiting/stat" 2>/dev/null || echo gone)
    [ "$state" = Z ] || [ "$state" = gone ] && break
    sleep 0.1
  done
  [ "$state" = Z ] || [ "$state" = gone ] || fail "the client app waiting for the gate did not end at SIGTERM"
  status=0
  wait "$waiting" || status=$?
  [ "$status" = 143 ] || fail "the client app waiting for the gate ended with $status, not by SIGTERM (143)"
  kill -TERM "$holder"
  wait "$holder" 2>/dev/null || true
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
  launch_with 'auth-message = Welcome to Acme\napp-config.noteTitle = Groceries\nopen-in = com.acme.a\nclipboard = allowed\nlog-level = Debug\n' first
  grep -qx 'secure-note: authMessage=Welcome to Acme | config={noteTitle=Groceries} | openInPolicy=2 | openInWhitelist=com.acme.a | pasteboardPolicy=1 | logLevel=5' \
    "$work/first.said" || fail "the first launch did not read the policy file"
  # Each line changed, the clipboard line taken out (blocked again).
  changed='auth-message = Hello again\napp-config.noteTitle = Errands\nopen-in = com.acme.b\nlog-level = Info\n'
  launch_with "$changed" changed
  cat >"$work/expected" <<SAID
secure-note: heard lanternway:authStateChangedTo:withMessage: 1 Hello again
secure-note: heard lanternway:configChangedTo: {noteTitle=Errands}
secure-note: heard lanternway:openInPolicyChangedTo:whitelist: 2 com.acme.b
secure-note: heard lanternway:pasteboardPolicyChangedTo: 0
secure-note: heard lanternway:logLevelChangedTo: 3
secure-note: authMessage=Hello again | config={noteTitle=Errands} | openInPolicy=2 | openInWhitelist=com.acme.b | pasteboardPolicy=0 | logLevel=3
SAID
  diff "$work/expected" <(sort_heard "$work/changed.said") >&2 || fail "the changed policy file did not reach the app"
  launch_with "$changed" unchanged
  # Only the log level is heard again: each launch starts at Status and
  # takes the level with its check-in.
  cat >"$work/expected" <<SAID
secure-note: heard lanternway:logLevelChangedTo: 3
secure-note: authMessage=Hello again | config={noteTitle=Errands} | openInPolicy=2 | openInWhitelist=com.acme.b | pasteboardPolicy=0 | logLevel=3
SAID
  diff "$work/expected" "$work/unchanged.said" >&2 || fail "the same policy file was delivered as a change"
  # Every line taken out lifts what it set: no message, no configuration,
  # open-in to any app, the SDK's own log level (Status, which the launch
  # starts at: no change to hear).
  launch_with '# nothing set\n' lifted
  cat >"$work/expected" <<SAID
secure-note: heard lanternway:authStateChangedTo:withMessage: 1 ${no_message-}
secure-note: heard lanternway:configChangedTo: {}
secure-note: heard lanternway:openInPolicyChangedTo:whitelist: 1 none
secure-note: authMessage= | config={} | openInPolicy=1 | openInWhitelist=none | pasteboardPolicy=0 | logLevel=2
SAID
  diff "$work/expected" <(sort_heard "$work/lifted.said") >&2 || fail "the lines taken out did not lift what they set"
  # And back: the clipboard line and an open-in list set again reach the app.
  launch_with 'clipboard = allowed\nopen-in = com.acme.a\n' again
  cat >"$work/expected" <<SAID
secure-note: heard lanternway:openInPolicyChangedTo:whitelist: 2 com.acme.a
secure-note: heard lanternway:pasteboardPolicyChangedTo: 1
secure-note: authMessage= | config={} | openInPolicy=2 | openInWhitelist=com.acme.a | pasteboardPolicy=1 | logLevel=2
SAID
  diff "$work/expected" <(sort_heard "$work/again.said") >&2 || fail "the lines set again did not reach the app"
  ;;
no-scheme)
  # The troubleshooting row "installed without its scheme": an app of the
  # SDK installed with its resource bundle but not its scheme is launched
  # with a warning, and its SDK says at its check-in that no app answers
  # its scheme (the app never becomes ready: it is stopped then).
  app=com.example.securenote
  "$tool" install-app "$device" "$app" --without-scheme >"$work/install.log" 2>&1 || fail "--without-scheme was refused"
  grep -qx "lanternway-device: installed $app (with the SDK but not its scheme; schemes: none)" "$work/install.log" ||
    fail "install-app did not say what it installed"
  [ -d "$device/Containers/Bundle/$app.app/LanternwayResources.bundle" ] || fail "the app lacks its resource bundle"
  start_client no-scheme
  "$tool" launch "$device" "$app" "$note_app" read >"$work/app.log" 2>&1 &
  launched=$!
  pids+=("$launched")
  await_line "$launched" "$work/app.log" "^\[Lanternway:Error\] No app on the device answers the URL scheme \"lw$app\"" \
    600 "the app without its scheme"
  grep -qF "lanternway-device: warning: $app: the app carries LanternwayResources.bundle but does not answer the scheme \"lw$app\"" \
    "$work/app.log" || fail "launch did not warn of the missing scheme"
  ! grep -q 'LanternwayResources.bundle was not found' "$work/app.log" || fail "the app ended on its resource bundle"
  kill -TERM "$launched"
  wait "$launched" 2>/dev/null || true
  stop_client "$started"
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
lanternway-client-app: warning: the tunnel gateway file $work/run/gateway.txt does not exist: nothing is tunnelled until the gateway writes it
SAID
  diff "$work/expected" "$work/said" >&2 || fail "the client app did not say at start what the policy file names that is not there"
  ;;
identity)
  client_id=com.quorvane.fieldhand
  state=$device/device.state
  grep -qP "^app\t$client_id\t1\tlanternway\t" "$state" || fail "the device's record of the client app reads otherwise"
  # Each row: what stands under the client app's identifier instead of it.
  for row in "schemes" "resources"; do
    "$tool" install-client-app "$device" >/dev/null
    if [ "$row" = schemes ]; then
      sed -i -E "s/^(app\t$client_id\t1\t)lanternway\t.*/\1lw$client_id,veskmobileinhouse\tgroup.com.quarniset.vesk/" \
        "$state"
    else
      mkdir -p "$device/Containers/Bundle/$client_id.app/LanternwayResources.bundle"
    fi
    # It ends at start (bounded: one that says it runs is ended and fails).
    "$client" "$device" "$work/policy.txt" >"$work/identity-$row.log" 2>&1 &
    started=$!
    pids+=("$started")
    for _ in $(seq 1 600); do
      kill -0 "$started" 2>/dev/null || break
      grep -q 'is running$' "$work/identity-$row.log" && break
      sleep 0.1
    done
    kill -TERM "$started" 2>/dev/null || true
    set +e
    wait "$started"
    status=$?
    set -e
    [ "$status" = 1 ] || fail "$row: a client app not installed as the client app ended with status $status"
    grep -qF "lanternway-client-app: what is installed as $client_id is not the client app" "$work/identity-$row.log" &&
      grep -qF "lanternway-device install-client-app $device" "$work/identity-$row.log" ||
      fail "$row: the refusal did not say why and what to do"
    ! grep -q 'is running$' "$work/identity-$row.log" || fail "$row: the wrong app said it runs"
  done
  "$tool" install-client-app "$device" >/dev/null
  start_client cured
  stop_client "$started"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "client-app-running ($mode): passed"
