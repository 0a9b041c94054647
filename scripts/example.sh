#!/usr/bin/env bash
# Runs the example once: the example host app ("Example Notes", written
# against the SDK's public interface) and the client app, as app processes
# on a fresh device below the build folder. The host app launches for the
# first time, checks in, becomes ready, gets its policies, reads them back,
# resigns and becomes active again and goes to the background; then it
# launches again (not ready, its getters refuse) until its new check-in.
#
# Then the clipboard in the whitelist form: a second host app of the SDK
# ("Example Tasks", its own bundle identifier) checks in and gets keys of its
# own, so the client app's policy for each of the two apps turns the
# clipboard to the whitelist form naming the other with its key. The host
# app launches a third time and the user copies a text; an app without the
# SDK ("Jotter") finds no plain text on the general pasteboard; Example Tasks
# launches again and pastes the text.
#
# Then the tunnel (scripts/example-gateway.sh): the company's gateway and a
# public site run on loopback from the start, and the client app's
# tunnelling policy sends the intranet through the gateway. The host app
# launches a fourth time and opens an intranet page, which reaches the
# gateway with the app's URL and the policy's header lines, and a public
# page, which goes to its own host.
#
# Then open-in (scripts/example-openin.sh): the client app's open-in policy
# names Example Tasks only. The host app launches a fifth time and offers a
# document it saved to Jotter, which receives a dummy file while the app's
# delegate hears the SDK's notice, and to Example Tasks, which receives the
# document.
#
# Then the wrapper (scripts/example-wrapper.sh): an app that knows nothing of
# the SDK ("Sketchpad") runs with cloistra preloaded and shows the wrapper's
# lines and the protection of a file it wrote; it checks in with the client
# app and becomes ready, and Jotter shares a note through Sketchpad's share
# extension (handvelle), whose file lands in Sketchpad's app group.
#
# It prints each step as it happens, followed by what the SDK logged and
# what the app's delegate heard in that step, and ends non-zero when a step
# did not happen, an app saw other policy values than the client app sent,
# the copied text reached another app than the policy names, a page took
# another road than the tunnelling policy says, or a document reached an app
# other than the open-in policy names.
#
# Two ways to build:
# - By default (a user's first command) it builds the platform and the whole
#   SDK optimized into build-example/ (LW_EXAMPLE_BUILD_DIR), installs the SDK
#   package there (build-example/sdk) and builds the host apps as a project of
#   their own against that package (find_package(Lanternway)).
# - With LW_BUILD_DIR naming a configured build tree (CI passes its ASan test
#   tree), it builds only the example programs in that tree with ninja and
#   runs them from there.
# LW_JOBS limits the build's parallelism; LW_EXAMPLE_WAIT the seconds each
# launch waits for lanternwayIsReady: (default 60).
source "$(dirname "$0")/help.sh" "$@"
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
  ninja -C "$build" -j "$jobs" example-device example-host-app example-tasks-app lanternway-client-app \
    example-plain-app example-gateway
  apps="$build/examples/host-app"
  tools="$build/tools"
else
  build=${LW_EXAMPLE_BUILD_DIR:-build-example}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  sdk="$(cd "$build" && pwd)/sdk"
  cmake --install "$build" --prefix "$sdk" >/dev/null
  cmake -S examples/host-app -B "$build/host-app" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
  cmake --build "$build/host-app" -j "$jobs"
  apps="$build/host-app"
  tools="$sdk/bin"
fi
programs="$build/examples"

run="$build/example-run"
rm -rf "$run"
mkdir -p "$run"
steps="$run/steps.log"
: >"$steps"

# The checks, by name in the order they start, with the reasons each failed
# for; the run ends with their table (report).
failures=0
checks=()
declare -A check_reasons=() check_more=()
current_check="the run"
check() {  # <name>: later failures belong to this check
  current_check=$1
  [ -n "${check_reasons[$1]+set}" ] || { checks+=("$1"); check_reasons[$1]=""; }
}
fail() {
  echo "    example: check failed: $*" >&3
  failures=$((failures + 1))
  check "$current_check"
  # The table names the first reason of a check and counts the rest.
  if [ -z "${check_reasons[$current_check]}" ]; then
    check_reasons[$current_check]=$*
  else
    check_more[$current_check]=$((${check_more[$current_check]:-0} + 1))
  fi
}
reported=
report() {  # [why the run stopped early]
  reported=1
  [ -z "${1:-}" ] || fail "$1"
  echo
  echo "=== Checks ==="
  local name
  for name in "${checks[@]}"; do
    if [ -z "${check_reasons[$name]}" ]; then
      printf '    passed  %s\n' "$name"
    else
      printf '    FAILED  %s: %s%s\n' "$name" "${check_reasons[$name]}" \
        "${check_more[$name]:+ (and ${check_more[$name]} more, above)}"
    fi
  done
  echo
  if [ "$failures" -ne 0 ]; then
    echo "example: $failures check(s) failed; the run is in $run" >&3
  else
    echo "example: every step happened as the client app's policies said; the run is in $run"
  fi
}
# Failures go to the terminal's standard error; the tools' own complaints
# about files a failed step never wrote stay in the run folder.
exec 3>&2
source "$root/scripts/example-wrapper.sh"
source "$root/scripts/example-openin.sh"

# The SDK's log lines: its own form ("[Lanternway:Debug] ...") and the
# host-app form some of its lines take ("[Debug] ...").
sdk_line='^(\[(Lanternway(Wrapper)?:[A-Za-z]+|Error|Warning|Status|Info|Verbose|Debug)\] )'
sdk_error='^\[(Lanternway(Wrapper)?:)?Error\] '

# An app's output and the SDK's log (its standard error) as one stream, in
# the order written: every line under its step (the continuations of the
# SDK's multi-line messages too), and under each line that a healthy run
# writes but reads like a fault, why it is not one. Line by line (sed -u),
# so the client app's lines interleave as they happen.
indent() { sed -u 's/^/    /'; }
show() {  # <launch name>
  sed -u -E \
    -e '/^\[step\] /!s/^/    /' \
    -e '/Failed to decrypt configurations\./a\      (normal before the first check-in of a process: there is no bus key yet to open the configurations the client app left)' \
    -e '/App is inactive - not doing any checkin\./a\      (normal at start: the app is not active yet; its check-in starts when it becomes active)' \
    -e '/Attempt to store localLastCheckinAttemptSSE failed\./a\      (normal after a restart: the record is sealed under a key that comes with the check-in; the SDK keeps the time in memory and writes it once the key arrives)' \
    -e '/Pasteboard returned non-array item\./a\      (normal when the item is absent: the staging manager logs this Error line whenever the general pasteboard has no item of the type: before the client app leaves one, or after a copy replaced the items)' \
    -e '/App is not authorized\. Must wait for new configs\./a\      (normal before the check-in is answered: the SDK holds no authorization of this launch yet; the client app'"'"'s answer brings it)' \
    -e '/Unable to delete item .*result=-25300/a\      (normal: -25300 is "item not found"; the SDK clears a keychain item this app never wrote)' \
    -e '/\(null\)/a\      (normal: "(null)" is how the log writes an absent value; here no proxy is configured)' |
    tee -a "$steps" "$run/$1.out"
}

echo "The example runs apps of the SDK on a device of their own, with the client app that answers their"
echo "check-ins (lanternway-client-app, with examples/client-app/example.policy):"
echo "  1. Example Notes launches for the first time, checks in (it hands over to the client app and back),"
echo "     becomes ready and reads its policies; it resigns and becomes active again. A second launch is not"
echo "     ready until its new check-in."
echo "  2. The clipboard: a second managed app, Example Tasks, checks in; the policy turns to the whitelist form."
echo "     Example Notes copies a text, Jotter (an app without the SDK) cannot read it, Example Tasks pastes it."
echo "  3. The tunnel: Example Notes opens an intranet page, which goes through the company's gateway, and a"
echo "     public page, which goes to its own host."
echo "  4. Open-in: Example Notes offers a document to Jotter, outside the policy, which receives a dummy file,"
echo "     and to Example Tasks, which receives the document."
echo "  5. The wrapper: Sketchpad, which knows nothing of the SDK, runs with cloistra preloaded and becomes"
echo "     ready; Jotter shares a note through Sketchpad's share extension handvelle."
echo "Each step's lines sit under it: the SDK's log, the app delegate's callbacks, the client app's answers,"
echo "with a note under each line that reads like a fault but belongs to a normal run. A table of checks ends it."
echo
echo "=== The device and the company's gateway ==="
"$programs/example-device" "$run/device" | tee -a "$steps" | indent

# The company's gateway and a public site, for the tunnel step.
source scripts/example-gateway.sh
gateway_start

# The client app runs through every launch of the host apps, with the
# example's policy file beside the gateway's file it names.
cp examples/client-app/example.policy "$run/example.policy"
"$tools/lanternway-client-app" "$run/device" "$run/example.policy" 2>"$run/client.log" > >(tee -a "$steps" | indent) &
client_pid=$!
end_client() {
  if [ -n "${client_pid:-}" ]; then
    kill -TERM "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
    client_pid=
  fi
}
trap 'status=$?; end_client; gateway_end; [ -n "$reported" ] || report "the run stopped early (status $status)"' EXIT

# The host apps, each launch by its tag and number ("host-1", "tasks-2").
notes=com.example.notes
tasks=com.example.tasks
declare -A bundle_of=([host]=$notes [tasks]=$tasks)
declare -A label_of=([host]="the host app" [tasks]="Example Tasks")
launches=()

launch_app() {  # <tag> <launch number> [the user's input]
  local tag=$1 n=$2 status
  shift 2
  local name="$tag-$n" label="launch $n of ${label_of[$tag]}"
  check "$label"
  echo
  echo "=== ${label^} ==="
  : >"$run/$name.out"
  set +e
  "$apps/example-$tag-app" "$run/device" "$wait_seconds" "$@" 2>&1 | show "$name"
  status=${PIPESTATUS[0]}
  set -e
  sed 's/^ *//' "$run/$name.out" | grep -v -E "$sdk_line" | grep -v '^(' >"$run/$name.steps" || true
  sed 's/^ *//' "$run/$name.out" | grep -E "$sdk_line" >"$run/$name.log" || true
  local answered
  answered=$(grep -c -F "from ${bundle_of[$tag]} answered: " "$steps" || true)
  [ "${answered:-0}" -ge "$n" ] || fail "$label: no check-in request of the SDK reached the client app"
  [ "$status" -eq 0 ] || fail "$label ended with status $status"
  launches+=("$name")
}

# What the user copies in the host app under the whitelist form.
copied="Call the printer vendor about the quote"

launch_app host 1
launch_app host 2

echo
echo "=== The clipboard in the whitelist form ==="
check "the clipboard in the whitelist form"
echo "Example Tasks, a second managed app, checks in and gets keys of its own. From then on the client app's"
echo "clipboard policy for each of the two apps is the whitelist form (secure copy) naming the other, with the"
echo "key derived from the app key the client app handed it: only those apps' SDKs open the copies."
launch_app tasks 1
launch_app host 3 "$copied"
echo
echo "=== Jotter, an app without the SDK on the same device, reads the general pasteboard ==="
check "Jotter reads the general pasteboard"
"$programs/example-plain-app" "$run/device" "$copied" 2>&1 | tee -a "$steps" "$run/plain.out" | indent
launch_app tasks 2 paste
check "the tunnel"
gateway_step
check "open-in"
openin_step
check "the wrapper and the share extension"
wrapper_step
end_client
gateway_end

# --- Checks ---
# The tools' complaints about files a failed step never wrote go to the run
# folder, not the terminal.
exec 2>>"$run/checks.stderr"
# The fields ("name=value") a line carries: "[<tag>] <what> a | b".
fields() {  # <file> <tag> <what>
  local file=$1 tag=$2 what=$3
  grep -F "[$tag] $what " "$file" | sed -n "s/^\[$tag\] $what //p" | sed 's/ | /\n/g' || true
}
line_number() {  # <tag> <what> <file>: the first line reporting it, 0 when none
  local n
  n=$(grep -n -m 1 -F "[$1] $2" "$3" | cut -d: -f1)
  echo "${n:-0}"
}
count() {  # <fixed text> <file>
  grep -c -F -- "$1" "$2" || true
}
# The fields the client app sent in the Nth check-in of an app.
sent_to() {  # <bundle identifier> <n>
  grep -F "from $1 answered: " "$steps" | sed -n "${2}p" | sed -n 's/^[^:]*: //p' | sed 's/ | /\n/g' || true
}

for name in "${launches[@]}"; do
  tag=${name%-*}
  n=${name##*-}
  label="launch $n of ${label_of[$tag]}"
  check "$label"
  file="$run/$name.steps"
  log="$run/$name.log"
  sent=$(sent_to "${bundle_of[$tag]}" "$n")
  [ -s "$file" ] || { fail "$label printed nothing"; continue; }
  # Readiness is what the app's delegate hears: lanternwayIsReady: exactly once.
  [ "$(count "[$tag] lanternwayIsReady:" "$file")" -eq 1 ] ||
    fail "$label: the app's delegate did not hear lanternwayIsReady: exactly once"
  launched=$(fields "$file" "$tag" "application:didFinishLaunchingWithOptions:")
  grep -qx 'isReady=0' <<<"$launched" || fail "$label: the SDK was ready before any check-in"
  grep -q '^getter refused (LWPropertyAccessException' <<<"$launched" ||
    fail "$label: the getters did not refuse with LWPropertyAccessException before readiness"
  # The getters answer what the client app sent.
  getters=$(fields "$file" "$tag" "lanternwayIsReady:")
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    key=${field%%=*}
    grep -qxF "$key()=${field#*=}" <<<"$getters" ||
      fail "$label: the getter $key() did not answer ${field#*=} as the client app sent"
  done <<<"$sent"
  # The SDK's own lines, only where their order is fixed: it starts before it
  # checks in (both Status lines of the main thread), and a check-in was
  # attempted (not merely "not doing any checkin").
  start=$(grep -n -F 'Starting. Library version: ' "$log" | head -1 | cut -d: -f1 || true)
  attempt=$(grep -n -E '(Checkin interval is unknown|Checkin time is in the past); attempting checkin\.' "$log" |
    head -1 | cut -d: -f1 || true)
  [ -n "$start" ] || fail "$label: the SDK's log has no start line"
  [ -n "$attempt" ] || fail "$label: the SDK's log shows no check-in attempt"
  [ -z "$start" ] || [ -z "$attempt" ] || [ "$start" -lt "$attempt" ] ||
    fail "$label: the SDK attempted its check-in before it started"
  # The hand-over to the client app and back, in this order, before readiness.
  away=$(line_number "$tag" "applicationWillResignActiveForLanternway:" "$file")
  back=$(line_number "$tag" "applicationDidBecomeActiveFromLanternway:" "$file")
  ready=$(line_number "$tag" "lanternwayIsReady:" "$file")
  [ "$away" -gt 0 ] && [ "$away" -lt "$back" ] && [ "$back" -lt "$ready" ] ||
    fail "$label: the hand-over to the client app and back did not come before lanternwayIsReady:"
  # Every Error line is a fault but the staging manager's, which it writes
  # for an absent item too (explained under the line).
  [ "$(grep -E "$sdk_error" "$log" | grep -cv 'Pasteboard returned non-array item\.')" = 0 ] ||
    fail "$label: the SDK logged an Error line"
done

# The first launch hears every policy through the delegate before it is ready.
check "launch 1 of the host app: the policies through the delegate"
first="$run/host-1.steps"
if [ -s "$first" ]; then
  sent=$(sent_to "$notes" 1)
  callbacks=$(grep -F '[host] lanternway:' "$first" | sed -n 's/^\[host\] [^ ]* //p' | sed 's/ | /\n/g' || true)
  while IFS= read -r field; do
    [ -n "$field" ] || continue
    grep -qxF "$field" <<<"$callbacks" || fail "first launch: no delegate callback reported $field as the client app sent"
  done <<<"$sent"
  auth=$(line_number host "lanternway:authStateChangedTo:withMessage:" "$first")
  ready=$(line_number host "lanternwayIsReady:" "$first")
  [ "$auth" -gt 0 ] && [ "$auth" -lt "$ready" ] || fail "first launch: the auth state did not arrive before lanternwayIsReady:"
  resigned=$(grep -n -F '[host] applicationWillResignActive:' "$first" | cut -d: -f1 | awk -v r="$ready" '$1 > r' | head -1 || true)
  active=$(grep -n -F '[host] applicationDidBecomeActive:' "$first" | cut -d: -f1 | awk -v r="${resigned:-0}" '$1 > r' | head -1 || true)
  [ -n "$resigned" ] && [ -n "$active" ] || fail "first launch: no resign and become-active after readiness"
fi

# The clipboard in the whitelist form: each app was sent it, naming the other.
check "the clipboard in the whitelist form"
grep -F "from $notes answered: " "$steps" | sed -n 3p | grep -qF '| pasteboardPolicy=2 |' ||
  fail "the third check-in of the host app did not get the whitelist form"
grep -F "from $tasks answered: " "$steps" | sed -n 1p | grep -qF '| pasteboardPolicy=2 |' ||
  fail "the first check-in of Example Tasks did not get the whitelist form"
grep -qxF "lanternway:pasteboardPolicyChangedTo: pasteboardPolicy=2" < <(sed -n 's/^\[host\] //p' "$run/host-3.steps") ||
  fail "launch 3 of the host app: its delegate did not hear the whitelist form"
# The host app copied the text and reads its own copy back.
grep -qxF "[host] copied text=$copied" "$run/host-3.steps" || fail "launch 3 of the host app: the user's copy did not happen"
grep -qxF "[host] reads the general pasteboard back text=$copied" "$run/host-3.steps" ||
  fail "launch 3 of the host app: the app did not read its own copy back"
check "Jotter reads the general pasteboard"
# The app without the SDK finds the secure copy item, no plain text, and the
# text in no item's bytes.
plain=$(fields "$run/plain.out" plain "reads the general pasteboard")
grep -qxF 'text=none' <<<"$plain" || fail "Jotter, an app without the SDK, found plain text on the general pasteboard"
grep -q '^types=.*com\.quorvane\.lanternway\.securecopy' <<<"$plain" ||
  fail "Jotter found no secure copy item on the general pasteboard"
grep -qxF 'text in the clear=no' <<<"$plain" || fail "Jotter found the copied text in the clear on the general pasteboard"
# The managed app the policy names pastes the text.
grep -qxF "[tasks] pasted text=$copied" "$run/tasks-2.steps" ||
  fail "launch 2 of Example Tasks: the app the policy names did not paste the host app's text"

check "the tunnel"
gateway_check
check "open-in"
openin_check

report
[ "$failures" -eq 0 ]
