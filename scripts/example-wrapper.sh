# The example's wrapper step, sourced by scripts/example.sh (it uses that
# script's build, programs, run, steps, jobs and fail): Sketchpad, an app that
# knows nothing of the SDK, runs with cloistra preloaded. Its standard error
# shows the wrapper's interception line, the capture file the wrapper's own
# lines from the launch ("Sandboxing application" and each hook family), and
# the app itself the protection its written file got.

wrapper_step() {
  local cloistra="$build/wrapper/libcloistra.so" out="$run/wrapped.out" errors="$run/wrapped.err" status capture
  local container="$run/device/Containers/Data/org.example.sketchpad"
  if [ -n "${LW_BUILD_DIR:-}" ]; then
    ninja -C "$build" -j "$jobs" cloistra example-wrapped-app >/dev/null
  fi
  echo
  echo "=== Sketchpad, an app that knows nothing of the SDK, started with cloistra preloaded ==="
  set +e
  # An ASan tree's cloistra is instrumented and comes before the runtime the program names.
  LD_PRELOAD="$cloistra" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
    "$programs/example-wrapped-app" "$run/device" >"$out" 2>"$errors"
  status=$?
  set -e
  tee -a "$steps" <"$out"
  echo "  its standard error:" | tee -a "$steps"
  sed 's/^/    /' "$errors" | tee -a "$steps"
  capture=$(find "$container" -type f -name 'sandbox *' 2>/dev/null | head -1)
  if [ -n "$capture" ]; then
    echo "  the wrapper's capture of its standard error ($(basename "$capture")):" | tee -a "$steps"
    sed -E -e 's/^/    /' \
      -e '/Missing implementation for lw_application:shouldAllowExtensionPointIdentifier:/a\      (normal: that row of the grafting table has no body of the wrapper, on purpose)' \
      -e '/sb_delegate\] Returning delegate/a\      (normal: the wrapper writes each read of the application'"'"'s delegate at this level)' \
      -e '/Pasteboard returned non-array item\./a\      (normal when the item is absent: the general pasteboard has no item of the SDK'"'"'s type yet)' \
      "$capture" | tee -a "$steps"
  fi

  [ "$status" -eq 0 ] || fail "Sketchpad ended with status $status"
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
