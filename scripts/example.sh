#!/usr/bin/env bash
# Runs the example once: the example host app ("Example Notes", written
# against the SDK's public interface) and the client app, as two app
# processes on a fresh device below the build folder. The host app launches
# for the first time, checks in, becomes ready, gets its policies, reads them
# back, resigns and becomes active again and goes to the background; then it
# launches again (not ready, its getters refuse) until its new check-in.
#
# It prints each step as the apps' callbacks report it, then the SDK's own
# log lines of each launch, and ends non-zero when a step did not happen or
# the host app saw other policy values than the client app sent.
#
# LW_JOBS limits the build's parallelism; LW_EXAMPLE_BUILD_DIR names the
# build folder (default build-example/); LW_EXAMPLE_WAIT the seconds each
# launch waits for the SDK to become ready (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=${LW_EXAMPLE_BUILD_DIR:-build-example}
jobs=${LW_JOBS:-$(nproc)}
wait_seconds=${LW_EXAMPLE_WAIT:-60}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target example-device example-host-app example-client-app

programs="$build/examples"
run="$build/example-run"
rm -rf "$run"
mkdir -p "$run"
steps="$run/steps.log"
: >"$steps"

failures=0
fail() {
  echo "example: step failed: $*" >&2
  failures=$((failures + 1))
}

"$programs/example-device" "$run/device" | tee -a "$steps"

# The client app runs through both launches of the host app.
"$programs/example-client-app" "$run/device" 2>"$run/client.log" > >(tee -a "$steps") &
client_pid=$!
end_client() {
  if [ -n "${client_pid:-}" ]; then
    kill -TERM "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    client_pid=
  fi
}
trap end_client EXIT

launch_host() {  # <launch number>
  local n=$1 status
  set +e
  "$programs/example-host-app" "$run/device" "$wait_seconds" 2>"$run/host-$n.log" | tee -a "$steps" "$run/host-$n.steps"
  status=${PIPESTATUS[0]}
  set -e
  local answered
  answered=$(grep -c -E '^\[client\] check-in [0-9]+ from .* answered: ' "$steps" || true)
  [ "${answered:-0}" -ge "$n" ] || fail "launch $n: no check-in request of the SDK reached the client app"
  [ "$status" -eq 0 ] || fail "launch $n of the host app ended with status $status"
}
launch_host 1
launch_host 2
end_client
trap - EXIT

# The SDK's own lines, as its log formatter wrote them to the system log.
for n in 1 2; do
  echo
  grep '^\[Lanternway' "$run/host-$n.log" | sed "s/^/[host launch $n] /" || true
done
echo

# --- Checks ---
# The fields ("name=value") a callback line carries: "[host] <callback> a | b".
fields() {  # <file> <callback>
  local file=$1 callback=$2
  grep -F "[host] $callback " "$file" | sed -n 's/^\[host\] [^ ]* //p' | sed 's/ | /\n/g' || true
}
line_number() {  # <file> <callback>: the first line reporting the callback, 0 when none
  local n
  n=$(grep -n -F "[host] $1" "$2" | head -1 | cut -d: -f1)
  echo "${n:-0}"
}
sent=$(grep -F '[client] check-in 1 ' "$steps" | head -1 | sed -n 's/^[^:]*: //p' | sed 's/ | /\n/g' || true)

for n in 1 2; do
  file="$run/host-$n.steps"
  [ -f "$file" ] || { fail "launch $n printed nothing"; continue; }
  ready=$(line_number "lanternwayIsReady:" "$file")
  [ "$ready" -gt 0 ] || fail "launch $n: the SDK never called lanternwayIsReady:"
  launched=$(fields "$file" "application:didFinishLaunchingWithOptions:")
  grep -qx 'isReady=0' <<<"$launched" || fail "launch $n: the SDK was ready before any check-in"
  grep -q '^getter refused' <<<"$launched" || fail "launch $n: the getters did not refuse before readiness"
  # The getters answer what the client app sent.
  getters=$(fields "$file" "lanternwayIsReady:")
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    name=${field%%=*}
    [ "$name" = logLevel ] && continue
    grep -qxF "$name()=${field#*=}" <<<"$getters" ||
      fail "launch $n: the getter $name() did not answer ${field#*=} as the client app sent"
  done <<<"$sent"
done

# The first launch hears every policy through the delegate before it is ready.
first="$run/host-1.steps"
if [ -f "$first" ]; then
  callbacks=$(grep -F '[host] lanternway:' "$first" | sed -n 's/^\[host\] [^ ]* //p' | sed 's/ | /\n/g' || true)
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    grep -qxF "$field" <<<"$callbacks" || fail "first launch: no delegate callback reported $field as the client app sent"
  done <<<"$sent"
  auth=$(line_number "lanternway:authStateChangedTo:withMessage:" "$first")
  ready=$(line_number "lanternwayIsReady:" "$first")
  [ "$auth" -gt 0 ] && [ "$auth" -lt "$ready" ] || fail "first launch: the auth state did not arrive before lanternwayIsReady:"
  resigned=$(grep -n -F '[host] applicationWillResignActive:' "$first" | cut -d: -f1 | awk -v r="$ready" '$1 > r' | head -1)
  active=$(grep -n -F '[host] applicationDidBecomeActive:' "$first" | cut -d: -f1 | awk -v r="${resigned:-0}" '$1 > r' | head -1)
  [ -n "$resigned" ] && [ -n "$active" ] || fail "first launch: no resign and become-active after readiness"
  grep -q '^\[Lanternway.*[Rr]eady' "$run/host-1.log" || fail "first launch: the SDK's log shows no readiness line"
fi
for n in 1 2; do
  grep -qi '^\[Lanternway.*checkin' "$run/host-$n.log" || fail "launch $n: the SDK's log shows no check-in"
done

if [ "$failures" -ne 0 ]; then
  echo "example: $failures step(s) failed; the run is in $run" >&2
  exit 1
fi
echo "example: every step happened as the client app's policies said; the run is in $run"
