#!/usr/bin/env bash
# Builds the SDK's and the platform's libraries and programs with clang's
# thread-safety analysis as errors (-Wthread-safety -Werror): every member
# marked PF_GUARDED_BY is touched only with its lock held, every function
# marked PF_REQUIRES is called with it, every PF_EXCLUDES without it
# (platform/base/ThreadAnnotations.h). Run it before stopping when you touch
# a lock or what it guards.
#
#   scripts/check-thread-safety.sh [tree]
#
# TREE (default build-thread-safety) is a clang tree without tests; LW_JOBS
# sets the parallel compilers (default 2).
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tree=${1:-build-thread-safety}
jobs=${LW_JOBS:-2}

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-Wthread-safety" -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=OFF -DLW_WERROR=ON > /dev/null
cmake --build "$tree" -j "$jobs" --target lwplatform lanternway cloistra handvelle
echo "check-thread-safety: the analysis finds nothing"
