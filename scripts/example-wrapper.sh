# The example's wrapper step, sourced by scripts/example.sh (it uses that
# script's build, programs, run, steps, jobs, wait_seconds and fail):
# Sketchpad, an app that knows nothing of the SDK, runs with cloistra
# preloaded. Its standard error shows the wrapper's interception line, the
# capture file the wrapper's own lines from the launch ("Sandboxing
# application" and each hook family), and the app itself the protection its
# written file got. It becomes active, so the wrapped SDK checks in with the
# client app, which answers it as any managed app (with the wrapper's log
# capture kept on for the whole run) and the SDK becomes ready: the capture
# shows "Secure services are now available." and the wrapper's delegate
# hearing the auth state. Then Jotter shares a note with Sketchpad's share
# extension, handvelle, in its own process: the file lands in the app group
# the two share, and the extension opens Sketchpad, which prints what it
# finds there.

sketchpad=org.example.sketchpad
share_extension=com.quarniset.vesk.Handvelle
ready_line='Secure services are now available.'

# Waits (at most wait_seconds) until the process PID ended or the check-in
# of Sketchpad was answered and its capture shows the SDK ready.
wait_until_sketchpad_ready() {  # <pid> <container>
  local i capture tenths
  tenths=$(awk -v s="$wait_seconds" 'BEGIN { printf "%d", s * 10 }')
  for ((i = 0; i < tenths; i++)); do
    kill -0 "$1" 2>/dev/null || return 1
    capture=$(find "$2" -type f -name 'sandbox *' -print -quit 2>/dev/null)
    if grep -qF "from $sketchpad answered: " "$steps" && [ -n "$capture" ] && grep -qF "$ready_line" "$capture"; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

wrapper_step() {
  local cloistra="$build/wrapper/libcloistra.so" out="$run/wrapped.out" errors="$run/wrapped.err" status capture
  local container="$run/device/Containers/Data/$sketchpad" pid handvelle_pid handvelle_status shared=1
  local group="$run/device/Containers/Shared/group.com.quarniset.vesk"
  if [ -n "${LW_BUILD_DIR:-}" ]; then
    ninja -C "$build" -j "$jobs" cloistra example-wrapped-app handvelle >/dev/null
  fi
  echo
  echo "=== Sketchpad, an app that knows nothing of the SDK, started with cloistra preloaded ==="
  : >"$out"
  : >"$errors"
  # An ASan tree's cloistra is instrumented and comes before the runtime the program names.
  LD_PRELOAD="$cloistra" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$programs/example-wrapped-app" "$run/device" "$wait_seconds" >"$out" 2>"$errors" &
  pid=$!
  if wait_until_sketchpad_ready "$pid" "$container"; then
    echo "  (Sketchpad checked in with the client app and its SDK is ready)"
    echo
    echo "=== Jotter shares a note with Sketchpad's share extension (handvelle, its own process) ==="
    set +e
    "$build/share-extension/handvelle" "$run/device" "$wait_seconds" >"$run/handvelle.out" 2>&1 &
    handvelle_pid=$!
    "$programs/example-plain-app" "$run/device" share "$share_extension" 2>&1 | tee -a "$steps" "$run/share.out" | indent
    shared=${PIPESTATUS[0]}
    wait "$handvelle_pid" 2>/dev/null
    handvelle_status=$?
    set -e
    sed -e 's/^/  handvelle: /' \
      -e '/Attempt to present <UIAlertController: .*whose view is not in the window hierarchy/a\    (normal: the extension shows its "preparing data please wait..." alert while its view loads, before that view is in a window)' \
      "$run/handvelle.out" | tee -a "$steps"
    [ "$handvelle_status" -eq 0 ] || fail "handvelle ended with status $handvelle_status"
  else
    fail "Sketchpad did not become ready (no answered check-in or no \"$ready_line\" in its capture)"
    kill -TERM "$pid" 2>/dev/null || true
  fi
  set +e
  wait "$pid" 2>/dev/null
  status=$?
  set -e
  echo "  Sketchpad's output:" | tee -a "$steps"
  sed 's/^/  /' "$out" | tee -a "$steps"
  echo "  its standard error:" | tee -a "$steps"
  sed 's/^/    /' "$errors" | tee -a "$steps"
  capture=$(find "$container" -type f -name 'sandbox *' -print -quit 2>/dev/null)
  if [ -n "$capture" ]; then
    echo "  the wrapper's capture of its standard error ($(basename "$capture")):" | tee -a "$steps"
    sed -E -e 's/^/    /' \
      -e '/Missing implementation for lw_application:shouldAllowExtensionPointIdentifier:/a\      (normal: that row of the grafting table has no body of the wrapper, on purpose)' \
      -e '/sb_delegate\] Returning delegate/a\      (normal: the wrapper writes each read of the application'"'"'s delegate at this level)' \
      -e '/Pasteboard returned non-array item\./a\      (normal when the item is absent: the general pasteboard has no item of the SDK'"'"'s type yet)' \
      "$capture" | tee -a "$steps"
  fi

  [ "$status" -eq 0 ] || fail "Sketchpad ended with status $status"
  [ "$shared" -eq 0 ] || fail "Jotter's share with Sketchpad's share extension did not finish"
  # The check-in: the client app answered Sketchpad, and the capture shows the
  # SDK ready and the wrapper's delegate hearing the authorized state.
  grep -qF "from $sketchpad answered: " "$steps" || fail "Sketchpad: no check-in of its SDK reached the client app"
  if [ -n "$capture" ]; then
    grep -qF "$ready_line" "$capture" || fail "Sketchpad: the capture has no \"$ready_line\" line"
    grep -qF 'Auth state changed: Authorized' "$capture" ||
      fail "Sketchpad: the wrapper's delegate did not hear the authorized state"
  fi
  # The share: the extension opened Sketchpad, recorded one path in the app
  # group's container, and that file holds the note's text.
  grep -qF "[wrapped] application:openURL:options: veskmobileinhouse:// | from=$share_extension" "$out" ||
    fail "Sketchpad: the share extension did not open it"
  local recorded
  recorded=$(sed -n 's/^\[wrapped\] the share extension recorded SharedExtension=//p' "$out")
  [ -n "$recorded" ] && [[ "$recorded" != *", "* ]] ||
    fail "Sketchpad: the share extension did not record exactly one shared path"
  [ -n "$recorded" ] && [ "$(dirname "$recorded")" -ef "$group" ] && [ -f "$recorded" ] &&
    [[ "$(basename "$recorded")" == mobile_for_vesk_file_*.txt ]] ||
    fail "Sketchpad: the recorded path $recorded is not a shared file in the app group's container"
  grep -qxF "[wrapped] app group file $recorded | text=Notes from the Tuesday meeting" "$out" ||
    fail "Sketchpad: the shared note's text is not in its app group's container"
  grep -qF '[LanternwayWrapper] Starting logs interception.' "$errors" ||
    fail "Sketchpad: the wrapper's interception line did not reach its standard error"
  [ -n "$capture" ] || fail "Sketchpad: the wrapper left no capture file"
  if [ -n "$capture" ]; then
    grep -qF 'Sandboxing application' "$capture" || fail "Sketchpad: the capture has no \"Sandboxing application\" line"
    for family in NSData NSFileWrapper NSPersistentStoreCoordinator UIDocument; do
      grep -qF "Sandboxing $family" "$capture" || fail "Sketchpad: the capture has no \"Sandboxing $family\" line"
    done
    ! grep -qF 'Caught HookException' "$capture" || fail "Sketchpad: a hook family did not install"
  fi
  grep -qF 'protection=NSFileProtectionCompleteUntilFirstUserAuthentication' "$out" ||
    fail "Sketchpad: the file it wrote did not get NSFileProtectionCompleteUntilFirstUserAuthentication"
}
