#pragma once

// A benchmark main that prints, after the usual table, the ratio of each
// pair of runs (the system over its reference in the same run):
//
//   int main(int argc, char** argv) {
//     return lwbench::runWithRatios(argc, argv, {{"KeychainAdd/10000", "KeychainAdd/10"}});
//   }
//
// Unless the command line says otherwise, every benchmark runs five
// repetitions in random interleaving, so that a pair's two sides share the
// machine's moods. Repetition i of the system is paired with repetition i of
// its reference; the line shows the median of those ratios with their
// minimum and maximum:
//
//   ratio KeychainAdd/10000 / KeychainAdd/10   median 1.04  min 0.98  max 1.11  (5 repetitions)
//
// A benchmark that times both sides itself reports their ratio as a counter
// whose name holds a slash ("typed/virtual"); each such counter gets the
// same line over its repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lwbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto& times = times_[run.benchmark_name()];
      const auto at = static_cast<std::size_t>(std::max<std::int64_t>(run.repetition_index, 0));
      if (times.size() <= at) times.resize(at + 1, 0);
      times[at] = seconds;
      for (const auto& [counter, value] : run.counters)
        if (counter.find('/') != std::string::npos)
          counterRatios_[run.benchmark_name() + " " + counter].push_back(value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The per-repetition times (seconds) of a benchmark; 0 for one that failed.
  // The values of every counter named as a ratio ("typed/virtual"), one per
  // repetition, by "benchmark counter".
  const std::map<std::string, std::vector<double>>& counterRatios() const { return counterRatios_; }

  const std::vector<double>& times(const std::string& name) const {
    static const std::vector<double> none;
    auto it = times_.find(name);
    return it == times_.end() ? none : it->second;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> counterRatios_;
};

// The ratios of repetition i of SYSTEM over repetition i of REFERENCE, sorted.
inline std::vector<double> pairedRatios(const std::vector<double>& system, const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(system.size(), reference.size()); ++i)
    if (system[i] > 0 && reference[i] > 0) ratios.push_back(system[i] / reference[i]);
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

inline double median(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// For a pair whose sides last microseconds or less: BLOCKS turns of SYSTEM
// then REFERENCE, each callable running one block of calls and answering its
// duration; the sides' median blocks (in *systemBlock, *referenceBlock), so
// that a block the machine disturbed moves neither.
template <class System, class Reference>
void medianBlocks(int blocks, System&& system, Reference&& reference, double* systemBlock, double* referenceBlock) {
  std::vector<double> systemTimes, referenceTimes;
  for (int i = 0; i < blocks; ++i) {
    systemTimes.push_back(system());
    referenceTimes.push_back(reference());
  }
  std::sort(systemTimes.begin(), systemTimes.end());
  std::sort(referenceTimes.begin(), referenceTimes.end());
  *systemBlock = median(systemTimes);
  *referenceBlock = median(referenceTimes);
}

// For a pair whose calls last milliseconds (a request each): every
// iteration of STATE times one block of BLOCK calls of REFERENCE, then one of
// SYSTEM; the counter COUNTER is the ratio of the sides' median blocks. A
// block a busy machine stalled moves neither side, while a cost that most
// calls of a side pay stays in its blocks. A call answers whether it
// succeeded; a failure ends the run with an error.
template <class System, class Reference>
void alternatingBlocks(benchmark::State& state, const char* counter, int block, System&& system,
                       Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> systemBlocks, referenceBlocks;
  bool ok = true;
  auto timed = [&](auto& call) {
    const auto start = Clock::now();
    for (int i = 0; i < block; ++i) ok = call() && ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    referenceBlocks.push_back(timed(reference));
    systemBlocks.push_back(timed(system));
  }
  if (!ok) state.SkipWithError("a call failed");
  std::sort(systemBlocks.begin(), systemBlocks.end());
  std::sort(referenceBlocks.begin(), referenceBlocks.end());
  state.counters[counter] = median(systemBlocks) / median(referenceBlocks);
}

// Five interleaved repetitions unless the command line names repetitions.
inline std::vector<char*> withRepetitions(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  const bool named =
      std::any_of(argv, argv + argc, [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; });
  // Built front to back: GCC 12 misreads an insert into the copied arguments
  // as a write out of bounds.
  std::vector<char*> args;
  args.reserve(static_cast<std::size_t>(argc) + 3);
  args.push_back(argv[0]);
  if (!named) {
    args.push_back(repetitions);
    args.push_back(interleaving);
  }
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  return args;
}

// Pairs name runs as Google Benchmark prints them ("Name/arg").
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<char*> args = withRepetitions(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [system, reference] : pairs) {
    const std::vector<double> ratios = pairedRatios(reporter.times(system), reporter.times(reference));
    if (ratios.empty()) continue;
    std::printf("ratio %-40s / %-40s median %7.2f  min %7.2f  max %7.2f  (%zu repetitions)\n", system.c_str(),
                reference.c_str(), median(ratios), ratios.front(), ratios.back(), ratios.size());
  }
  for (auto [name, ratios] : reporter.counterRatios()) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio %-83s median %7.2f  min %7.2f  max %7.2f  (%zu repetitions)\n", name.c_str(), median(ratios),
                ratios.front(), ratios.back(), ratios.size());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace lwbench
