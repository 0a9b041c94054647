#pragma once

// A benchmark main that prints, after the usual table, the ratio of each
// pair of runs (the system over its reference in the same run), from their
// medians when repetitions are asked for, else from their single runs:
//
//   int main(int argc, char** argv) {
//     return lwbench::runWithRatios(argc, argv, {{"KeychainAdd/10000", "KeychainAdd/10"}});
//   }

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lwbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // The median of a repeated run, else its only time; 0 when it did not run.
  double time(const std::string& name) const {
    for (const char* suffix : {"_median", ""}) {
      auto it = times_.find(name + suffix);
      if (it != times_.end()) return it->second;
    }
    return 0;
  }

 private:
  std::map<std::string, double> times_;
};

// Pairs name runs as Google Benchmark prints them ("Name/arg"); both sides of
// a pair must use the same time unit.
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [system, reference] : pairs) {
    const double a = reporter.time(system), b = reporter.time(reference);
    if (a > 0 && b > 0) std::printf("ratio %-40s / %-40s %8.2f\n", system.c_str(), reference.c_str(), a / b);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace lwbench
