#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch/Dispatch.h"

// Runs each test under virtual time, starting later than any earlier test so
// that nothing an earlier test left behind lies in the future.
class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static double next = 2.0e9;
    next += 1.0e6;
    start_ = next;
    pf::Clock::useVirtual(start_);
  }
  void TearDown() override {
    pf::RunLoop::main().resetForTesting();
    pf::drainMainQueue();
    pf::Clock::useReal();
  }
  double start_ = 0;
};

// Waits in real time for a flag that other threads set; false after a generous
// limit, so a lost wake-up fails the test instead of hanging it.
inline bool waitFor(const std::function<bool()>& cond, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}
