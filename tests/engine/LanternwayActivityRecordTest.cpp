// The shared activity record with the real engine, bus and activity logger:
// a host app checks in with the reference client app, which hands out a
// passcode policy (30 seconds of inactivity, no prompt), and then other apps
// leave records on the general pasteboard as their processes would.

#include <gtest/gtest.h>

#include "EngineDoubles.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/facade/Lanternway.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
using lwtest::ReferenceClientApp;

constexpr const char* kHost = "com.example.host";
constexpr int kTimeout = 30;
const pf::Bytes kActivityKey(32, 0x5a);

class ActivityRecordWithTheRealEngine : public ::testing::Test {
 protected:
  ActivityRecordWithTheRealEngine() {
    pf::Clock::useVirtual(1.7e9);
    LWEngineCompanions::reset();
  }
  ~ActivityRecordWithTheRealEngine() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    pf::Clock::useReal();
  }

  // Start, the check-in of the first become-active answered with the
  // passcode policy and the user's activity now, and the return to the app.
  void checkInWithThePasscodePolicy() {
    application_ = app_.launch(appDelegate_);
    wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
    facade::startWithLaunchOptions(Lanternway::shared(), {});
    application_->becomeActive();
    pf::drainMainQueue();
    auto pending = pf::URLMailbox(app_.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
    ASSERT_TRUE(pending && pending->size() == 1u);
    const auto now = static_cast<std::uint64_t>(pf::Clock::now());
    client_.options().configurations = ReferenceClientApp::configurationsEnvelope(
        {{103, "auth-1", ReferenceClientApp::authPolicy(1, 3600, 0, 0, now)},
         {106, "passcode-1", ReferenceClientApp::passcodePolicy(true, kTimeout, 0, kActivityKey, "readerActivity")}});
    client_.options().activity = ReferenceClientApp::sealedActivity(kActivityKey, pf::Clock::now());
    auto answer = client_.answerCheckIn(pending->back().url, kHost);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(application_->openIncomingURL(*pf::URL::parse(*answer), kLWClientAppBundleIdentifier));
    application_->resignActive();
    application_->enterBackground();
    application_->enterForeground();
    application_->becomeActive();
    pf::drainMainQueue();
    ASSERT_FALSE(LWKeymaster::sharedInstance().isLocked());
  }

  // Another app leaves its record on the general pasteboard.
  void leaveRecord(const pf::PlistDictionary& record) {
    auto packed = pf::Plist(record).write(pf::PlistFormat::Binary);
    ASSERT_TRUE(packed);
    const pf::Bytes sealed = ReferenceClientApp::seal(kActivityKey, *packed);
    ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {pf::PasteboardItem{{kLWPasteboardTypeActivity, sealed}}}), 0);
  }
  // This app goes to the background (its own record reaches the pasteboard),
  // another app leaves RECORD, and this app comes back.
  void leaveRecordWhileAway(const pf::PlistDictionary& record) {
    application_->resignActive();
    application_->enterBackground();
    leaveRecord(record);
    application_->enterForeground();
    application_->becomeActive();
    pf::drainMainQueue();
  }
  // A record of the user's last activity at DATE, written at RECORDED (at
  // DATE when not given), with the device's TICKS at that activity when not 0.
  static pf::PlistDictionary record(double date, bool loggedOut, std::optional<double> recorded = std::nullopt,
                                    std::uint64_t ticks = 0) {
    pf::PlistDictionary dictionary;
    dictionary.set(kLWAppActivityDateKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(date)));
    dictionary.set(kLWAppActivityUserLoggedOutKey, pf::Plist(loggedOut));
    dictionary.set(kLWAppActivityUserLastRecordedAbsoluteTimeKey,
                   pf::Plist(static_cast<std::int64_t>(recorded.value_or(date))));
    if (ticks != 0) dictionary.set(kLWAppActivityAbsoluteTimeKey, pf::Plist(static_cast<std::int64_t>(ticks)));
    return dictionary;
  }
  bool authenticationRequired() { return wrapperPrivate::isAuthenticationRequired(Lanternway::shared()); }
  // The user touches the screen (a wrapped app hands its events over).
  static void touch() {
    pf::Id event = pf::make<pf::Event>(std::vector<pf::Id>{pf::make<pf::Touch>(pf::TouchPhase::Began)});
    wrapperPrivate::sendEvent(Lanternway::shared(), event);
  }

  lwtest::InProcessApp app_{lwtest::engineAppOptions()};
  pf::Id appDelegate_ = pf::classCreateInstance(pf::lookUpClass("NSObject"));
  std::shared_ptr<pf::Application> application_;
  ReferenceClientApp client_;
};

// The user works in another managed app under the same key: that activity
// counts here, so the keys stay past this app's own timeout.
TEST_F(ActivityRecordWithTheRealEngine, ActivityInAnotherAppCounts) {
  checkInWithThePasscodePolicy();
  const double start = pf::Clock::now();
  pf::Clock::advance(20);
  leaveRecord(record(pf::Clock::now(), false));
  pf::Clock::advance(kTimeout - 20 + 5);  // 35 s after this app's own activity
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked()) << "the other app's activity 15 s ago counts";
  pf::Clock::advance(start + 20 + kTimeout + 1 - pf::Clock::now());
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked()) << "inactive everywhere for longer than the timeout";
}

// The client app logged the user out: authentication is required. A copy of
// an older record put back on the pasteboard does not log the user in again,
// while a newer record of the client app still counts.
TEST_F(ActivityRecordWithTheRealEngine, LoggedOutRecordCountsAndAnOlderCopyIsNoLogin) {
  checkInWithThePasscodePolicy();
  const double copied = pf::Clock::now();
  EXPECT_FALSE(authenticationRequired());
  pf::Clock::advance(5);
  leaveRecord(record(pf::Clock::now(), true));
  EXPECT_TRUE(authenticationRequired()) << "the client app's logged-out record is read";
  pf::Clock::advance(5);
  leaveRecord(record(copied, false));  // the copy taken while the user was active
  EXPECT_TRUE(authenticationRequired()) << "an older record does not replace the one in force";
  pf::Clock::advance(5);
  leaveRecord(record(pf::Clock::now(), false));  // the client app logged the user in again
  EXPECT_FALSE(authenticationRequired());
}

// The client app logs the user out while this app is in the background. Its
// record carries the user's last activity as the client app saw it, which may
// lie before or after this app's last touch; it was written after that touch
// either way. Authentication is required in both orders, and a copy of this
// app's own record put back afterwards logs nobody in again.
struct LogoutOrder {
  const char* label;
  double activityAfterTouch;  // the logout record's activity date, from this app's last touch
};

class ClientLogoutWithTheRealEngine : public ActivityRecordWithTheRealEngine,
                                      public ::testing::WithParamInterface<LogoutOrder> {};

TEST_P(ClientLogoutWithTheRealEngine, CountsWhateverItsActivityDate) {
  checkInWithThePasscodePolicy();
  pf::Clock::advance(10);
  touch();
  const double touched = pf::Clock::now();
  ASSERT_FALSE(authenticationRequired());

  pf::Clock::advance(5);
  leaveRecordWhileAway(record(touched + GetParam().activityAfterTouch, true, pf::Clock::now()));
  EXPECT_TRUE(authenticationRequired()) << "the client app's logout is read";

  pf::Clock::advance(5);
  leaveRecordWhileAway(record(touched, false));  // a copy of this app's record from before the logout
  EXPECT_TRUE(authenticationRequired()) << "an older active record does not log the user in";

  pf::Clock::advance(5);
  leaveRecordWhileAway(record(pf::Clock::now(), false));  // the client app logged the user in again
  EXPECT_FALSE(authenticationRequired());
}

// The client app logs the user out while this app is away; back in front,
// the user keeps touching the screen. No touch counts while the record in
// force says logged out: the keys go at the first check and stay gone.
TEST_F(ActivityRecordWithTheRealEngine, ALoggedOutUserWhoKeepsTouchingGetsNoKeys) {
  checkInWithThePasscodePolicy();
  pf::Clock::advance(10);
  touch();
  pf::Clock::advance(5);
  leaveRecordWhileAway(record(pf::Clock::now(), true));
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked()) << "the check at the return reads the logout";
  for (int second = 10; second <= 120; second += 10) {
    pf::Clock::advance(10);
    touch();
    ASSERT_TRUE(LWKeymaster::sharedInstance().isLocked()) << second << " s after the return";
  }
  EXPECT_TRUE(authenticationRequired());
}

INSTANTIATE_TEST_SUITE_P(Orders, ClientLogoutWithTheRealEngine,
                         ::testing::Values(LogoutOrder{"ActivityBeforeTheAppsLastTouch", -5},
                                           LogoutOrder{"ActivityAfterTheAppsLastTouch", 2}),
                         [](const auto& info) { return std::string(info.param.label); });


// The client app's logout may bear a stamp later than this app's clock: the
// client app's clock ran ahead, or the device's clock was set back after this
// app read the logout. A copy of this app's record from before the logout
// still logs nobody in, and the client app's next login counts all the same.
struct LaterStamp {
  const char* label;
  double stampAhead;  // the logout's stamp, ahead of this app's clock when it is read
  double setBack;     // the device's clock set back after the logout was read
  bool ticks;         // the records carry the device's ticks
};

class LogoutStampedLaterWithTheRealEngine : public ActivityRecordWithTheRealEngine,
                                            public ::testing::WithParamInterface<LaterStamp> {
 protected:
  std::uint64_t ticksNow() const { return GetParam().ticks ? pf::Clock::absoluteTicks() : 0; }
};

TEST_P(LogoutStampedLaterWithTheRealEngine, TheClientAppsNextLoginCounts) {
  checkInWithThePasscodePolicy();
  pf::Clock::advance(10);
  touch();
  const double touched = pf::Clock::now();
  const std::uint64_t touchedTicks = ticksNow();

  pf::Clock::advance(5);
  const double now = pf::Clock::now();
  leaveRecordWhileAway(record(now, true, now + GetParam().stampAhead, ticksNow()));
  ASSERT_TRUE(authenticationRequired()) << "the client app's logout is read";
  if (GetParam().setBack > 0) pf::Clock::useVirtual(pf::Clock::now() - GetParam().setBack);

  pf::Clock::advance(5);
  leaveRecordWhileAway(record(touched, false, touched, touchedTicks));
  EXPECT_TRUE(authenticationRequired()) << "a copy of this app's record from before the logout";

  pf::Clock::advance(5);
  leaveRecordWhileAway(record(pf::Clock::now(), false, std::nullopt, ticksNow()));
  EXPECT_FALSE(authenticationRequired()) << "the client app logged the user in again";
}

INSTANTIATE_TEST_SUITE_P(Clocks, LogoutStampedLaterWithTheRealEngine,
                         ::testing::Values(LaterStamp{"StampedAnHourAhead", 3600, 0, false},
                                           LaterStamp{"StampedAnHourAheadWithTicks", 3600, 0, true},
                                           LaterStamp{"ClockSetBackAnHourAfterTheLogoutWasRead", 0, 3600, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
