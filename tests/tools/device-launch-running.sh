#!/usr/bin/env bash
# lanternway-device launch runs an app once at a time on a device: a second
# launch of an app that runs is refused (exit 1) with its reason and runs
# nothing, while another app launches; once the first run has ended, however
# it ended (its own exit, SIGTERM, SIGKILL), the app launches again.
#
#   device-launch-running.sh <lanternway-device>
#
# Waits are bounded (a hang is a failure), never a timer the test relies on.
set -euo pipefail
source "$(dirname "$0")/await-line.sh"
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lw-device-launch.XXXXXX")
held=
finish() {
  if [ -n "$held" ]; then kill -KILL "$held" 2>/dev/null || true; wait "$held" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "device-launch-running: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; } >&2; done
  exit 1
}

device=$work/phone
app=com.example.once
"$tool" create "$device" >/dev/null
for each in "$app" com.example.other; do "$tool" install-app "$device" "$each" --without-sdk >/dev/null; done
# The app's programs: one that runs until it is stopped, one that says it ran.
printf '#!/usr/bin/env bash\necho "running $$"\nexec sleep infinity\n' >"$work/runs"
printf '#!/usr/bin/env bash\necho ran\n' >"$work/ran"
chmod +x "$work/runs" "$work/ran"

# Launches the app's program that runs until it is stopped; sets $held to
# its process (the launch becomes the program) once it says it runs.
start_held() {
  "$tool" launch "$device" "$app" "$work/runs" >"$work/held.log" 2>&1 &
  held=$!
  await_line "$held" "$work/held.log" "^running $held\$" 300 "the first launch"
}
# Launches APP's program that says it ran; its exit status in $status.
launch_ran() {
  status=0
  timeout 60 "$tool" launch "$device" "$1" "$work/ran" >"$work/second.log" 2>"$work/second-err.log" || status=$?
}

refusal="lanternway-device: cannot launch: $app already runs on this device: an app runs once at a time (two runs\
 of an app of the SDK both end unauthorized, since the client app answers both on the app's one scheme\
 \"lw$app\"); wait until it ends or stop it"

# How the first run ends | the signal that ends it (none: it ends itself)
for ending in TERM KILL exit; do
  if [ "$ending" = exit ]; then
    launch_ran "$app"
    [ "$status" = 0 ] && grep -qx ran "$work/second.log" || fail "a launch of the app did not run (exit $status)"
  else
    start_held
    launch_ran "$app"
    [ "$status" = 1 ] || fail "a second launch of a running app ended with $status, not 1"
    [ ! -s "$work/second.log" ] || fail "a refused launch ran the program"
    [ "$(cat "$work/second-err.log")" = "$refusal" ] || fail "a refused launch did not say why"
    launch_ran com.example.other
    [ "$status" = 0 ] || fail "another app did not launch while the first ran (exit $status)"
    kill -"$ending" "$held"
    wait "$held" 2>/dev/null || true
    held=
  fi
  # The run has ended: the app launches again.
  launch_ran "$app"
  [ "$status" = 0 ] && grep -qx ran "$work/second.log" ||
    fail "after a run ended by $ending the app did not launch (exit $status)"
done
echo "device-launch-running: passed"
