/*
 * Exercises a device's notification center, where a post carries just a name and observers are
 * keyed by an address plus that name. Two tests post and observe inside one process; the last
 * spawns a second app on the same device root and runs a ready, ping, done handshake with it.
 * Handlers record what arrives in vectors or counters, and the tests poll these with waitUntil
 * before checking them.
 */
#include "platform/device/DarwinNotifyCenter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/app/AppProcess.h"
#include "tests/support/AppProcessRunner.h"

namespace {

// Only the address matters: it is the key under which handlers are added, replaced and removed.
int gObserver;

TEST(DarwinNotify, DeliversToObserversOfTheName) {
  lwtest::TempDevice device;
  auto& center = device->notifyCenter();
  std::vector<std::string> seen;
  int other = 0;
  center.addObserver(&gObserver, "pf.test.a", [&](const std::string& name) { seen.push_back(name); });
  center.addObserver(&other, "pf.test.b", [&](const std::string& name) { seen.push_back("other:" + name); });
  EXPECT_EQ(pf::DarwinNotifyCenter::kStatusOK, center.post("pf.test.a"));
  // A name without observers still posts with an OK status; the empty name is refused.
  EXPECT_EQ(pf::DarwinNotifyCenter::kStatusOK, center.post("pf.test.c"));
  EXPECT_EQ(pf::DarwinNotifyCenter::kStatusInvalidName, center.post(""));
  ASSERT_TRUE(lwtest::waitUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"pf.test.a"}, seen);

  // Registering again replaces; removal stops delivery.
  center.addObserver(&gObserver, "pf.test.a", [&](const std::string& name) { seen.push_back("again:" + name); });
  center.post("pf.test.a");
  // One entry from the first handler plus one from its replacement makes 2.
  ASSERT_TRUE(lwtest::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ("again:pf.test.a", seen[1]);
  center.removeObserver(&gObserver, "pf.test.a");
  center.removeEveryObserver(&other);
  center.post("pf.test.a");
  center.post("pf.test.b");
  EXPECT_EQ(2u, seen.size());
}

TEST(DarwinNotify, DeviceLockAndGuidedAccessPost) {
  lwtest::TempDevice device;
  std::vector<std::string> seen;
  auto& center = device->notifyCenter();
  for (const char* name : {pf::kDeviceLockCompleteNotification, pf::kDeviceLockStateNotification,
                           pf::kGuidedAccessChangedDarwinNotification})
    center.addObserver(&gObserver, name, [&](const std::string& n) { seen.push_back(n); });
  EXPECT_TRUE((device->setLocked(true)).ok());
  EXPECT_TRUE((device->setLocked(true)).ok());  // no change, no post
  EXPECT_TRUE((device->setLocked(false)).ok());
  EXPECT_TRUE((device->setGuidedAccessEnabled(true)).ok());
  // Locking posts two names, the repeated lock none, unlocking one and guided access one: 2 + 0 +
  // 1 + 1 = 4.
  ASSERT_TRUE(lwtest::waitUntil([&] { return seen.size() == 4; }));
  EXPECT_EQ((std::vector<std::string>{pf::kDeviceLockCompleteNotification, pf::kDeviceLockStateNotification,
                                      pf::kDeviceLockStateNotification, pf::kGuidedAccessChangedDarwinNotification}),
            seen);
}

// At namespace scope so that the captureless handler in the spawned app can reach it.
std::atomic<int> gPings{0};

LW_APP_MAIN(NotifyPingResponder) {
  auto& center = lwtest::currentApp().device().notifyCenter();
  center.addObserver(&gObserver, "pf.test.ping", [](const std::string&) { ++gPings; });
  // Posted only after the ping observer is registered, since the parent answers this with its
  // ping.
  center.post("pf.test.ready");
  EXPECT_TRUE(lwtest::waitUntil([] { return gPings.load() > 0; }));
  center.post("pf.test.done");
  return 0;
}

TEST(DarwinNotify, ReachesEveryAppProcessOnTheDevice) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.responder", {}, {}})).ok());
  std::atomic<int> ready{0}, done{0};
  auto& center = device->notifyCenter();
  // Both observers are in place before the spawn, so the child's first post cannot be missed.
  center.addObserver(&gObserver, "pf.test.ready", [&](const std::string&) { ++ready; });
  center.addObserver(&gObserver, "pf.test.done", [&](const std::string&) { ++done; });

  auto child = lwtest::spawnApp({device.root(), "com.example.responder", "NotifyPingResponder"});
  ASSERT_TRUE(lwtest::waitUntil([&] { return ready.load() > 0; }));
  center.post("pf.test.ping");
  EXPECT_EQ(0, child.wait());
  EXPECT_TRUE(lwtest::waitUntil([&] { return done.load() > 0; }));
  // The child's registration is gone with it: posting again cleans it up.
  center.post("pf.test.ping");
  // The parent observes two names, yet one entry is expected.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(device.root() / "run" / "notify"),
                             std::filesystem::directory_iterator{}));
}

}  // namespace
