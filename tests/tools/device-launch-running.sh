#!/usr/bin/env bash
# lanternway-device launch runs an app once at a time on a device: a second
# launch of an app that runs is refused (exit 1) with its reason and runs
# nothing, while another app launches; once the first run has ended, however
# it ended (its own exit, SIGTERM, SIGKILL), the app launches again.
#
#   device-launch-running.sh <lanternway-device> <secure-note-app>
#
# The guard is the app's the program runs as: a program launched as another
# app than its own is refused its start (exit 1, saying why), so it never
# runs beside a run of its own app.
#
# Waits are bounded (a hang is a failure), never a timer the test relies on.
set -euo pipefail
source "$(dirname "$0")/await-line.sh"
tool=$1 note_app=$2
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
# Whatever is put at the name of the app's run lock (whoever can write the
# device's run folder can) is never followed nor waited on: a link, a folder
# or a pipe there refuses the launch with the remedy (exit 1) and runs
# nothing; once it is removed the app launches.
lock=$device/run/app-$app.lock
remedy="lanternway-device: cannot launch: cannot mark $app as running: $lock is not a regular file (something\
 else was put at the name of the app's run lock); remove it, then launch again"
for planted in link-to-nothing link-to-file folder pipe; do
  rm -rf "$lock" "$work/target"
  case $planted in
  link-to-nothing) ln -s "$work/target" "$lock" ;;
  link-to-file) echo kept >"$work/target"; ln -s "$work/target" "$lock" ;;
  folder) mkdir "$lock" ;;
  pipe) mkfifo "$lock" ;;
  esac
  launch_ran "$app"
  [ "$status" = 1 ] || fail "a launch with a $planted at the run lock ended with $status, not 1"
  [ ! -s "$work/second.log" ] || fail "a launch with a $planted at the run lock ran the program"
  [ "$(cat "$work/second-err.log")" = "$remedy" ] || fail "a launch with a $planted at the run lock did not say the remedy"
  case $planted in
  link-to-nothing) [ ! -e "$work/target" ] || fail "the launch made a file where a link at the run lock points" ;;
  link-to-file) [ "$(cat "$work/target")" = kept ] || fail "the launch changed the file a link at the run lock points to" ;;
  esac
  rm -rf "$lock"
  launch_ran "$app"
  [ "$status" = 0 ] && grep -qx ran "$work/second.log" || fail "once the $planted was removed the app did not launch"
done

# An identifier as long as the device takes gets its run lock too.
long=com.example.$(printf 'x%.0s' $(seq 1 221))
"$tool" install-app "$device" "$long" --without-sdk >/dev/null || fail "an identifier of 233 bytes was not installed"
launch_ran "$long"
[ "$status" = 0 ] && grep -qx ran "$work/second.log" || fail "an app of 233 bytes did not launch (exit $status)"

# The program's own app is com.example.securenote: launched as another app
# it is refused its start, with the reason, whether its own app runs or not.
"$tool" install-app "$device" com.example.securenote >/dev/null
start_held_as() {  # <bundle id>
  "$tool" launch "$device" "$1" "$work/runs" >"$work/held.log" 2>&1 &
  held=$!
  await_line "$held" "$work/held.log" "^running $held\$" 300 "the launch of $1"
}
for running in none com.example.securenote; do
  [ "$running" = none ] || start_held_as "$running"
  status=0
  timeout 120 "$tool" launch "$device" com.example.other "$note_app" read >"$work/as-other.log" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "a program launched as another app ended with $status, not 1 (beside $running)"
  grep -qx "secure-note: cannot start as com.example.securenote: the program was launched as the app\
 com.example.other and starts as the app com.example.securenote: a program runs as the app it is launched as" \
    "$work/as-other.log" || fail "a program launched as another app did not say why (beside $running)"
  if [ -n "$held" ]; then kill -KILL "$held"; wait "$held" 2>/dev/null || true; held=; fi
done
# The guard binds the program launch runs, not every process it starts: a
# program launched as com.example.other that starts another app's program
# in a process of its own (as a share extension runs beside its host app)
# lets that app start as its own.
printf '#!/usr/bin/env bash\n"%s" "$1" read; echo "second app ended"\n' "$note_app" >"$work/starts-another"
chmod +x "$work/starts-another"
status=0
timeout 120 "$tool" launch "$device" com.example.other "$work/starts-another" >"$work/another.log" 2>&1 || status=$?
[ "$status" = 0 ] && grep -qx "second app ended" "$work/another.log" ||
  fail "a program launched as an app did not run to its end (exit $status)"
! grep -q "secure-note: cannot start as" "$work/another.log" ||
  fail "an app started by a launched program of another app was refused its start"
echo "device-launch-running: passed"
