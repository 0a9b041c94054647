// The engine's check-in road against recording doubles of its companions:
// the schedule's arithmetic, the timer on the virtual clock, the request's
// parameters, the retire paths, Guided Access, the device lock, the bus
// callbacks and the last-check-in-attempt record (opened with OpenSSL).

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

#include "EngineDoubles.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/bus/LWSDKSettingsMap.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/core/LWCheckinSchedule.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Data.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
using lwtest::Journal;

// The fixture starts its virtual clock here, and the schedules count back from it, so every age in
// the tests is an exact number of seconds. In hexadecimal it is 0x6553f100, which the record test
// checks byte by byte.
constexpr std::uint64_t kNow = 1'700'000'000;

// Attempt and success are absolute times in seconds since 1970 and the interval is in seconds, but
// the two out-of-touch limits are in minutes. A limit left at 0 is off, so a test that leaves out
// both never goes out of touch.
LWAuthSchedule schedule(std::int64_t state, std::int32_t interval, std::uint64_t attempt, std::uint64_t success,
                        std::int32_t deauthorizeMins = 0, std::int32_t retireMins = 0) {
  LWAuthSchedule s;
  s.authState = state;
  s.checkinIntervalSecs = interval;
  s.lastCheckinAttemptSSE = attempt;
  s.lastSuccessfulCheckinSSE = success;
  s.outOfTouchDeauthorizeMins = deauthorizeMins;
  s.outOfTouchRetireMins = retireMins;
  return s;
}

// --- Arithmetic ----------------------------------------------------------------------

struct TimerCase {
  const char* name;
  LWAuthSchedule schedule;
  // Absolute seconds as well; 0 means that the device has no record of its own.
  std::uint64_t localAttempt;
  std::optional<std::int64_t> secondsLeft;  // nullopt: never attempted, due at once
};

// The time left is the last attempt plus the interval minus now, and the later of the stored and
// the local attempt counts: 400 s and 50 s ago with an interval of 300 leave 250. The local one
// counts only once a check-in has succeeded, so without a success a stored attempt 100 s ago still
// leaves 200 although the local one is 10 s old. An attempt 5000 s in the future leaves 300, not
// 5300, so a clock that was set back cannot put off check-ins for long.
TEST(CheckinSchedule, SecondsUntilTheNextCheckin) {
  const TimerCase cases[] = {
      {"attempt 100 s ago", schedule(1, 300, kNow - 100, kNow - 100), 0, 200},
      {"attempt 400 s ago is overdue", schedule(1, 300, kNow - 400, kNow - 400), 0, -100},
      {"due now", schedule(1, 300, kNow - 300, kNow - 300), 0, 0},
      {"later local attempt counts", schedule(1, 300, kNow - 400, kNow - 400), kNow - 50, 250},
      {"attempt in the future: one interval", schedule(1, 300, kNow + 5000, kNow - 10), 0, 300},
      {"no success: local record ignored", schedule(1, 300, 0, 0), kNow - 100, std::nullopt},
      {"no success: only the stored attempt", schedule(1, 300, kNow - 100, 0), kNow - 10, 200},
      {"never attempted", schedule(1, 300, 0, 0), 0, std::nullopt},
      {"decades overdue never wraps", schedule(1, std::numeric_limits<std::int32_t>::min(), 1, 1), 0,
       std::numeric_limits<std::int32_t>::min() - static_cast<std::int64_t>(kNow - 1)},
  };
  // The last case comes to -2147483648 - 1699999999 = -3847483647, which does not fit in 32 bits;
  // the sum has to be done in 64.
  for (const TimerCase& c : cases) {
    EXPECT_EQ(LWSecondsUntilNextCheckin(c.schedule, c.localAttempt, kNow), c.secondsLeft) << c.name;
  }
}

struct OutOfTouchCase {
  const char* name;
  LWAuthSchedule schedule;
  LWOutOfTouch expected;
};

// A limit is passed when the time since the last success exceeds its minutes by more than 10 s:
// for one minute, 70 s is still in touch and 71 s is not. Retire is decided before deauthorize, so
// 1000 s against limits of 1 and 2 minutes retires. With no success on record, or one in the
// future, there is no age to measure and the answer is No.
TEST(CheckinSchedule, OutOfTouchLimits) {
  // The largest limit times 60 overflows 32 bits and would wrap to -60, a limit passed at once.
  // The 40'000'000 minutes below are 2.4 billion seconds, also past the signed 32-bit range yet
  // longer than the 1.7 billion elapsed, so the right answer is still No.
  constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
  const OutOfTouchCase cases[] = {
      {"retire 1 min, 71 s", schedule(1, 300, 0, kNow - 71, 0, 1), LWOutOfTouch::Retire},
      {"retire 1 min, 70 s", schedule(1, 300, 0, kNow - 70, 0, 1), LWOutOfTouch::No},
      {"deauthorize 1 min, 71 s", schedule(1, 300, 0, kNow - 71, 1, 0), LWOutOfTouch::Deauthorize},
      {"both passed: retire wins", schedule(1, 300, 0, kNow - 1000, 1, 2), LWOutOfTouch::Retire},
      {"only deauthorize passed", schedule(1, 300, 0, kNow - 100, 1, 5), LWOutOfTouch::Deauthorize},
      {"never succeeded", schedule(1, 300, 0, 0, 1, 1), LWOutOfTouch::No},
      {"success in the future", schedule(1, 300, 0, kNow + 1000, 1, 1), LWOutOfTouch::No},
      {"zero limits are off", schedule(1, 300, 0, 1, 0, 0), LWOutOfTouch::No},
      {"negative limits are off", schedule(1, 300, 0, 1, -1, -5), LWOutOfTouch::No},
      {"a huge limit never retires at once", schedule(1, 300, 0, kNow - 400'000'000, kHuge, kHuge), LWOutOfTouch::No},
      {"a huge limit still counts", schedule(1, 300, 0, 1, 0, 40'000'000), LWOutOfTouch::No},
  };
  for (const OutOfTouchCase& c : cases) EXPECT_EQ(LWOutOfTouchState(c.schedule, kNow), c.expected) << c.name;
}

// --- The engine ----------------------------------------------------------------------

class CheckinTest : public ::testing::Test {
 protected:
  // The clock turns virtual before a test launches the app or sets up the engine, so timers and
  // attempt records start from kNow.
  explicit CheckinTest(lwtest::InProcessAppOptions options = lwtest::engineAppOptions()) : app_(std::move(options)) {
    pf::Clock::useVirtual(static_cast<double>(kNow));
  }
  // This body runs before the members are destroyed, so blocks still queued on the main queue find
  // the companions, the delegate and the application alive. The clock goes back to real time last,
  // after the drain, because it is shared by the whole process.
  ~CheckinTest() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    if (auto engine = Lanternway_impl::shared()) impl::stop(engine);
    pf::drainMainQueue();
    pf::Clock::useReal();
  }
  // Launches the app and sets the engine up (the wrapper's way, with a
  // wrapper version when given), not active yet.
  std::shared_ptr<Lanternway_impl> setUp(std::optional<std::string> wrapper = std::nullopt) {
    // Google Test calls only SetUp with a capital S, so a test calls this one itself, usually
    // after scripting what the engine is to find at its start. It also fills application_, which
    // becomeActive and resignActive dereference.
    application_ = app_.launch(delegate_);
    impl::setupWithDelegate(Lanternway_impl::runtimeClass(), delegate_, false, wrapper, false);
    auto engine = Lanternway_impl::shared();
    impl::startWithLaunchOptions(engine, {});
    return engine;
  }
  // The app's life cycle as the decorated app delegate hands it to the engine.
  void becomeActive() {
    // The application changes state first, so the engine already finds it active when it is told.
    // The drain runs what the engine queued, and the test can check the results right after the
    // call.
    application_->becomeActive();
    impl::applicationDidBecomeActive(Lanternway_impl::shared(), application_);
    pf::drainMainQueue();
  }
  void resignActive() {
    // Unlike becomeActive this does not drain the main queue; a test that needs queued work done
    // has to drain it itself.
    application_->resignActive();
    impl::applicationWillResignActive(Lanternway_impl::shared(), application_);
  }
  Journal& journal() { return companions_.journal(); }
  lwtest::EngineScript& script() { return companions_.script(); }
  // The list itself and not a copy: clearing it makes the next request number 0 again.
  std::vector<pf::PlistDictionary>& requests() { return script().checkinRequests; }
  // A missing key reads as false, so a false result does not prove that the request carried the
  // key. The request must exist; tests check the size of the list before they index it.
  static bool flag(const pf::PlistDictionary& request, const char* key) {
    const pf::Plist* value = request.find(key);
    return value && value->boolValue();
  }

  // Declared first and so destroyed last: the delegate below writes into this object's journal.
  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  // The journal belongs to companions_. The shared pointer has an empty deleter, so letting go of
  // the delegate never frees it.
  std::shared_ptr<lwtest::TestDelegate> delegate_ =
      lwtest::TestDelegate::make(std::shared_ptr<Journal>(&companions_.journal(), [](Journal*) {}));
  std::shared_ptr<pf::Application> application_;
};

TEST_F(CheckinTest, WithoutAuthConfigurationBecomingActiveChecksInWaitingAndSetsNoTimer) {
  setUp();
  EXPECT_TRUE(requests().empty());  // not active at start
  becomeActive();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
  EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyIsForce));
  // No schedule is scripted, so there is no interval to count. Any timer set by mistake with an
  // interval of up to 100000 s would show here as a second request.
  pf::Clock::advance(100000);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CheckinTest, TimerFiresWhenTheIntervalHasPassed) {
  // An interval of 300 s less the 100 s already gone leaves 200: nothing after 199 s, the request
  // on the next second.
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, kNow - 100, kNow - 100);
  setUp();
  becomeActive();
  EXPECT_TRUE(requests().empty());
  pf::Clock::advance(199);
  EXPECT_TRUE(requests().empty());
  // Due now, authorized and in touch: no waiting.
  pf::Clock::advance(1);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
}

TEST_F(CheckinTest, OverdueAndDueNowCheckInAtOnceWaitingWhenNotAuthorizedOrOutOfTouch) {
  // Seconds before now of the last attempt and success, with the limits.
  struct Case {
    const char* name;
    std::int64_t state;
    std::uint64_t ago;
    std::int32_t deauthorizeMins;
    // Whether the request must ask to wait for the result. The last case waits although it is
    // authorized: 400 s without a success is past its limit of one minute.
    bool waiting;
  } cases[] = {
      {"overdue, authorized", LWAUTHSTATE_AUTHORIZED, 400, 0, false},
      {"due now", LWAUTHSTATE_AUTHORIZED, 300, 0, false},
      {"not authorized", LWAUTHSTATE_UNAUTHORIZED, 400, 0, true},
      {"out of touch", LWAUTHSTATE_AUTHORIZED, 400, 1, true},
  };
  auto engine = setUp();
  // With no schedule scripted yet this checks in by itself; the loop clears that request before
  // its first case.
  becomeActive();
  for (const Case& c : cases) {
    // Far from the previous case's attempt, which the engine recorded.
    pf::Clock::advance(10000);
    // Read again for each case because the clock has moved. The engine's own record is now 10000 s
    // old, so the scripted attempt, 300 or 400 s ago, is the later one and decides.
    const auto now = static_cast<std::uint64_t>(pf::Clock::now());
    requests().clear();
    script().authSchedule = schedule(c.state, 300, now - c.ago, now - c.ago, c.deauthorizeMins);
    // Starts as the opposite of the expected result, so the check below shows that the call wrote
    // it. The refused request after the loop starts from true for the same reason.
    bool handedOver = false;
    impl::updateCheckinTimer(engine, &handedOver);
    ASSERT_EQ(requests().size(), 1u) << c.name;
    EXPECT_TRUE(handedOver) << c.name;
    EXPECT_EQ(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult), c.waiting) << c.name;
  }
  // A request the bus refuses is no hand-over.
  pf::Clock::advance(10000);
  script().busAcceptsCheckin = false;
  bool handedOver = true;
  impl::updateCheckinTimer(engine, &handedOver);
  // The double records a request even when it refuses it: one from the last case and this one.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(handedOver);
}

TEST_F(CheckinTest, RequestCarriesParametersInOrderAndTheFirstTimeFlag) {
  // The wrapper version given here is what puts wrapperVersion among the parameters.
  setUp("5.1");
  auto engine = Lanternway_impl::shared();
  // The bus refuses the first request: the flag and the reports stay.
  script().busAcceptsCheckin = false;
  // No schedule is scripted, so becoming active makes the first request, the one that is refused.
  becomeActive();
  ASSERT_EQ(requests().size(), 1u);
  // A first launch keeps its state in the legacy form, so the reports go.
  EXPECT_EQ(requests()[0].keys(),
            (std::vector<std::string>{"reportsData", "wrapperVersion", "isFirstTime", "hasEncryptionKeys",
                                      "libraryVersion", "isForce", "shouldWaitForResult"}));
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyIsFirstTime));
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys));  // locked
  EXPECT_EQ(*requests()[0].find("libraryVersion"), pf::Plist(impl::version(Lanternway_impl::runtimeClass())));
  EXPECT_TRUE(impl::firstTimeCheckin(engine));
  // The reports are read for the request but not reset, so a refused request loses none of them.
  EXPECT_EQ(journal().count("reports.array:keep"), 1u);
  EXPECT_EQ(journal().count("reports.reset"), 0u);
  // The order matters: analytics end, then the reports are saved, and only then is the array for
  // the request read.
  EXPECT_LT(journal().indexOf("analytics.end"), journal().indexOf("reports.save"));
  EXPECT_LT(journal().indexOf("reports.save"), journal().indexOf("reports.array:keep"));

  // Taken: the reports go, and the next request is no first one.
  script().busAcceptsCheckin = true;
  // The first flag is waiting, the second is force; here a forced check-in that does not wait.
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, true));
  EXPECT_TRUE(flag(requests()[1], LWAppInterfaceBusCheckinParameterKeyIsForce));
  // Still the first time, because the refused request did not use the flag up. The next request,
  // made after this one was taken, no longer carries it.
  EXPECT_TRUE(flag(requests()[1], LWAppInterfaceBusCheckinParameterKeyIsFirstTime));
  EXPECT_EQ(journal().count("reports.reset"), 1u);
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_FALSE(flag(requests()[2], LWAppInterfaceBusCheckinParameterKeyIsFirstTime));

  // A retire at the app's request starts the count afresh, so the fourth request is a first one
  // again.
  impl::retire(engine);
  EXPECT_EQ(journal().count("store.retireAtAppsRequest"), 1u);
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_TRUE(flag(requests()[3], LWAppInterfaceBusCheckinParameterKeyIsFirstTime));
}

TEST_F(CheckinTest, ActivityTravelsSealedUnderTheActivityKey) {
  const pf::Bytes key(32, 0x5a);
  script().activityPasteboardKey = key;
  script().packedActivity = pf::Bytes::fromString("packed activity");
  auto engine = setUp();
  // The app was never made active: a check-in asked for directly does not need that.
  ASSERT_TRUE(impl::doCheckinWaitingForResult(engine, true, false));
  const pf::Plist* encoded = requests()[0].find(LWAppInterfaceBusCheckinParameterKeyEncodedActivity);
  ASSERT_TRUE(encoded && encoded->asString());
  // The parameter is text, the Base64 form of the sealed bytes. Decoding it and opening it with
  // the same 32-byte key, as the client app would, gives back the packed activity.
  auto opened = lwtest::ReferenceClientApp::open(key, lwtest::ReferenceClientApp::fromBase64(*encoded->asString()));
  EXPECT_EQ(opened, pf::Bytes::fromString("packed activity"));
}

// Not due yet, authorized, the client app offers secure file I/O, but the
// keys are gone and no prompt can bring them back: a check-in that does not
// wait, and the timer for the next one all the same.
TEST_F(CheckinTest, KeysGoneWithoutAPromptCheckInAndKeepTheTimer) {
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, kNow - 100, kNow - 100);
  script().clientCapabilities = 1;  // secure file I/O
  auto engine = setUp();
  // The rest depends on this: with keys in hand, becoming active before the interval has passed
  // would start nothing.
  ASSERT_TRUE(LWKeymaster::sharedInstance().isLocked());
  becomeActive();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
  // Without the capability nothing starts before the timer.
  script().clientCapabilities = 0;
  // Becoming active again works out the timer anew, this time from the request just made.
  resignActive();
  becomeActive();
  EXPECT_EQ(requests().size(), 1u);
  // The interval runs from that request at kNow. Had the stored attempt of 100 s earlier still
  // counted, the timer would have fired after 200 s.
  pf::Clock::advance(299);  // the attempt just made counts
  EXPECT_EQ(requests().size(), 1u);
  pf::Clock::advance(1);
  EXPECT_EQ(requests().size(), 2u);
}

// Not due yet: only an authorized app of a client with secure file I/O whose
// keys are gone asks for them again, by a prompt when one can bring them
// back, else by a check-in unless the passcode extension is on screen.
TEST_F(CheckinTest, NotDueTheKeysComeBackByAPromptOrACheckinOnlyWhenAllThreeHold) {
  struct Row {
    const char* name;
    std::int64_t state;
    // A set of bits: the row with 4 does offer something, but not the bit 1 that stands for secure
    // file I/O, and so gets nothing.
    std::int32_t capabilities;
    bool locked;
    bool canPrompt;
    // Matters only when no prompt is possible: the first row has the extension on screen and still
    // prompts.
    bool extensionActive;
    const char* outcome;  // "prompt", "checkin" or "nothing"
  } rows[] = {
      {"prompt", LWAUTHSTATE_AUTHORIZED, 1, true, true, true, "prompt"},
      {"no prompt: check-in", LWAUTHSTATE_AUTHORIZED, 1, true, false, false, "checkin"},
      {"no prompt, extension on screen", LWAUTHSTATE_AUTHORIZED, 1, true, false, true, "nothing"},
      {"keys held", LWAUTHSTATE_AUTHORIZED, 1, false, true, false, "nothing"},
      {"not authorized", LWAUTHSTATE_UNAUTHORIZED, 1, true, true, false, "nothing"},
      {"no secure file I/O", LWAUTHSTATE_AUTHORIZED, 4, true, true, false, "nothing"},
  };
  auto engine = setUp();
  becomeActive();
  // The prompt's own conditions and the extension are scripted here; the
  // timer's choice among them is what counts.
  const Row* current = nullptr;
  // Replacing a method changes the class for the whole process, so the destructor puts the earlier
  // implementation back, also when an ASSERT leaves the test early. The replacements hold a
  // reference to current, which is declared before them and outlives them, but it is null until
  // the loop starts: nothing may call them before that.
  struct Restore {
    pf::Sel sel;
    const pf::Imp* imp;
    ~Restore() { pf::classReplaceMethod(Lanternway_impl::runtimeClass(), sel, imp); }
  } restore[] = {{impl::canPromptForAuthentication.sel(),
                  pf::replaceMethod(Lanternway_impl::runtimeClass(), impl::canPromptForAuthentication,
                                    [&current](Lanternway_impl*, pf::Sel) { return current->canPrompt; })},
                 {impl::isPasscodeExtensionActive.sel(),
                  pf::replaceMethod(Lanternway_impl::runtimeClass(), impl::isPasscodeExtensionActive,
                                    [&current](Lanternway_impl*, pf::Sel) { return current->extensionActive; })},
                 {impl::promptForAuthentication.sel(),
                  pf::replaceMethod(Lanternway_impl::runtimeClass(), impl::promptForAuthentication,
                                    [this](Lanternway_impl*, pf::Sel) { journal().add("prompt"); })}};
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    current = &row;
    // The clock stands still in this test, so no row is ever due. The stored attempt leaves 200 s
    // and one recorded by an earlier request leaves 300.
    script().authSchedule = schedule(row.state, 300, kNow - 100, kNow - 100);
    script().clientCapabilities = row.capabilities;
    if (row.locked) {
      keymaster.lock();
    } else {
      keymaster.unlockWithAppKey(pf::Bytes(32, 0x21), pf::Bytes(32, 0x22));
    }
    // Cleared after the lock or unlock, so that only what updateCheckinTimer does is counted for
    // the row.
    requests().clear();
    journal().clear();
    pf::SystemLogCapture log;
    const std::string outcome = row.outcome;
    bool handedOver = outcome != "checkin";  // the result flag is written either way
    impl::updateCheckinTimer(engine, &handedOver);
    EXPECT_EQ(journal().count("prompt"), outcome == "prompt" ? 1u : 0u);
    EXPECT_EQ(log.count("[Lanternway:Status] App is authorized but secure services are unavailable; prompting for "
                        "user authentication."),
              outcome == "prompt" ? 1u : 0u);
    ASSERT_EQ(requests().size(), outcome == "checkin" ? 1u : 0u);
    EXPECT_EQ(log.count("[Lanternway:Status] App is authorized but secure services are unavailable; attempting "
                        "checkin."),
              outcome == "checkin" ? 1u : 0u);
    EXPECT_EQ(handedOver, outcome == "checkin");
    if (outcome == "checkin") {
      EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
      EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyIsForce));
    }
  }
  // The keymaster is a shared instance, so it is left locked whatever the last row did.
  keymaster.lock();
}

// A retire for the missing client app removes the record of the last
// check-in attempt.
TEST_F(CheckinTest, RetireForTheMissingClientRemovesTheAttemptRecord) {
  auto engine = setUp();
  // The content does not matter, only that a file is there to be removed. 56 bytes is the size of
  // a real sealed record.
  ASSERT_TRUE(pf::Data::writeBytesToFile(pf::Bytes(56, 1), Lanternway_impl::lastCheckinAttemptFilePath(), 0, nullptr));
  script().clientInstalled = false;
  EXPECT_FALSE(impl::doCheckinWaitingForResult(engine, true, false));
  EXPECT_FALSE(pf::FileManager::defaultManager()->fileExists(Lanternway_impl::lastCheckinAttemptFilePath()));
}

TEST_F(CheckinTest, MissingClientAppRetiresAndReadiesTheEngine) {
  script().clientInstalled = false;
  auto engine = setUp();
  // Drops what the setup wrote, so the entries below come from the check-in alone.
  journal().clear();
  EXPECT_FALSE(impl::doCheckinWaitingForResult(engine, true, false));
  EXPECT_TRUE(requests().empty());
  const std::vector<std::string> expected = {"bus.retire", "store.retireDueToNoClient", "reports.retireDueToNoClient"};
  std::vector<std::string> seen;
  // Keeps only the entries of the bus, the store and the reports; their order is compared, and the
  // delegate's entries would get in the way.
  for (const auto& e : journal().entries())
    if (e.rfind("bus.", 0) == 0 || e.rfind("store.", 0) == 0 || e.rfind("reports.", 0) == 0) seen.push_back(e);
  EXPECT_EQ(seen, expected);
  // The engine counts as ready as soon as the call returns, while the delegate's entry is polled
  // for, so the test does not depend on when it is delivered.
  EXPECT_TRUE(impl::isReady(engine));
  EXPECT_TRUE(lwtest::waitUntil([&] { return journal().count("ready") == 1; }));
}

TEST_F(CheckinTest, ClientRemovedWhileReadyAndAuthorizedRetiresAtBecomeActiveAndEvents) {
  auto engine = setUp();
  becomeActive();
  impl::notifyLanternwayReadyState(engine);
  // Attempted just now with an hour to go: becoming active has no check-in due that could retire
  // the app by its own look for the client app.
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 3600, kNow, kNow);
  // Checked in before: the engine may start without asking for the client app.
  impl::setLanternwayFirstReadyTime(Lanternway_impl::runtimeClass());
  journal().clear();
  impl::retireLanternwayIfQVClientWasRemoved(engine);
  EXPECT_EQ(journal().count("bus.retire"), 0u);  // still installed
  script().clientInstalled = false;
  resignActive();
  becomeActive();
  EXPECT_EQ(journal().count("store.retireDueToNoClient"), 1u);
  // Cleared so that the next count belongs to the event and not to becoming active.
  journal().clear();
  impl::sendEvent(engine, nullptr);  // every event looks again
  EXPECT_EQ(journal().count("store.retireDueToNoClient"), 1u);
}

TEST_F(CheckinTest, GuidedAccessUnauthorizesAnUnwrappedAppAndChecksInWhenItEnds) {
  auto engine = setUp();
  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(true).ok());
  journal().clear();
  pf::SystemLogCapture log;
  // The engine was set up without a wrapper version, which is what makes this an unwrapped app.
  EXPECT_FALSE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(journal().count("store.unauthorizeDueToGuidedAccess"), 1u);
  EXPECT_TRUE(log.contains("A checkin attempt failed due to Guided Access. Unauthorizing the app."));

  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(false).ok());
  // The check-in arrives through the main queue. It waits for the result, although the attempt
  // that failed did not ask to.
  pf::drainMainQueue();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
  EXPECT_TRUE(log.contains("Guided Access mode disabled. Checking in again."));
  // The observer went with it: a second change checks in no more.
  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(true).ok());
  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(false).ok());
  pf::drainMainQueue();
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CheckinTest, GuidedAccessLeavesARetiredAppAlone) {
  // Retired is final here: Guided Access still stops the check-in, but the state is not turned
  // into unauthorized.
  script().authSchedule = schedule(LWAUTHSTATE_RETIRED, 300, 0, 0);
  auto engine = setUp();
  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(true).ok());
  EXPECT_FALSE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_EQ(journal().count("store.unauthorizeDueToGuidedAccess"), 0u);
}

TEST_F(CheckinTest, AWrappedAppChecksInUnderGuidedAccess) {
  // The wrapper version is what differs from the unwrapped case above; with it the check-in goes
  // ahead.
  auto engine = setUp("5.1");
  ASSERT_TRUE(app_.device().setGuidedAccessEnabled(true).ok());
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_EQ(journal().count("store.unauthorizeDueToGuidedAccess"), 0u);
}

TEST_F(CheckinTest, DeviceLockChecksInOnlyWhileActiveAndNotPrompting) {
  auto engine = setUp();
  // The handler is already registered by the setup, before the app is ever active. The check also
  // guards the calls below, since calling an empty std::function throws.
  ASSERT_TRUE(script().deviceLockHandler);
  script().deviceLockHandler();  // inactive
  EXPECT_TRUE(requests().empty());
  becomeActive();
  // Becoming active checked in by itself, as no schedule is scripted; that request must not be
  // counted for the lock.
  requests().clear();
  script().deviceLockHandler();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
}

TEST_F(CheckinTest, ResignActiveAndStopCancelTheTimer) {
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, kNow - 100, kNow - 100);
  setUp();
  becomeActive();
  resignActive();
  // The timer had 200 s to go when the app resigned active, so it would have fired long before
  // this.
  pf::Clock::advance(1000);
  EXPECT_TRUE(requests().empty());
}

// --- Bus callbacks -------------------------------------------------------------------------

TEST_F(CheckinTest, ConfigurationsImportReadyAndApplyTheStoredPoliciesEveryTime) {
  auto engine = setUp();
  journal().clear();
  // An answer without configurations imports nothing and does not make the engine ready, yet the
  // stored policies are applied all the same.
  busDelegate::didReceiveConfigurations(engine, nullptr, nullptr);
  EXPECT_EQ(journal().count("store.import:set"), 0u);
  EXPECT_EQ(journal().count("store.updateSecureFileIOPolicy"), 1u);
  EXPECT_FALSE(impl::isReady(engine));

  journal().clear();
  busDelegate::didReceiveConfigurations(engine, nullptr, LWSensitiveData::dataWithBytes(pf::Bytes::fromString("set")));
  // Imported first; the stored policies are applied after it.
  EXPECT_LT(journal().indexOf("store.import:set"), journal().indexOf("store.updateSecureFileIOPolicy"));
  EXPECT_TRUE(impl::isReady(engine));

  // Out of touch 200 s: deauthorize (70 s), unless the retire limit passed too.
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, 0, kNow - 200, 1, 0);
  busDelegate::didReceiveConfigurations(engine, nullptr, nullptr);
  EXPECT_EQ(journal().count("store.outOfTouch:unauthorize"), 1u);
  // Four minutes and the 10 s allowance make 250 s, not reached after 200, so the app is only
  // deauthorized. Three minutes make 190 s, which is passed, and retire wins. The journal is not
  // cleared in between, so the counts add up.
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, 0, kNow - 200, 1, 4);
  busDelegate::didReceiveConfigurations(engine, nullptr, nullptr);
  EXPECT_EQ(journal().count("store.outOfTouch:unauthorize"), 2u);
  script().authSchedule = schedule(LWAUTHSTATE_AUTHORIZED, 300, 0, kNow - 200, 1, 3);
  busDelegate::didReceiveConfigurations(engine, nullptr, nullptr);
  EXPECT_EQ(journal().count("store.outOfTouch:retire"), 1u);
}

TEST_F(CheckinTest, SettingsAreKeptOnceAndLaterChangesIgnored) {
  auto engine = setUp();
  pf::SystemLogCapture log;
  // Asking too early gives a usable map and an error in the log, not null. That map does not count
  // as kept: the first answer, "e", still takes hold and only the second, "l", is dropped.
  auto early = pf::objectAs<LWSDKSettingsMap>(impl::settings(engine));
  ASSERT_TRUE(early);
  EXPECT_TRUE(log.contains("INTERNAL ERROR: accessing SDK settings before they became available"));
  busDelegate::didReceiveSettings(engine, nullptr, LWSDKSettingsMap::make(std::string_view("e")));
  busDelegate::didReceiveSettings(engine, nullptr, LWSDKSettingsMap::make(std::string_view("l")));
  EXPECT_TRUE(log.contains("WARNING: on the fly settings update is not supported, ignoring."));
  EXPECT_EQ(pf::objectAs<LWSDKSettingsMap>(impl::settings(engine))->stringRepresentation(), "e");
}

TEST_F(CheckinTest, ActivityDataOpensOnlyUnderTheActivityKey) {
  auto engine = setUp();
  const pf::Bytes sealed = lwtest::ReferenceClientApp::seal(pf::Bytes(32, 7), pf::Bytes::fromString("theirs"));
  // Without an activity key the call reports success and ignores the data. Only data that does not
  // open under a key that is there counts as a failure.
  EXPECT_TRUE(busDelegate::handleEncryptedActivityData(engine, nullptr, sealed));  // no key: nothing to do
  EXPECT_EQ(journal().count("logger.updateWithData:theirs"), 0u);
  script().activityPasteboardKey = pf::Bytes(32, 8);
  pf::SystemLogCapture log;
  EXPECT_FALSE(busDelegate::handleEncryptedActivityData(engine, nullptr, sealed));
  EXPECT_TRUE(log.contains("ActivityData Reading Error: Invalid PB key."));
  script().activityPasteboardKey = pf::Bytes(32, 7);
  EXPECT_TRUE(busDelegate::handleEncryptedActivityData(engine, nullptr, sealed));
  EXPECT_EQ(journal().count("logger.updateWithData:theirs"), 1u);
}

TEST_F(CheckinTest, FailedAppVerificationRetiresAndStopsCheckingIn) {
  auto engine = setUp();
  becomeActive();
  requests().clear();
  busDelegate::appVerificationFailed(engine, nullptr);
  EXPECT_EQ(journal().count("store.retireDueToFailedAppVerification"), 1u);
  EXPECT_TRUE(impl::isReady(engine));
  bool handedOver = true;
  // No schedule is scripted, a state in which becoming active checked in at once above; now the
  // failed verification keeps the engine from asking.
  impl::updateCheckinTimer(engine, &handedOver);
  EXPECT_FALSE(handedOver);
  EXPECT_TRUE(requests().empty());
}

TEST_F(CheckinTest, TheBusAsksForACheckin) {
  auto engine = setUp();
  // The app is not active here. A check-in the bus asks for goes out anyway, unlike the one after
  // a device lock.
  busDelegate::needsCheckin(engine, nullptr, true, true);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyIsForce));
  EXPECT_TRUE(flag(requests()[0], LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult));
}

// --- The last-check-in-attempt record -----------------------------------------------------

pf::Bytes hmacSHA256(const pf::Bytes& key, std::string_view data) {
  // A SHA-256 code is 32 bytes, so the buffer fits exactly and the length written back is not
  // needed.
  pf::Bytes mac(32);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac.data(), &length);
  return mac;
}

std::uint64_t littleEndian(const pf::Bytes& bytes) {
  std::uint64_t value = 0;
  // The first byte is the lowest: 00 f1 53 65 and four zeros give 0x6553f100, or 1'700'000'000. It
  // stops after 8 bytes because shifting a 64-bit value by 64 or more is undefined; fewer bytes
  // read as if zeros followed.
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
    value |= static_cast<std::uint64_t>(bytes.data()[i]) << (8 * i);
  return value;
}

TEST_F(CheckinTest, RecordIsInTheKeychainWhileLegacyThenSealedUnderTheFirstUnlockKey) {
  auto engine = setUp();
  const std::string account = "com.example.host";
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  auto item = LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, account);
  ASSERT_TRUE(item);
  EXPECT_EQ(pf::Bytes(item->view()), pf::Bytes({0x00, 0xf1, 0x53, 0x65, 0, 0, 0, 0}));  // 1'700'000'000 LE
  EXPECT_FALSE(pf::FileManager::defaultManager()->fileExists(Lanternway_impl::lastCheckinAttemptFilePath()));

  const pf::Bytes fk(32, 0x42);
  journal().clear();
  // The arrival of this key ends the legacy form: the reports hear of it, directly after them the
  // store, and the keychain item is gone.
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk);
  EXPECT_EQ(journal().indexOf("reports.firstUnlocked") + 1, journal().indexOf("store.firstUnlocked"));
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, account));

  // Later attempts go to the file; the record only grows.
  pf::Clock::advance(61.7);
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  // An earlier time than the one stored, so this must change nothing.
  impl::setLocalLastCheckinAttemptSSE(engine, kNow);
  auto file = pf::objectAs<pf::Data>(
      pf::msg::NSData::dataWithContentsOfFile(pf::Data::runtimeClass(), Lanternway_impl::lastCheckinAttemptFilePath()));
  ASSERT_TRUE(file);
  const pf::Bytes sealed(file->bytes());
  // The 8 bytes of the time and 48 bytes that the sealing adds.
  ASSERT_EQ(sealed.size(), 56u);
  // The file is not sealed under the first unlock key itself but under a key derived from it with
  // a fixed label. Changing the label would make records already written unreadable.
  const pf::Bytes key = hmacSHA256(fk, "Crumpet Dashing Velvety");
  auto plain = lwtest::ReferenceClientApp::open(key, sealed);
  ASSERT_TRUE(plain);
  // 61.7 s have passed, and the record holds whole seconds, rounded down.
  EXPECT_EQ(littleEndian(*plain), kNow + 61);
  EXPECT_EQ(impl::localLastCheckinAttemptSSE(engine), kNow + 61);
}

TEST_F(CheckinTest, NoReportsWithoutTheFirstUnlockKeyOnceTheRecordLeftTheKeychain) {
  // Not a first launch, and a record file exists: the engine starts off the keychain.
  application_ = app_.launch(delegate_);
  // Done by hand and not with setUp, because the first-launch date and the record file must be in
  // place after the launch but before the engine is set up and looks at them.
  auto defaults = pf::UserDefaults::standard();
  pf::msg::NSUserDefaults::setObject(defaults, pf::Plist(pf::Date::fromTimeIntervalSince1970(kNow)), kLWFirstLaunchKey);
  ASSERT_TRUE(pf::Data::writeBytesToFile(pf::Bytes(56, 1), Lanternway_impl::lastCheckinAttemptFilePath(), 0, nullptr));
  impl::setupWithDelegate(Lanternway_impl::runtimeClass(), delegate_, false, std::nullopt, false);
  auto engine = Lanternway_impl::shared();
  pf::SystemLogCapture log;
  // A missing key does not stop the check-in. It goes without reports, and these are not reset, so
  // they can travel later.
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_EQ(journal().count("reports.array:keep"), 0u);
  EXPECT_EQ(journal().count("reports.reset"), 0u);
  EXPECT_FALSE(requests()[0].find(LWAppInterfaceBusCheckinParameterKeyReportsData));
  // Nor can the attempt be stored.
  EXPECT_TRUE(log.contains("Attempt to store localLastCheckinAttemptSSE failed."));

  // With the key the next check-in reads the reports again.
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(pf::Bytes(32, 3));
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_EQ(journal().count("reports.array:keep"), 1u);
}

}  // namespace

namespace {

// Key containers read the settings from any thread while later answers
// compare with them on the main thread.
using CheckinConcurrency = CheckinTest;

// The alias gives the threaded test a suite name of its own with the same fixture.
TEST_F(CheckinConcurrency, SettingsReadOnOtherThreadsWhileTheAnswerStoresThem) {
  auto engine = setUp();
  // Stored before the readers start, so they should see "e" from their first read on.
  busDelegate::didReceiveSettings(engine, nullptr, LWSDKSettingsMap::make(std::string_view("e")));
  std::atomic<bool> stop{false};
  std::atomic<int> seenKept{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // The threads use the test's locals by reference, so they must be joined before it returns.
    // Keep ASSERT macros out of the part between here and the join: an early return would destroy
    // running threads, which ends the process.
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto settings = pf::objectAs<LWSDKSettingsMap>(impl::settings(engine));
        if (settings && settings->stringRepresentation() == "e") seenKept.fetch_add(1);
      }
    });
  }
  // Later answers of the process compare with the kept settings and are dropped.
  for (int i = 0; i < 50; ++i)
    busDelegate::didReceiveSettings(engine, nullptr, LWSDKSettingsMap::make(std::string_view("l")));
  while (seenKept.load() < 3) std::this_thread::yield();
  // Set only after three matching reads in total, so the test cannot pass without any reader
  // having seen the settings.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(pf::objectAs<LWSDKSettingsMap>(impl::settings(engine))->stringRepresentation(), "e");
}

}  // namespace
