// Built messages are read from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

TEST(Sharing, OneBuiltMessageReadFromManyThreads) {
  const std::string wire =
      schematest::fromHex("08 65 10 01 AA 06 17 0A 15 08 67 12 02 75 31 20 01 BA 06 0A 08 01 10 3C 2A 04 74 65 78 74");
  const PBLWReport report = PBLWReport::parseFromData(wire, LanternwayRoot::extensionRegistry()).value();
  // The expected text is taken before any reader starts, so the threads compare with a fixed
  // value.
  const std::string description = report.description();
  std::vector<std::thread> readers;
  // The readers count differences in an atomic, and the single check runs after the joins, when
  // the total is final.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (report.data() != wire || report.description() != description) ++mismatches;
        auto content = report.getExtension(PBLWAppConfigurationsReport::extension());
        if (!content || content->pb().configurations_size() != 1) ++mismatches;
        PBLWReport copy = report;  // shares the same message
        if (!(copy == report)) ++mismatches;
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Sharing, RootSetUpRunsOnceUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each one writes its own slot and
  // nothing is reallocated. t is captured by value because the loop goes on changing it.
  std::vector<const lwpb::ExtensionRegistry*> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { seen[t] = &LanternwayRoot::extensionRegistry(); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses mean that all four threads were given the same registry object.
  for (auto* r : seen) EXPECT_EQ(r, seen[0]);
}
