#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests labelled or named for
# concurrency (pass a ctest -R pattern to choose others).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=${LW_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLW_SANITIZE=thread -DLW_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" -R "${1:-Concurren}"
