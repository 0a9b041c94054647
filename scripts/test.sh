#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite. Prints the wall
# time of each phase and the ten slowest tests; LW_PHASES_FILE, when set,
# receives the phase lines too (.ci/run collects them).
#
#   scripts/test.sh [PATTERN]
#
# PATTERN (a regular expression, passed to `ctest -R`) runs only the CTest
# tests it matches; a CTest test is one GoogleTest suite, so '^DragApps$'
# runs that suite. With a pattern only what those tests need is built
# (scripts/test-targets.py: the test programs holding the suites, the files
# a check runs; the whole tree for the installed-package test), and a
# pattern that matches no test fails. The tree is configured with the CMake
# preset "ci" (CMakePresets.json).
#
# LW_SANITIZE=none builds a release tree without sanitizers instead (preset
# "release", build-release): some faults show only there. LW_BUILD_DIR names
# another tree, LW_JOBS the parallel jobs.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/phases.sh

phase_begin dependencies
bash scripts/install-deps.sh
phase_end

if [ $# -gt 1 ]; then
  echo "usage: scripts/test.sh [PATTERN] (see --help)" >&2
  exit 2
fi
select=()
if [ $# = 1 ]; then select=(-R "$1" --no-tests=error); fi

sanitize=${LW_SANITIZE:-address}
case $sanitize in
  address) preset=ci build=${LW_BUILD_DIR:-build-asan} ;;
  none) preset=release build=${LW_BUILD_DIR:-build-release} ;;
  *) echo "LW_SANITIZE must be address or none" >&2; exit 2 ;;
esac
jobs=${LW_JOBS:-$(nproc)}
phase_begin configure
cmake --preset "$preset" -B "$build"
phase_end

phase_begin build
targets=()
if [ $# = 1 ]; then
  needed=$(python3 scripts/test-targets.py "$build" "$1")
  if [ -n "$needed" ] && [ "$needed" != all ]; then
    mapfile -t targets <<<"$needed"
    echo "building for the pattern: ${targets[*]}"
  elif [ -z "$needed" ]; then
    echo "the pattern's tests need nothing built"
  fi
fi
if [ $# = 0 ] || [ "${needed:-}" = all ]; then
  cmake --build "$build" -j "$jobs"
elif [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
phase_end

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The tests make their devices below $TMPDIR, and most of their time on a
# disk goes to waiting for its syncs. A memory file system (/dev/shm) answers
# a sync at once: the suite runs there when it is writable, keeps extended
# attributes (the devices' files carry some) and has room; LW_TEST_TMPDIR
# names another folder, or "default" keeps $TMPDIR.
test_tmp=
choose_test_tmp() {
  local base=${LW_TEST_TMPDIR:-/dev/shm}
  [ "$base" != default ] || return 0
  [ -d "$base" ] && [ -w "$base" ] || return 0
  local free_kib
  free_kib=$(df -Pk "$base" | awk 'NR == 2 {print $4}')
  [ "${free_kib:-0}" -ge $((4 * 1024 * 1024)) ] || return 0
  test_tmp=$(mktemp -d "$base/lw-tests.XXXXXX") || { test_tmp=; return 0; }
  if ! python3 -c 'import os, sys; p = os.path.join(sys.argv[1], "probe"); open(p, "w").close(); os.setxattr(p, "user.lw", b"1")' \
    "$test_tmp" 2>/dev/null; then
    rm -rf "$test_tmp"
    test_tmp=
  fi
}
choose_test_tmp
if [ -n "$test_tmp" ]; then
  trap 'rm -rf "$test_tmp"' EXIT
  export TMPDIR=$test_tmp
  echo "tests: temporary files in $TMPDIR"
fi
phase_begin tests
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" "${select[@]}") | tee "$build/ctest.log" || status=$?
phase_end
echo "== the ten slowest tests"
# ctest's lines: "  12/968 Test  #34: Suite.Name ......   Passed   12.34 sec"
grep -E "Test +#[0-9]+: " "$build/ctest.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*/\2 \1/' |
  sort -rn | awk 'NR <= 10 {printf "  %8.2f s  %s\n", $1, $2}'
exit $status
