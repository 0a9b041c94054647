// What the size of the tunnelling policy costs a request, in one run.
//
// Decision/<kind>: the tunnel's decision for one request (a fresh decision
// object on the policy's configuration, as the URL loading system makes one
// per request) with 10,000 rules against the same with 10, alternately; the
// counter "rules10000/rules10" is the ratio of their times (target: at most
// 3x) for a host an early rule covers, a host no rule covers and a host only
// the last rule covers.
//
// ConcurrentGETs: 64 tunnelled GETs at once through the whole chain (the
// app's session, the tunnel protocol, TLS pinned to a loopback gateway)
// with 10,000 rules against the same with 1 rule, alternately; the counter
// "rules10000/rules1" is the ratio of their times (target: at most 2x).
//
// Each benchmark repeats (at least five times; the order of the
// repetitions is interleaved when asked with
// --benchmark_enable_random_interleaving) and prints the median, min and max
// of its ratio. The SDK logs at Status. Built only in a tree with the tests:
// the engine runs on the tests' recording companions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "TunnelPolicy.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/objects/Data.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 7;
constexpr int kConcurrent = 64;

// COUNT host patterns: a wildcard domain for each even rule, a single host
// for each odd one; the last one is LAST.
std::vector<std::string> patterns(int count, const std::string& last) {
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    list.push_back(i == count - 1 ? last : i % 2 == 0 ? "*.site" + n + ".example" : "host" + n + ".corp.example");
  }
  return list;
}

struct Setup : lwbench::TunnelBench {
  pf::Id decide10 = configurationOf(patterns(10, "host9.corp.example"));  // rule sets of the decisions
  pf::Id decide10000 = configurationOf(patterns(10000, "host9999.corp.example"));
  pf::Id tunnel1 = configurationOf(patterns(1, "*.intranet.example"));  // rule sets of the GETs
  pf::Id tunnel10000 = configurationOf(patterns(10000, "*.intranet.example"));

  Setup() : TunnelBench(100000000) { start(tunnel1); }
};
Setup* gSetup = nullptr;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Median, min and max of the ratio over the repetitions.
template <class B>
B* withRatioStatistics(B* b) {
  return b->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true)
      ->UseRealTime();
}

const char* kHosts[] = {"www.site4.example", "www.nowhere.example", "host-of-last-rule"};

// One decision as a request meets it.
bool decide(const pf::Id& config, const pf::Id& request) {
  return LWTunnelingNetworking(config).shouldTunnelRequest(request);
}

void Decision(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  auto requestFor = [kind](int last) {
    std::string host = kind == 2 ? "host" + std::to_string(last) + ".corp.example" : kHosts[kind];
    return pf::MutableURLRequest::with(*pf::URL::parse("https://" + host + "/x"));
  };
  const pf::Id small = requestFor(9), large = requestFor(9999);
  const bool expected = kind != 1;
  if (decide(gSetup->decide10, small) != expected || decide(gSetup->decide10000, large) != expected) {
    state.SkipWithError("wrong decision");
    return;
  }
  constexpr int kBatch = 100;
  Clock::duration t10{}, t10000{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(decide(gSetup->decide10000, large));
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(decide(gSetup->decide10, small));
    auto t2 = Clock::now();
    t10000 += t1 - t0;
    t10 += t2 - t1;
  }
  state.counters["rules10000/rules10"] = seconds(t10) > 0 ? seconds(t10000) / seconds(t10) : 0;
  state.counters["us/decision@10000"] = 1e6 * seconds(t10000) / (static_cast<double>(state.iterations()) * kBatch);
  state.counters["us/decision@10"] = 1e6 * seconds(t10) / (static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(Decision)
    ->ArgName("covered0_uncovered1_last2")
    ->DenseRange(0, 2)
    ->Apply([](benchmark::internal::Benchmark* b) { withRatioStatistics(b)->Unit(benchmark::kMicrosecond); });

// 64 GETs at once; false when one failed.
bool concurrentGETs() {
  std::mutex mutex;
  std::condition_variable done;
  int left = kConcurrent;
  bool ok = true;
  for (int i = 0; i < kConcurrent; ++i) {
    pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
        gSetup->appSession, pf::MutableURLRequest::with(*pf::URL::parse(gSetup->tunnelledURL)),
        [&](const pf::Id& data, const pf::Id&, const std::optional<pf::Error>& error) {
          std::lock_guard<std::mutex> lock(mutex);
          ok = ok && !error && data && pf::msg::NSData::length(data) == 1024;
          if (--left == 0) done.notify_all();
        });
    pf::msg::NSURLSessionTask::resume(task);
  }
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return left == 0; });
  return ok;
}

Clock::duration timedGETs(const pf::Id& config, bool& ok) {
  gSetup->companions.script().configurations[104] = config;
  auto t0 = Clock::now();
  ok = concurrentGETs() && ok;
  return Clock::now() - t0;
}

void ConcurrentGETs(benchmark::State& state) {
  Clock::duration t1{}, t10000{};
  bool ok = true;
  for (auto _ : state) {
    t10000 += timedGETs(gSetup->tunnel10000, ok);
    t1 += timedGETs(gSetup->tunnel1, ok);
  }
  if (!ok) state.SkipWithError("a GET failed");
  state.counters["rules10000/rules1"] = seconds(t1) > 0 ? seconds(t10000) / seconds(t1) : 0;
  state.counters["ms/batch@10000"] = 1e3 * seconds(t10000) / static_cast<double>(state.iterations());
  state.counters["ms/batch@1"] = 1e3 * seconds(t1) / static_cast<double>(state.iterations());
}
BENCHMARK(ConcurrentGETs)->Apply([](benchmark::internal::Benchmark* b) {
  withRatioStatistics(b)->Unit(benchmark::kMillisecond)->Iterations(10);
});

}  // namespace

int main(int argc, char** argv) {
  gSetup = new Setup();
  // Every GET of the run goes through the gateway: check the first batch.
  const std::size_t before = gSetup->gateway.requestCount();
  bool ok = true;
  timedGETs(gSetup->tunnel10000, ok);
  if (!ok || gSetup->gateway.requestCount() != before + kConcurrent) {
    std::fprintf(stderr, "the tunnelled GETs did not go through the gateway\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete gSetup;
  return 0;
}
