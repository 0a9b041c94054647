#include "engine/activity/LWActivityLoggerImpl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/activity/LWActivityLoggerRecord.h"
#include "engine/activity/LWActivityLoggerSharedRecord.h"
#include "base/LWLog.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;
constexpr double kStart = 1.7e9;

// What the engine would do with the logger's reports; the packed record goes
// to the shared item as the engine hands it to the bus.
class RecordingDelegate final : public LWActivityLoggerDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<const pf::SecretBytes> key = nullptr) : key_(std::move(key)) {}
  void activityLoggerDetectedInactivity(LWActivityLoggerImpl&) override { ++inactivity; }
  void activityLoggerDetectedActivity(LWActivityLoggerImpl&) override { ++activity; }
  void activityLoggerDidUpdateData(LWActivityLoggerImpl&, const pf::Bytes& packed) override {
    ++updates;
    LWActivitySharedRecord::writeActivityData(packed, key_.get());
  }
  void activityLoggerDetectedDeviceLock(LWActivityLoggerImpl&) override { ++deviceLocks; }
  int inactivity = 0, activity = 0, updates = 0, deviceLocks = 0;

 private:
  std::shared_ptr<const pf::SecretBytes> key_;
};

std::shared_ptr<const pf::SecretBytes> makeKey(std::uint8_t fill) {
  return std::make_shared<const pf::SecretBytes>(pf::ByteView(std::vector<std::uint8_t>(32, fill)));
}

LWActivityPasscodeConfig passcode(std::int64_t timeout, std::shared_ptr<const pf::SecretBytes> key) {
  LWActivityPasscodeConfig config;
  config.inactivityTimeout = timeout;
  config.activityPasteboardKey = std::move(key);
  return config;
}

pf::Bytes packed(const pf::PlistDictionary& dictionary) {
  return *pf::Plist(dictionary).write(pf::PlistFormat::Binary);
}

// --- the record ---

TEST(AppActivityRecord, PacksTheFourKeysAsABinaryPlistThatPythonReads) {
  pf::Clock::useVirtual(kStart);
  LWAppActivity record = LWAppActivity().withUpdatedTime();
  record.userLoggedOut = true;
  auto data = record.clientPackedActivityData();
  ASSERT_TRUE(data);
  const fs::path file = lwtest::makeTempDirectory("activity") / "packed.plist";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data->data()), data->size());
  auto run = lwtest::runPython(R"(
import plistlib, sys, datetime
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00')
d = plistlib.loads(raw)
print(sorted(d))
print(type(d['lastActivityClockTime']).__name__, d['lastActivityClockTime'].replace(tzinfo=datetime.timezone.utc).timestamp())
print(d['userLoggedOut'], d['lastRecordedAbsoluteTime'], d['lastActivityAbsoluteTime'] == int(sys.argv[2]))
)",
                               {file.string(), std::to_string(record.absoluteTime)});
  fs::remove_all(file.parent_path());
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ(
      "['lastActivityAbsoluteTime', 'lastActivityClockTime', 'lastRecordedAbsoluteTime', 'userLoggedOut']\n"
      "datetime 1700000000.0\nTrue 1700000000 True\n",
      run.output);
  // Without a date the date key is absent; read back, the record is the same.
  LWAppActivity empty;
  EXPECT_FALSE(empty.packedDictionary().contains(kLWAppActivityDateKey));
  auto back = LWAppActivity::fromData(*data);
  ASSERT_TRUE(back);
  EXPECT_EQ(record.description(), back->description());
  pf::Clock::useReal();
}

TEST(AppActivityRecord, MergeKeepsTheLaterDateTheLargerTicksAndTheIncomingFlag) {
  pf::Clock::useVirtual(kStart);
  LWAppActivity mine;
  mine.date = pf::Date{kStart};
  mine.absoluteTime = 500;
  struct Case {
    const char* name;
    pf::PlistDictionary incoming;
    double date;
    std::uint64_t ticks;
    bool loggedOut;
  };
  const Case cases[] = {
      {"older date, smaller ticks",
       {{kLWAppActivityDateKey, pf::Plist(pf::Date{kStart - 10})}, {kLWAppActivityAbsoluteTimeKey, pf::Plist(100)}},
       kStart,
       500,
       false},
      {"newer date, larger ticks",
       {{kLWAppActivityDateKey, pf::Plist(pf::Date{kStart + 10})}, {kLWAppActivityAbsoluteTimeKey, pf::Plist(900)}},
       kStart + 10,
       900,
       false},
      {"flag only", {{kLWAppActivityUserLoggedOutKey, pf::Plist(true)}}, kStart, 500, true},
      {"ticks of another type count as absent",
       {{kLWAppActivityAbsoluteTimeKey, pf::Plist("900")}},
       kStart,
       500,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LWAppActivity merged = mine.updatedWithData(packed(c.incoming));
    EXPECT_EQ(c.date, merged.date->timeIntervalSince1970());
    EXPECT_EQ(c.ticks, merged.absoluteTime);
    EXPECT_EQ(c.loggedOut, merged.userLoggedOut);
    EXPECT_EQ(static_cast<std::uint64_t>(kStart), merged.lastRecordedAbsoluteTime);
  }
  pf::SystemLogCapture capture;
  EXPECT_FALSE(LWAppActivity::fromData(pf::Bytes::fromString("not a plist")));
  EXPECT_EQ(1u, capture.count("[Lanternway:Error] Failed to parse activity data. Error: "));
  EXPECT_FALSE(LWAppActivity::fromData(*pf::Plist(pf::Plist::Array{}).write(pf::PlistFormat::Binary)));
  pf::Clock::useReal();
}

TEST(AppActivityRecord, TicksToSecondsDividesFirstOnlyPastTenToTheFifteen) {
  struct Case {
    std::uint64_t interval, numer, denom, seconds;
  };
  const Case cases[] = {
      {1000000000000000ULL + 999999999ULL, 125, 3, 41666666},  // divided first: the remainder is dropped
      {1000000000000000ULL, 125, 3, 41666666},
      {999999999999999ULL, 125, 3, 41666666},
      {1ULL << 60, 1ULL << 20, 1, (1ULL << 20) * ((1ULL << 60) / 1000000000ULL)},  // would overflow multiplied first
      {5000000000ULL, 1, 1, 5},
      {5000000000ULL, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.seconds, LWTimeUtils::secondsFromAbsoluteInterval(c.interval, c.numer, c.denom)) << c.interval;
  }
  // multiplied first: 125 * 999999999999999 / 3 / 10^9
  EXPECT_EQ(41666666ULL, LWTimeUtils::secondsFromAbsoluteInterval(999999999999999ULL, 125, 3));
}

// --- the logger in one app ---

class ActivityLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Clock::useVirtual(kStart);
    application_ = app_.launch(nullptr);
    application_->becomeActive();
    pf::drainMainQueue();
  }
  void TearDown() override {
    logger_.reset();
    pf::drainMainQueue();
    pf::Clock::useReal();
  }
  std::unique_ptr<LWActivityLoggerImpl> makeLogger(std::shared_ptr<RecordingDelegate> delegate) {
    auto logger = std::make_unique<LWActivityLoggerImpl>(delegate);
    logger->setReader(reader_);
    return logger;
  }
  // A running logger with a 60-second timeout whose user was active just now;
  // the fixture keeps its delegate, which the logger only observes.
  void startActiveLogger(const std::shared_ptr<const pf::SecretBytes>& key) {
    delegate_ = std::make_shared<RecordingDelegate>(key);
    logger_ = makeLogger(delegate_);
    logger_->setPasscodeConfiguration(passcode(60, key));
    logger_->updateActivityToCurrentTime();
    logger_->start();
  }

  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<LWActivitySharedRecord> reader_ = std::make_shared<LWActivitySharedRecord>();
  std::unique_ptr<LWActivityLoggerImpl> logger_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(ActivityLoggerTest, InactivityIsDetectedWhenTheTimeoutRunsOutOnTheVirtualClock) {
  auto key = makeKey(7);
  auto delegate = std::make_shared<RecordingDelegate>(key);
  logger_ = makeLogger(delegate);
  logger_->setPasscodeConfiguration(passcode(60, key));
  EXPECT_EQ(60.0, logger_->maxInactivityDuration());

  logger_->updateActivityToCurrentTime();  // an unlock: activity now
  EXPECT_EQ(1, delegate->updates);
  logger_->start();
  EXPECT_EQ(LWActivityLoggerImpl::Running, logger_->state());
  EXPECT_TRUE(logger_->isActive());
  EXPECT_EQ(1, delegate->activity);

  pf::Clock::advance(30);
  logger_->logEvent();  // a touch at +30 moves the deadline to +90
  EXPECT_EQ(2, delegate->updates);
  pf::Clock::advance(59.5);  // +89.5: the +60 check and the delayed start found the user active
  EXPECT_EQ(0, delegate->inactivity);
  EXPECT_EQ(1, delegate->activity);
  pf::Clock::advance(0.5);
  EXPECT_EQ(1, delegate->inactivity);
  EXPECT_FALSE(logger_->isActive());

  logger_->logEvent();  // an inactive user's touches do not count
  EXPECT_EQ(2, delegate->updates);
  pf::Clock::advance(60);  // every check that finds the user inactive reports it
  EXPECT_EQ(2, delegate->inactivity);

  // LA.plist is sealed under the key: its bytes are not the plain record.
  auto path = LWActivityLoggerImpl::activityFilePath();
  ASSERT_TRUE(path);
  std::ifstream in(*path, std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(std::string::npos, sealed.find("bplist"));
  EXPECT_GE(sealed.size(), 49u);

  logger_->pause();
  EXPECT_EQ(LWActivityLoggerImpl::Paused, logger_->state());
  pf::Clock::advance(600);
  EXPECT_EQ(2, delegate->inactivity);  // no timer while paused
}

TEST_F(ActivityLoggerTest, WithoutPolicyTheMaximumIsAnHourAndAZeroTimeoutNeverAsksForAuthentication) {
  auto delegate = std::make_shared<RecordingDelegate>();
  logger_ = makeLogger(delegate);
  EXPECT_EQ(3600.0, logger_->maxInactivityDuration());
  logger_->start();  // no record: inactive at once
  EXPECT_EQ(1, delegate->inactivity);
  pf::Clock::advance(1.0);  // the first start runs twice
  EXPECT_EQ(2, delegate->inactivity);

  logger_->setPasscodeConfiguration(passcode(0, makeKey(1)));
  EXPECT_FALSE(logger_->isAuthenticationRequired());
  logger_->start();
  EXPECT_EQ(3, delegate->inactivity);
  pf::Clock::advance(3600);  // a maximum of 0 arms no timer that would spin
  EXPECT_EQ(3, delegate->inactivity);
}

TEST_F(ActivityLoggerTest, AFutureDateCountsAsActiveAndALoggedOutMergeClearsTheRecord) {
  auto key = makeKey(3);
  auto delegate = std::make_shared<RecordingDelegate>(key);
  logger_ = makeLogger(delegate);
  logger_->setPasscodeConfiguration(passcode(60, key));
  LWAppActivity future;
  future.date = pf::Date{kStart + 30};
  LWActivitySharedRecord::writeActivityData(*future.clientPackedActivityData(), key.get());
  logger_->start();
  EXPECT_TRUE(logger_->isActive());
  pf::Clock::advance(89.9);  // next check after maximum + 30 s
  EXPECT_EQ(0, delegate->inactivity);
  pf::Clock::advance(0.1);
  EXPECT_EQ(1, delegate->inactivity);

  const int updates = delegate->updates;
  logger_->updateWithData(packed(
      {{kLWAppActivityUserLoggedOutKey, pf::Plist(true)}, {kLWAppActivityDateKey, pf::Plist(pf::Date{kStart + 500})}}));
  const LWAppActivity record = logger_->lastActivity();
  EXPECT_TRUE(record.userLoggedOut);
  EXPECT_FALSE(record.date);
  EXPECT_EQ(0u, record.absoluteTime);
  EXPECT_EQ(updates, delegate->updates);  // no date: nothing is sent
}

TEST_F(ActivityLoggerTest, StartAfterTheBackgroundRunsTwiceOneSecondApart) {
  auto delegate = std::make_shared<RecordingDelegate>();
  logger_ = makeLogger(delegate);
  logger_->start();
  EXPECT_EQ(1, delegate->inactivity);
  pf::Clock::advance(1.0);
  EXPECT_EQ(2, delegate->inactivity);  // the delayed second start
  logger_->start();
  pf::Clock::advance(1.0);
  EXPECT_EQ(3, delegate->inactivity);  // once: no background in between

  application_->resignActive();
  application_->enterBackground();
  pf::drainMainQueue();
  logger_->start();
  pf::Clock::advance(1.0);
  EXPECT_EQ(5, delegate->inactivity);
}

TEST_F(ActivityLoggerTest, ADeviceLockSeenThroughDarwinNotificationsIsReportedOnceWhenActiveAgain) {
  auto key = makeKey(9);
  auto delegate = std::make_shared<RecordingDelegate>(key);
  logger_ = makeLogger(delegate);
  LWActivityPasscodeConfig config = passcode(300, key);
  config.shouldLockContainerOnDeviceLock = true;
  config.listOfListeners = {"com.example.lockstate", "com.example.lockcomplete"};
  logger_->setPasscodeConfiguration(config);
  logger_->updateActivityToCurrentTime();
  logger_->start();
  pf::Clock::advance(1.0);

  application_->resignActive();
  logger_->pause();
  pf::notifyPost("com.example.lockcomplete");
  pf::drainMainQueue();
  application_->becomeActive();
  logger_->start();
  EXPECT_EQ(1, delegate->deviceLocks);
  pf::Clock::advance(1.0);  // the second start finds the flag cleared
  logger_->start();
  EXPECT_EQ(1, delegate->deviceLocks);

  // A name the policy does not list, or a policy without container locking,
  // locks nothing.
  pf::notifyPost("com.example.other");
  pf::drainMainQueue();
  logger_->start();
  EXPECT_EQ(1, delegate->deviceLocks);
  config.shouldLockContainerOnDeviceLock = false;
  logger_->setPasscodeConfiguration(config);
  pf::notifyPost("com.example.lockstate");
  pf::drainMainQueue();
  logger_->start();
  EXPECT_EQ(1, delegate->deviceLocks);
}

TEST_F(ActivityLoggerTest, ADeviceLockWhileTheSharedRecordSaysLoggedOutSendsNothing) {
  auto key = makeKey(4);
  auto delegate = std::make_shared<RecordingDelegate>(key);
  logger_ = makeLogger(delegate);
  LWActivityPasscodeConfig config = passcode(300, key);
  config.shouldLockContainerOnDeviceLock = true;
  config.listOfListeners = {"com.example.lockstate"};
  logger_->setPasscodeConfiguration(config);
  LWAppActivity out;
  out.userLoggedOut = true;
  LWActivitySharedRecord::writeActivityData(*out.clientPackedActivityData(), key.get());
  EXPECT_TRUE(logger_->isUserLoggedOut());
  pf::notifyPost("com.example.lockstate");
  pf::drainMainQueue();
  logger_->start();
  EXPECT_EQ(0, delegate->deviceLocks);
}

// The client app logs the user out, through the shared item or through a
// check-in answer; this app resigns, and another app puts back a copy of the
// item taken before the logout. The logout stays in force: while paused, and
// after the next start.
TEST_F(ActivityLoggerTest, AnOlderItemPutBackUndoesNoLogoutFromEitherSource) {
  enum class Source { SharedItem, CheckinAnswer };
  for (Source source : {Source::SharedItem, Source::CheckinAnswer}) {
    SCOPED_TRACE(source == Source::SharedItem ? "shared item" : "check-in answer");
    auto key = makeKey(6);
    auto delegate = std::make_shared<RecordingDelegate>(key);
    logger_ = makeLogger(delegate);
    logger_->setPasscodeConfiguration(passcode(60, key));
    logger_->updateActivityToCurrentTime();
    auto before = reader_->readActivitiesWithKey(key.get());
    ASSERT_TRUE(before && before->size() == 1u);
    const pf::Bytes copy = before->front();
    logger_->start();
    ASSERT_TRUE(logger_->isActive());

    pf::Clock::advance(5);
    const double now = pf::Clock::now();
    const pf::Bytes logout =
        packed({{kLWAppActivityUserLoggedOutKey, pf::Plist(true)},
                {kLWAppActivityDateKey, pf::Plist(pf::Date{now})},
                {kLWAppActivityUserLastRecordedAbsoluteTimeKey, pf::Plist(static_cast<std::int64_t>(now))}});
    if (source == Source::SharedItem) LWActivitySharedRecord::writeActivityData(logout, key.get());
    else logger_->updateWithData(logout);
    EXPECT_TRUE(logger_->isAuthenticationRequired());

    logger_->pause();
    pf::Clock::advance(5);
    LWActivitySharedRecord::writeActivityData(copy, key.get());
    EXPECT_TRUE(logger_->isAuthenticationRequired()) << "paused";
    logger_->start();
    EXPECT_TRUE(logger_->isAuthenticationRequired()) << "started again";
    logger_->stop();
  }
}

// The client app logs the user out through the shared item; its record
// carries the device's ticks of the last activity it saw. The user then logs
// in, and the check-in answer brings the client app's record, with or
// without ticks. Merged into the logout, a record without ticks keeps that
// logout's, which lie before this app read it: the login holds all the same
// when the record comes back from the shared item at the next checks.
TEST_F(ActivityLoggerTest, ACheckInLoginAfterALogoutWithTicksHolds) {
  for (bool loginTicks : {false, true}) {
    SCOPED_TRACE(loginTicks ? "login with ticks" : "login with a date only");
    auto key = makeKey(8);
    startActiveLogger(key);
    ASSERT_TRUE(logger_->isActive());

    pf::Clock::advance(5);
    const auto seconds = [] { return pf::Plist(static_cast<std::int64_t>(pf::Clock::now())); };
    const auto ticks = [] { return pf::Plist(static_cast<std::int64_t>(pf::Clock::absoluteTicks())); };
    LWActivitySharedRecord::writeActivityData(packed({{kLWAppActivityUserLoggedOutKey, pf::Plist(true)},
                                                      {kLWAppActivityDateKey, pf::Plist(pf::Clock::date())},
                                                      {kLWAppActivityAbsoluteTimeKey, ticks()},
                                                      {kLWAppActivityUserLastRecordedAbsoluteTimeKey, seconds()}}),
                                              key.get());
    pf::Clock::advance(1);
    ASSERT_TRUE(logger_->isAuthenticationRequired()) << "the client app's logout is read";

    pf::Clock::advance(5);
    pf::PlistDictionary login{{kLWAppActivityUserLoggedOutKey, pf::Plist(false)},
                              {kLWAppActivityDateKey, pf::Plist(pf::Clock::date())}};
    if (loginTicks) login.set(kLWAppActivityAbsoluteTimeKey, ticks());
    logger_->updateWithData(packed(login));
    EXPECT_FALSE(logger_->isAuthenticationRequired()) << "the login read back from the shared item";
    pf::Clock::advance(50);  // the timer's check at 60 s
    EXPECT_TRUE(logger_->isActive()) << "the timer's check";
    logger_->stop();
  }
}

// The device's ticks start again from 0 when it restarts. A copy of a record
// made before the restart, put back after the logout, bears ticks that lie
// ahead of the device's: they say nothing of when it was made, and it logs
// nobody in, though its date lies within the timeout. The client app's next
// login still counts.
TEST_F(ActivityLoggerTest, ARecordWithTicksFromBeforeARestartIsNoLogin) {
  auto key = makeKey(9);
  startActiveLogger(key);
  ASSERT_TRUE(logger_->isActive());
  const auto seconds = [] { return pf::Plist(static_cast<std::int64_t>(pf::Clock::now())); };
  const pf::Bytes copy =
      packed({{kLWAppActivityUserLoggedOutKey, pf::Plist(false)},
              {kLWAppActivityDateKey, pf::Plist(pf::Clock::date())},
              {kLWAppActivityAbsoluteTimeKey,
               pf::Plist(static_cast<std::int64_t>(pf::Clock::absoluteTicks() + 10'000'000'000'000ULL))},
              {kLWAppActivityUserLastRecordedAbsoluteTimeKey, seconds()}});

  pf::Clock::advance(5);
  LWActivitySharedRecord::writeActivityData(packed({{kLWAppActivityUserLoggedOutKey, pf::Plist(true)},
                                                    {kLWAppActivityDateKey, pf::Plist(pf::Clock::date())},
                                                    {kLWAppActivityUserLastRecordedAbsoluteTimeKey, seconds()}}),
                                            key.get());
  ASSERT_TRUE(logger_->isAuthenticationRequired()) << "the client app's logout is read";
  pf::Clock::advance(1);
  LWActivitySharedRecord::writeActivityData(copy, key.get());
  EXPECT_TRUE(logger_->isAuthenticationRequired()) << "the copy from before the restart";

  pf::Clock::advance(1);
  LWActivitySharedRecord::writeActivityData(
      packed({{kLWAppActivityUserLoggedOutKey, pf::Plist(false)},
              {kLWAppActivityDateKey, pf::Plist(pf::Clock::date())},
              {kLWAppActivityAbsoluteTimeKey, pf::Plist(static_cast<std::int64_t>(pf::Clock::absoluteTicks()))},
              {kLWAppActivityUserLastRecordedAbsoluteTimeKey, seconds()}}),
      key.get());
  EXPECT_FALSE(logger_->isAuthenticationRequired()) << "the client app logged the user in again";
  logger_->stop();
}

// --- two apps on one device ---

TEST(ActivityAcrossApps, ActivityInOneAppCountsInAnotherWithTheSameKeyOnly) {
  pf::Clock::useVirtual(kStart);
  lwtest::TempDevice device;
  for (const char* id : {"com.example.first", "com.example.second", "com.example.third"}) {
    ASSERT_TRUE(device->installApp({id, {}, {}}));
    ASSERT_TRUE(pf::writeAppBundle(*device, id, {}));
  }
  auto key = makeKey(5);
  auto run = [&](const char* bundleIdentifier, std::shared_ptr<const pf::SecretBytes> appKey, auto&& body) {
    pf::AppProcessConfig config;
    config.device = device.shared();
    config.bundleIdentifier = bundleIdentifier;
    pf::AppProcess::start(config);
    {
      auto delegate = std::make_shared<RecordingDelegate>(appKey);
      LWActivityLoggerImpl logger(delegate);
      auto reader = std::make_shared<LWActivitySharedRecord>();  // held weakly by the logger
      logger.setReader(reader);
      logger.setPasscodeConfiguration(passcode(60, appKey));
      body(logger, *delegate);
      logger.stop();
    }
    pf::drainMainQueue();
    pf::AppProcess::end();
  };

  // The user works in the first app until +40.
  run("com.example.first", key, [](LWActivityLoggerImpl& logger, RecordingDelegate&) {
    logger.updateActivityToCurrentTime();
    logger.start();
    pf::Clock::advance(40);
    logger.logEvent();
  });
  pf::Clock::advance(50);  // +90: the first app's own clock says 50 s idle
  run("com.example.second", key, [](LWActivityLoggerImpl& logger, RecordingDelegate& delegate) {
    logger.start();  // no activity of its own, but the shared record is 50 s old
    EXPECT_TRUE(logger.isActive());
    EXPECT_EQ(0, delegate.inactivity);
    pf::Clock::advance(10);
    EXPECT_EQ(1, delegate.inactivity);
  });
  run("com.example.third", makeKey(6), [](LWActivityLoggerImpl& logger, RecordingDelegate& delegate) {
    logger.start();  // another key cannot open the record
    EXPECT_FALSE(logger.isActive());
    EXPECT_EQ(1, delegate.inactivity);
  });
  pf::Clock::useReal();
}

}  // namespace
