#!/usr/bin/env bash
# Runs the example once: the example host app ("Example Notes", written
# against the SDK's public interface) and the client app, as two app
# processes on a fresh device below the build folder. The host app launches
# for the first time, checks in, becomes ready, gets its policies, reads them
# back, resigns and becomes active again and goes to the background; then it
# launches again (not ready, its getters refuse) until its new check-in.
#
# It prints each step as it happens, followed by what the SDK logged and
# what the app's delegate heard in that step, and ends non-zero when a step
# did not happen or the host app saw other policy values than the client app
# sent.
#
# Two ways to build:
# - By default (a user's first command) it builds the platform and the whole
#   SDK optimized into build-example/ (LW_EXAMPLE_BUILD_DIR), installs the SDK
#   package there (build-example/sdk) and builds the host app as a project of
#   its own against that package (find_package(Lanternway)).
# - With LW_BUILD_DIR naming a configured build tree (CI passes its ASan test
#   tree), it builds only the three example programs in that tree with ninja
#   and runs them from there.
# LW_JOBS limits the build's parallelism; LW_EXAMPLE_WAIT the seconds each
# launch waits for lanternwayIsReady: (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=${LW_JOBS:-$(nproc)}
wait_seconds=${LW_EXAMPLE_WAIT:-60}
# As scripts/test.sh runs the tests; they matter only in a sanitizer tree.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ -n "${LW_BUILD_DIR:-}" ]; then
  build=$LW_BUILD_DIR
  if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ]; then
    echo "example: LW_BUILD_DIR=$build is not a configured Ninja build tree" >&2
    exit 2
  fi
  ninja -C "$build" -j "$jobs" example-device example-host-app example-client-app
  host_app="$build/examples/host-app/example-host-app"
else
  build=${LW_EXAMPLE_BUILD_DIR:-build-example}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  sdk="$(cd "$build" && pwd)/sdk"
  cmake --install "$build" --prefix "$sdk" >/dev/null
  cmake -S examples/host-app -B "$build/host-app" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
  cmake --build "$build/host-app" -j "$jobs"
  host_app="$build/host-app/example-host-app"
fi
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

# The host app's output and the SDK's log (its standard error) as one
# stream, in the order written: the SDK's lines indented under their step,
# and under each line that a healthy run writes but reads like a fault, why
# it is not one. Line by line (sed -u), so the client app's lines interleave
# as they happen.
show() {  # <launch number>
  sed -u \
    -e 's/^\(\[Lanternway\)/    \1/' \
    -e '/Failed to decrypt configurations\./a\      (normal before the first check-in of a process: there is no bus key yet to open the configurations the client app left)' \
    -e '/App is inactive - not doing any checkin\./a\      (normal at start: the app is not active yet; its check-in starts when it becomes active)' \
    -e '/Attempt to store localLastCheckinAttemptSSE failed\./a\      (normal after a restart: the record is sealed under a key that comes with the check-in; the SDK keeps the time in memory and writes it once the key arrives)' \
    -e '/Pasteboard returned non-array item\./a\      (normal when the item is absent: the staging manager logs this Error line whenever the general pasteboard has no item of the type, here before the client app left one)' |
    tee -a "$steps" "$run/host-$1.out"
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
  echo
  echo "=== Launch $n of the host app ==="
  : >"$run/host-$n.out"
  set +e
  "$host_app" "$run/device" "$wait_seconds" 2>&1 | show "$n"
  status=${PIPESTATUS[0]}
  set -e
  grep -v '^ *\[Lanternway' "$run/host-$n.out" | grep -v '^      (' >"$run/host-$n.steps" || true
  grep '^ *\[Lanternway' "$run/host-$n.out" | sed 's/^ *//' >"$run/host-$n.log" || true
  local answered
  answered=$(grep -c -E '^\[client\] check-in [0-9]+ from .* answered: ' "$steps" || true)
  [ "${answered:-0}" -ge "$n" ] || fail "launch $n: no check-in request of the SDK reached the client app"
  [ "$status" -eq 0 ] || fail "launch $n of the host app ended with status $status"
}
launch_host 1
launch_host 2
end_client
trap - EXIT
echo

# --- Checks ---
# The fields ("name=value") a callback line carries: "[host] <callback> a | b".
fields() {  # <file> <callback>
  local file=$1 callback=$2
  grep -F "[host] $callback " "$file" | sed -n 's/^\[host\] [^ ]* //p' | sed 's/ | /\n/g' || true
}
line_number() {  # <callback> <file>: the first line reporting the callback, 0 when none
  local n
  n=$(grep -n -F "[host] $1" "$2" | head -1 | cut -d: -f1)
  echo "${n:-0}"
}
count() {  # <fixed text> <file>
  grep -c -F -- "$1" "$2" || true
}
sent=$(grep -F '[client] check-in 1 ' "$steps" | head -1 | sed -n 's/^[^:]*: //p' | sed 's/ | /\n/g' || true)

for n in 1 2; do
  file="$run/host-$n.steps"
  log="$run/host-$n.log"
  [ -s "$file" ] || { fail "launch $n printed nothing"; continue; }
  # Readiness is what the app's delegate hears: lanternwayIsReady: exactly once.
  [ "$(count '[host] lanternwayIsReady:' "$file")" -eq 1 ] ||
    fail "launch $n: the app's delegate did not hear lanternwayIsReady: exactly once"
  launched=$(fields "$file" "application:didFinishLaunchingWithOptions:")
  grep -qx 'isReady=0' <<<"$launched" || fail "launch $n: the SDK was ready before any check-in"
  grep -q '^getter refused (LWPropertyAccessException' <<<"$launched" ||
    fail "launch $n: the getters did not refuse with LWPropertyAccessException before readiness"
  # The getters answer what the client app sent.
  getters=$(fields "$file" "lanternwayIsReady:")
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    name=${field%%=*}
    [ "$name" = logLevel ] && continue
    grep -qxF "$name()=${field#*=}" <<<"$getters" ||
      fail "launch $n: the getter $name() did not answer ${field#*=} as the client app sent"
  done <<<"$sent"
  # The SDK's own lines, only where their order is fixed: it starts before it
  # checks in (both Status lines of the main thread), and a check-in was
  # attempted (not merely "not doing any checkin").
  start=$(grep -n -F 'Starting. Library version: ' "$log" | head -1 | cut -d: -f1 || true)
  attempt=$(grep -n -E '(Checkin interval is unknown|Checkin time is in the past); attempting checkin\.' "$log" |
    head -1 | cut -d: -f1 || true)
  [ -n "$start" ] || fail "launch $n: the SDK's log has no start line"
  [ -n "$attempt" ] || fail "launch $n: the SDK's log shows no check-in attempt"
  [ -z "$start" ] || [ -z "$attempt" ] || [ "$start" -lt "$attempt" ] ||
    fail "launch $n: the SDK attempted its check-in before it started"
  # The hand-over to the client app and back, in this order, before readiness.
  away=$(line_number "applicationWillResignActiveForLanternway:" "$file")
  back=$(line_number "applicationDidBecomeActiveFromLanternway:" "$file")
  ready=$(line_number "lanternwayIsReady:" "$file")
  [ "$away" -gt 0 ] && [ "$away" -lt "$back" ] && [ "$back" -lt "$ready" ] ||
    fail "launch $n: the hand-over to the client app and back did not come before lanternwayIsReady:"
  # Every Error line is a fault but the staging manager's, which it writes
  # for an absent item too (explained under the line).
  ! grep '^\[Lanternway:Error\]' "$log" | grep -qv 'Pasteboard returned non-array item\.' ||
    fail "launch $n: the SDK logged an Error line"
done

# The first launch hears every policy through the delegate before it is ready.
first="$run/host-1.steps"
if [ -s "$first" ]; then
  callbacks=$(grep -F '[host] lanternway:' "$first" | sed -n 's/^\[host\] [^ ]* //p' | sed 's/ | /\n/g' || true)
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    grep -qxF "$field" <<<"$callbacks" || fail "first launch: no delegate callback reported $field as the client app sent"
  done <<<"$sent"
  auth=$(line_number "lanternway:authStateChangedTo:withMessage:" "$first")
  ready=$(line_number "lanternwayIsReady:" "$first")
  [ "$auth" -gt 0 ] && [ "$auth" -lt "$ready" ] || fail "first launch: the auth state did not arrive before lanternwayIsReady:"
  resigned=$(grep -n -F '[host] applicationWillResignActive:' "$first" | cut -d: -f1 | awk -v r="$ready" '$1 > r' | head -1 || true)
  active=$(grep -n -F '[host] applicationDidBecomeActive:' "$first" | cut -d: -f1 | awk -v r="${resigned:-0}" '$1 > r' | head -1 || true)
  [ -n "$resigned" ] && [ -n "$active" ] || fail "first launch: no resign and become-active after readiness"
fi

if [ "$failures" -ne 0 ]; then
  echo "example: $failures step(s) failed; the run is in $run" >&2
  exit 1
fi
echo "example: every step happened as the client app's policies said; the run is in $run"
