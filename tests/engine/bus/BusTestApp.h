#pragma once

// A host app with the real bus, a recording bus delegate and the client app
// installed, in the test's own process.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bus/LWAppInterfaceBus.h"
#include "platform/device/URLMailbox.h"
#include "platform/foundation/Bytes.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/ReferenceClientApp.h"

namespace lwtest {

inline constexpr const char* kBusHostBundleId = "com.example.host";
inline constexpr const char* kBusClientBundleId = "com.quorvane.fieldhand";
// The host app's executable, whose digest app verification covers.
inline const std::string kBusHostExecutable = "host app executable, build 7";

// Records the bus's callbacks in order.
class RecordingBusDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  static std::shared_ptr<RecordingBusDelegate> make();

  std::vector<std::string> events() const;
  void clear();

  std::mutex mutex;
  std::vector<std::string> journal;
  std::string settings;
  pf::Bytes appKey, sharedKey, firstUnlockKey, activity;
  std::optional<pf::Bytes> configurations;
  bool acceptActivity = true;
  bool needsCheckinWaiting = false, needsCheckinForce = false;
};

class BusTestApp {
 public:
  BusTestApp();
  ~BusTestApp();

  LWAppInterfaceBusImpl& bus() { return *bus_; }
  RecordingBusDelegate& recorder() { return *recorder_; }
  pf::Application& application() { return *application_; }
  pf::Device& device() { return app_.device(); }
  InProcessApp& app() { return app_; }

  // Runs a check-in with the parameters and answers the URL the client app
  // was sent (nullopt when nothing was opened).
  std::optional<std::string> checkIn(const pf::PlistDictionary& parameters = {});
  // URLs waiting for an app.
  std::vector<pf::URLDelivery> takeURLs(const std::string& bundleIdentifier);
  // The app goes to the background and back, telling the bus as the engine does.
  void visitClientApp();
  LWBusURLOutcome deliver(const std::string& url, const std::string& source = kBusClientBundleId);
  static pf::Bytes executableDigest();

 private:
  InProcessApp app_;
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<LWAppInterfaceBusImpl> bus_;
  std::shared_ptr<RecordingBusDelegate> recorder_;
};

// A host app that finished one check-in with the reference client.
struct CheckedIn {
  BusTestApp host;
  ReferenceClientApp client;
  CheckedIn() {
    auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
    EXPECT_FALSE(host.deliver(*answer).errorCode);
    host.recorder().clear();
  }
};

}  // namespace lwtest
