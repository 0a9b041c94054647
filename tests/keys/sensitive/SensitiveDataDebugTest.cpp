/*
 * Checks that sensitive buffers still alive after a set time or number of run loop turns are
 * reported, and that both limits parse from environment strings. The fixture swaps the class's
 * raise: for one that logs and collects the exception, so a test reads reports as data and their
 * text from the log capture. Limits, swapped method and clock are static state: the fixture's
 * tests set limits before making buffers, and TearDown puts everything back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/sensitive/LWSensitiveDataDebug.h"
#include "keys/sensitive/LWSensitiveDataMessages.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"

namespace {

namespace sensitive = lw::msg::LWSensitiveData;

// A leading number counts and the text after it is dropped, so "1.5s" reads as 1.5 and "7 turns"
// as 7. Checks are on as soon as one limit is above zero: lifetime 0 with 12 turns is enabled,
// lifetime -1 with 0 turns is not.
TEST(SensitiveDataDebugLimits, ReadFromTheEnvironment) {
  const struct {
    const char* lifetime;
    const char* iterations;
    double expectedLifetime;
    std::uint64_t expectedIterations;
    bool enabled;
  } cases[] = {
      {nullptr, nullptr, 0, 0, false},   {"0.5", nullptr, 0.5, 0, true},
      {" 2", "3", 2, 3, true},           {"-1", "0", -1, 0, false},  // a negative lifetime is off
      {"abc", "-2", 0, 0, false},                                    // no number; a negative count is stored as 0
      {"1.5s", "7 turns", 1.5, 7, true}, {"0", "12", 0, 12, true},
  };
  for (const auto& c : cases) {
    // A null in the row stays out of the map, so the lookup answers null as for an unset variable.
    std::map<std::string, const char*> environment;
    if (c.lifetime) environment["LW_SENSITIVE_DATA_MAX_LIFETIME"] = c.lifetime;
    if (c.iterations) environment["LW_SENSITIVE_DATA_MAX_RUN_LOOP_ITERATIONS"] = c.iterations;
    LWSensitiveDataDebug::loadFromEnvironment([&](const char* name) -> const char* {
      auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second;
    });
    EXPECT_DOUBLE_EQ(LWSensitiveDataDebug::maxLifetime(), c.expectedLifetime);
    EXPECT_EQ(LWSensitiveDataDebug::maxRunLoopIterations(), c.expectedIterations);
    EXPECT_EQ(LWSensitiveDataDebug::enabled(), c.enabled);
  }
  // The limits outlive this test and no fixture resets them here; left on, they would apply to
  // buffers of later tests.
  LWSensitiveDataDebug::setLimits(0, 0);
}

// Catches the class's raise: instead of letting the exception fly (on a
// global queue it would end the process), after the class has logged it.
class SensitiveDataDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    // For a class, objectGetClass answers the metaclass, which holds the class methods; TearDown
    // needs it to put raise: back.
    meta_ = pf::objectGetClass(LWSensitiveData::runtimeClass());
    original_ = pf::replaceMethod(LWSensitiveData::runtimeClass(), sensitive::raise,
                                  [this](pf::Class* cls, pf::Sel, const pf::Exception& e) {
                                    sensitive::logException(cls, e);
                                    // Reports can come from a worker thread while the test thread
                                    // reads the list.
                                    std::lock_guard lock(mutex_);
                                    raised_.push_back(e);
                                    cv_.notify_all();
                                  });
  }
  void TearDown() override {
    // Limits go off before the real raise: returns, so it comes back with the checks already
    // disabled.
    LWSensitiveDataDebug::setLimits(0, 0);
    pf::classReplaceMethod(meta_, sensitive::raise.sel(), original_);
    pf::Clock::useReal();
  }

  // Answers a copy, so the caller can walk it without the lock while a worker adds to the list.
  std::vector<pf::Exception> raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  // Waits (a bounded real time) for a worker thread to raise COUNT times.
  bool waitForRaises(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The standard library's wait ignores the virtual clock. The count is tested before sleeping,
    // so an earlier raise is not missed; a timeout answers false.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return raised_.size() >= count; });
  }

  static std::string addressOf(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
  }

  pf::SystemLogCapture log_;

 private:
  pf::Class* meta_ = nullptr;
  const pf::Imp* original_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<pf::Exception> raised_;
};

TEST_F(SensitiveDataDebug, BufferAliveAfterItsRunLoopTurnsRaises) {
  LWSensitiveDataDebug::setLimits(0, 2);
  pf::RunLoop& loop = pf::RunLoop::current();
  auto kept = LWSensitiveMutableData::dataWithLength(8);
  auto released = LWSensitiveData::dataWithBytes("12345", 5);
  released.reset();
  // A buffer made and released inside one turn is never reported.
  loop.performBlock([] { LWSensitiveData::dataWithBytes("abcdef", 6); }, {pf::kDefaultRunLoopMode});

  // Turn one of two: the mutable buffer is still within its limit, and the block makes and drops
  // its own.
  loop.runOnce();
  EXPECT_TRUE(raised().empty());
  loop.runOnce();
  // Read without waiting, because the report has to be raised within runOnce on this thread.
  auto reports = raised();
  ASSERT_EQ(reports.size(), 1u);
  const pf::Exception& e = reports[0];
  const std::string reason =
      "*** LWSensitiveMutableData (" + addressOf(kept.get()) + ") was not deallocated during 2 run loop iterations";
  EXPECT_EQ(e.name(), pf::NSInternalInconsistencyException);
  EXPECT_EQ(e.reason(), reason);
  ASSERT_TRUE(e.userInfo());
  const pf::Plist* trace = e.userInfo()->find(LWSensitiveDataAllocationStackTrace);
  ASSERT_TRUE(trace && trace->asArray());
  EXPECT_FALSE(trace->asArray()->empty());
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole report is one log entry with line breaks in it; rfind from position 0 tests for a
  // prefix.
  EXPECT_EQ(lines[0].rfind(reason + "\n*** Allocated at:\n(\n\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\n)");

  // Reported once only.
  loop.runOnce();
  EXPECT_EQ(raised().size(), 1u);
}

TEST_F(SensitiveDataDebug, BufferAliveAfterItsLifetimeRaisesOnAGlobalQueue) {
  // Virtual time starts before the buffers exist, so their deadlines are reached only by advance:
  // 0.4 is short of the 0.5 limit, 0.4 + 0.2 = 0.6 is past it.
  pf::Clock::useVirtual();
  LWSensitiveDataDebug::setLimits(0.5, 0);
  auto released = LWSensitiveData::dataWithBytes("12345", 5);
  auto kept = LWSensitiveData::dataWithBytes("67890", 5);
  const std::string keptAddress = addressOf(kept.get());
  released.reset();

  pf::Clock::advance(0.4);
  EXPECT_TRUE(raised().empty());
  pf::Clock::advance(0.2);
  ASSERT_TRUE(waitForRaises(1));
  pf::Queue::global()->sync([] {});
  auto reports = raised();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].reason(), "*** LWSensitiveData (" + keptAddress + ") was not deallocated during 0.50 seconds");
  EXPECT_EQ(log_.count("was not deallocated during 0.50 seconds\n*** Allocated at:\n(\n\t"), 1u);
}

TEST_F(SensitiveDataDebug, NoChecksWhileTheLimitsAreOff) {
  LWSensitiveDataDebug::setLimits(0, 0);
  auto kept = LWSensitiveData::dataWithBytes("12345", 5);
  // Two turns are enough for a report under the limit of 2 used above.
  pf::RunLoop::current().runOnce();
  pf::RunLoop::current().runOnce();
  EXPECT_TRUE(raised().empty());
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
