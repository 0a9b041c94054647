// Notifications inside an app (notification center, Darwin notifications on
// the main queue, Guided Access) and local authentication.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/app/LocalAuthentication.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/ProcessInfo.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "tests/support/InProcessApp.h"

namespace {

// Runs the notification centers and local authentication against a temporary device whose settings
// the tests change through its setters. The first test starts and ends an app process by hand, to
// show that there is no Darwin center until one is started; the others use InProcessApp. A post
// either reaches its observers inside the call or goes through a queue, and queued results are
// awaited with waitUntil. This variable lends only its address, as the key under which an observer
// is added and removed.
int gNotifyObserver;

TEST(AppProcess, DarwinCenterOfTheRunningApp) {
  // With no app process there is no center, and a post reports failure. Both checks must stay
  // ahead of AppProcess::start.
  EXPECT_EQ(nullptr, pf::darwinNotifyCenter());
  EXPECT_EQ(pf::DarwinNotifyCenter::kStatusFailed, pf::notifyPost("pf.test.x"));
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {}, {}})).ok());
  pf::AppProcess::start({device.shared(), "com.example.host"});
  ASSERT_EQ(&device->notifyCenter(), pf::darwinNotifyCenter());
  int seen = 0;
  pf::darwinNotifyCenter()->addObserver(&gNotifyObserver, "pf.test.x", [&](const std::string&) { ++seen; });
  EXPECT_EQ(pf::DarwinNotifyCenter::kStatusOK, pf::notifyPost("pf.test.x"));
  EXPECT_EQ(0, seen);  // delivered on the main queue
  EXPECT_TRUE(lwtest::waitUntil([&] { return seen == 1; }));
  // The block writes to the local seen, so it has to be gone before the test returns.
  pf::darwinNotifyCenter()->removeEveryObserver(&gNotifyObserver);
  pf::AppProcess::end();
}

inline constinit const pf::Message<void(const pf::Id& notification)> noted{"noted:"};

TEST(NotificationCenterTest, ObserversByNameAndObjectAndRemoval) {
  lwtest::InProcessApp app;
  auto center = pf::NotificationCenter::defaultCenter();
  // The observer class below is built once per process and its method captures nothing, so the log
  // it writes to must be static as well; clearing it drops entries from an earlier run.
  static std::vector<std::string>* seen = new std::vector<std::string>();
  seen->clear();
  static pf::Class* observerClass =
      pf::ClassBuilder("TestNoteObserver")
          .method(noted, [](pf::Object*, pf::Sel,
                            const pf::Id& note) { seen->push_back("sel:" + pf::msg::NSNotification::name(note)); })
          .build();
  pf::Id observer = pf::classCreateInstance(observerClass);
  pf::Id sender = pf::classCreateInstance(pf::rootClass());
  pf::Id otherSender = pf::classCreateInstance(pf::rootClass());
  // Fits a post only when both name and sender match, whereas the next registration, with neither
  // name nor object, fits every post.
  center->addObserver(observer, noted.sel(), std::string("A"), sender);
  pf::Id any = center->addObserver(std::nullopt, nullptr, nullptr, [](const pf::Id& note) {
    seen->push_back("any:" + pf::msg::NSNotification::name(note));
  });
  center->post("A", sender, {{"k", 1}});
  center->post("A", otherSender);
  center->post("B");
  // The first post fits both observers and gives sel:A, then any:A; the second has another sender
  // and the third another name, so each adds just an any entry. Reading the list without waiting
  // shows that delivery happened inside post.
  EXPECT_EQ((std::vector<std::string>{"sel:A", "any:A", "any:A", "any:B"}), *seen);

  // A block observer on a queue runs there; the main queue from the main thread runs at once.
  seen->clear();
  auto background = pf::Queue::makeSerial("test.notes");
  std::atomic<bool> ranElsewhere{false};
  pf::Id queued = center->addObserver(std::string("C"), nullptr, background,
                                      [&](const pf::Id&) { ranElsewhere = !pf::isMainThread(); });
  center->post("C");
  EXPECT_TRUE(lwtest::waitUntil([&] { return ranElsewhere.load(); }));

  center->removeObserver(observer, std::string("A"), nullptr);
  center->removeObserver(any);
  center->removeObserver(queued);
  // The catch-all observer was still registered when C was posted and logged any:C, which would
  // fail the emptiness check below.
  seen->clear();
  center->post("A", sender);
  center->post("B");
  EXPECT_TRUE(seen->empty());

  // An observer that went away is dropped.
  pf::Id shortLived = pf::classCreateInstance(observerClass);
  center->addObserver(shortLived, noted.sel(), std::string("D"), nullptr);
  // Drops the only reference the test holds. If the center kept the observer alive, the post would
  // log sel:D.
  shortLived.reset();
  center->post("D");
  EXPECT_TRUE(seen->empty());
}

TEST(NotificationCenterTest, GuidedAccessChangesReachTheApp) {
  lwtest::InProcessApp app;
  int changes = 0;
  pf::Id token = pf::NotificationCenter::defaultCenter()->addObserver(
      std::string(pf::UIAccessibilityGuidedAccessStatusDidChangeNotification), nullptr, pf::mainQueue(),
      [&](const pf::Id&) { ++changes; });
  EXPECT_FALSE(pf::UIAccessibilityIsGuidedAccessEnabled());
  EXPECT_TRUE((app.device().setGuidedAccessEnabled(true)).ok());
  // The block runs on the main queue, so the counter can be a plain int; waitUntil has to let that
  // queue run.
  EXPECT_TRUE(lwtest::waitUntil([&] { return changes == 1; }));
  EXPECT_TRUE(pf::UIAccessibilityIsGuidedAccessEnabled());
  pf::NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(LocalAuthenticationTest, SettingsAndScriptedEvaluations) {
  lwtest::InProcessApp app;
  auto context = pf::make<pf::AuthenticationContext>();
  std::optional<pf::Error> error;
  EXPECT_FALSE(context->canEvaluatePolicy(pf::LAPolicyDeviceOwnerAuthentication, &error));
  EXPECT_EQ(pf::LAErrorPasscodeNotSet, error->code());
  EXPECT_TRUE((app.device().setPasscodeSet(true)).ok());
  EXPECT_TRUE(context->canEvaluatePolicy(pf::LAPolicyDeviceOwnerAuthentication));
  error.reset();
  EXPECT_FALSE(context->canEvaluatePolicy(pf::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error));
  EXPECT_EQ(pf::LAErrorBiometryNotEnrolled, error->code());
  EXPECT_TRUE((app.device().setBiometricsSet(true)).ok());
  EXPECT_TRUE(context->canEvaluatePolicy(pf::LAPolicyDeviceOwnerAuthenticationWithBiometrics));
  EXPECT_EQ(2, pf::msg::LAContext::biometryType(context));

  struct Case {
    pf::AuthenticationOutcome outcome;
    bool success;
    std::int64_t code;
  } cases[] = {{pf::AuthenticationOutcome::Success, true, 0},
               {pf::AuthenticationOutcome::UserCancelled, false, pf::LAErrorUserCancel},
               {pf::AuthenticationOutcome::Failed, false, pf::LAErrorAuthenticationFailed},
               {pf::AuthenticationOutcome::SystemCancelled, false, pf::LAErrorSystemCancel}};
  for (const auto& c : cases) {
    EXPECT_TRUE((app.device().scriptAuthenticationOutcome(c.outcome)).ok());
    std::atomic<int> done{0};
    // success and onMain start at the values the checks reject, so a block that left them alone
    // would fail the test. For UserCancelled, success starts true and must become false.
    bool success = !c.success;
    std::int64_t code = 0;
    bool onMain = true;
    context->evaluatePolicy(pf::LAPolicyDeviceOwnerAuthentication, "Unlock",
                            [&](bool ok, const std::optional<pf::Error>& e) {
                              success = ok;
                              code = e ? e->code() : 0;
                              onMain = pf::isMainThread();
                              // Counted last: the waiting thread reads the plain locals only after
                              // it sees 1 in this atomic, so the writes above are visible to it.
                              ++done;
                            });
    EXPECT_TRUE(lwtest::waitUntil([&] { return done.load() == 1; }));
    EXPECT_EQ(c.success, success);
    EXPECT_EQ(c.code, code);
    EXPECT_FALSE(onMain);
  }
}

}  // namespace
