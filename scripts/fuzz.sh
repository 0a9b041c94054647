#!/usr/bin/env bash
# Builds the libFuzzer programs of fuzz/ with clang (ASan + UBSan) in
# build-fuzz/ and runs each for a bounded time: scripts/fuzz.sh [seconds]
# (default 60 each). Each starts from its seeds in fuzz/corpus/<name>/; new
# inputs go to build-fuzz/fuzz/corpus-<name>/, crashing ones to
# build-fuzz/fuzz/crashes-<name>/. Exits non-zero when any program failed.
source "$(dirname "$0")/help.sh" "$@"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh --fuzz

seconds=${1:-60}
build=${LW_BUILD_DIR:-build-fuzz}
jobs=${LW_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLW_SANITIZE=fuzzer -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=OFF -DLW_WERROR=ON
cmake --build "$build" -j "$jobs"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  work="$build/fuzz/corpus-$name"
  crashes="$build/fuzz/crashes-$name"
  mkdir -p "$work" "$crashes"
  echo "== fuzz_$name for ${seconds}s"
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$work" "$seeds"; then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failures in ${failed[*]} (inputs under $build/fuzz/crashes-*/)" >&2
  exit 1
fi
echo "fuzz: no failure"
