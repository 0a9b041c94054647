#pragma once

// An app process on a fresh device with the SDK's log at Debug and its lines
// captured.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/LWLog.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/InProcessApp.h"

namespace keystest {

inline constexpr const char* kHostApp = "com.example.host";

class KeysTestApp : public ::testing::Test {
 protected:
  KeysTestApp() : app_(appOptions()) { LWLog::setLogLevel(LWLogLevelDebug); }

  static lwtest::InProcessAppOptions appOptions() {
    lwtest::InProcessAppOptions options;
    options.bundleIdentifier = kHostApp;
    options.appGroups = {"group.example.shared"};
    return options;
  }

  pf::Device& device() { return app_.device(); }

  lwtest::InProcessApp app_;
  pf::SystemLogCapture log_;
};

// Waits (bounded) for one value handed over from another thread.
template <class T>
class Handoff {
 public:
  void put(T value) {
    std::lock_guard<std::mutex> lock(m_);
    value_ = std::move(value);
    cv_.notify_all();
  }
  std::optional<T> take(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    auto out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace keystest
