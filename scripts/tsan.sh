#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests labelled "concurrency"
# (lw_add_gtest's CONCURRENCY); scripts/tsan.sh PATTERN runs the tests whose
# names match the ctest -R pattern instead.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=${LW_BUILD_DIR:-build-tsan}
jobs=${LW_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLW_SANITIZE=thread -DLW_BUILD_BENCH=OFF -DLW_WERROR=ON
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
cd "$build"
if [ $# -gt 0 ]; then
  ctest --output-on-failure -j "$jobs" -R "$1"
else
  ctest --output-on-failure -j "$jobs" -L concurrency
fi
