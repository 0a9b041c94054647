/*
 * Times one call to pf::platformVersion(), keeping its result from being optimized away.
 */
#include <benchmark/benchmark.h>

#include "platform/base/Platform.h"

static void BM_PlatformVersion(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pf::platformVersion());
}
BENCHMARK(BM_PlatformVersion);

BENCHMARK_MAIN();
