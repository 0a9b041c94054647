#pragma once

#include <gtest/gtest.h>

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
