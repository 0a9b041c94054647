#pragma once

// A device with one app installed and its app process running.

#include <gtest/gtest.h>

#include <string>

#include "platform/app/AppProcess.h"
#include "tests/support/AppProcessRunner.h"

namespace sectest {

inline constexpr const char* kHostApp = "com.example.host";

class RunningApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device->installApp({kHostApp, {"hostapp"}, {"group.example.shared"}}).ok());
    ASSERT_TRUE(device->installApp({"com.example.other", {"otherapp"}, {}}).ok());
    pf::AppProcess::start({device.shared(), kHostApp});
  }
  void TearDown() override { pf::AppProcess::end(); }

  // Switches the running app process to another installed app.
  void becomeApp(const std::string& bundleIdentifier) {
    pf::AppProcess::end();
    pf::AppProcess::start({device.shared(), bundleIdentifier});
  }

  lwtest::TempDevice device;
};

}  // namespace sectest
