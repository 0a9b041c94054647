// Local authentication and the passcode extension: the extension's result,
// the inactivity decision, the user-presence prompt on the virtual clock,
// the device check against the platform's LocalAuthentication context and
// keychain, and the keychain copy of the keys on policy changes.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>

#include "EngineDoubles.h"
#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/Keychain.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"
#include "policy/Configurations/LWPasscodeConfig.h"
#include "policy/store/LWAppConfigurations.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace sdkDelegatePrivate = lw::msg::LanternwayDelegatePrivate;
using lwtest::Journal;

// Used as a bit in the capability mask: 5 (4 | 1) contains it, 3 (2 | 1) does not.
constexpr std::int32_t kPasscodeExtensionCapability = 4;
// The whole line with its level prefix, so a change of level fails the count just as a change of
// wording does.
const char* const kFailedLine = "[Lanternway:Status] Passcode extension authentication failed, switching to client.";
// The journal entry that the replaced check-in method writes for wait=false and force=false. A
// check-in with either flag set is recorded under another text and is not counted by it.
const char* const kCheckin = "checkin:wait=0,force=0";

// A wrapper-like delegate: answers LanternwayDelegatePrivate as scripted.
class PrivateDelegate : public pf::Object {
 public:
  // The static local builds the runtime class once, on first use, and later calls return the same
  // class. Each fixture can therefore allocate its own delegate without building the named class
  // again.
  static pf::Class* runtimeClass() {
    static pf::Class* cls = [] {
      pf::ClassBuilder b("AuthTestPrivateDelegate");
      b.native<PrivateDelegate>()
          .protocol(LanternwayDelegatePrivateProtocol())
          .method(sdkDelegate::lanternwayIsReady, [](PrivateDelegate*, pf::Sel, const pf::Id&) {})
          .method(sdkDelegate::authStateChanged,
                  [](PrivateDelegate*, pf::Sel, const pf::Id&, std::int64_t, const std::optional<std::string>&) {})
          .method(sdkDelegate::applicationWillResignActiveForLanternway,
                  [](PrivateDelegate* self, pf::Sel, const pf::Id&) { self->journal->add("delegate.willResign"); })
          .method(sdkDelegate::applicationDidBecomeActiveFromLanternway,
                  [](PrivateDelegate* self, pf::Sel, const pf::Id&) { self->journal->add("delegate.didBecomeActive"); })
          .method(sdkDelegatePrivate::authenticateUser,
                  [](PrivateDelegate* self, pf::Sel) { self->journal->add("delegate.authenticate"); })
          .method(sdkDelegatePrivate::canAppDisplayPasscodeExtension,
                  [](PrivateDelegate* self, pf::Sel) { return self->canDisplay.load(); })
          .method(sdkDelegatePrivate::isPasscodeExtensionActive,
                  [](PrivateDelegate* self, pf::Sel) { return self->active.load(); });
      return b.build();
    }();
    return cls;
  }
  // Set by the fixture right after alloc; the handlers above use it without a null check, so it
  // must be in place before the engine gets the delegate.
  std::shared_ptr<Journal> journal;
  // Atomic because the engine also works on other queues and may read the answer while a test
  // changes it.
  std::atomic<bool> canDisplay{true};
  std::atomic<bool> active{false};
};

pf::Class* engineClass() { return Lanternway_impl::runtimeClass(); }

// Runs the real engine inside an in-process app, with recording companions around it. The script
// decides what the companions answer, the journal records what the engine asked of them, and most
// tests compare journal counts and log lines after one engine call.
class AuthenticationTest : public ::testing::Test {
 protected:
  AuthenticationTest() : app_(lwtest::engineAppOptions()) {
    delegate_ = pf::objectAs<PrivateDelegate>(pf::msg::NSObject::alloc(PrivateDelegate::runtimeClass()));
    // The journal belongs to companions_, so this pointer gets a deleter that does nothing; an
    // ordinary shared_ptr would delete it a second time.
    delegate_->journal = std::shared_ptr<Journal>(&journal(), [](Journal*) {});
    application_ = app_.launch(nullptr);
    // Check-ins are observed by selector: whatever the check-in road does,
    // the request is what counts here.
    previousCheckin_ =
        pf::replaceMethod(engineClass(), impl::doCheckinWaitingForResult,
                          [j = &journal()](Lanternway_impl*, pf::Sel, bool wait, bool force) {
                            // std::to_string has no overload for bool, so the flags are promoted
                            // to int and print as 0 or 1, the form kCheckin expects.
                            j->add("checkin:wait=" + std::to_string(wait) + ",force=" + std::to_string(force));
                            return true;
                          });
  }
  // The order matters. The engine is stopped first, then work already queued is run while the
  // recording check-in is still installed, and only then does the real method come back. The
  // replacement sits on the class, so leaving it there would carry a pointer to a dead journal
  // into later tests.
  ~AuthenticationTest() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    pf::classReplaceMethod(engineClass(), impl::doCheckinWaitingForResult.sel(), previousCheckin_);
  }

  // A wrapped app's set-up, with or without the passcode extension.
  std::shared_ptr<Lanternway_impl> setUpEngine(bool passcodeExtension) {
    // Stops an engine left from an earlier call, so a test can set up twice, once with the
    // extension and once without.
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    wrapperPrivate::initPrivateWithDelegateUsePasscodeExtension(Lanternway::runtimeClass(), delegate_,
                                                                passcodeExtension);
    // Several expected lines are written at Debug level, so the level is set here for each set-up.
    LWLog::setLogLevel(LWLogLevelDebug);
    // Drops what the set-up itself recorded, so that counts in a test start from zero.
    journal().clear();
    return Lanternway_impl::shared();
  }
  // Does nothing when the key master already holds keys. The two keys use different fill bytes,
  // which keeps the app key and the shared key distinguishable.
  static void unlockKeymaster() {
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    if (keymaster.isLocked()) keymaster.unlockWithAppKey(pf::Bytes(32, 0x5A), pf::Bytes(32, 0x6B));
  }
  Journal& journal() { return companions_.journal(); }
  lwtest::EngineScript& script() { return companions_.script(); }

  // Declared first, so it is built before app_ and destroyed after the other members. The
  // constructor already uses its journal, and the delegate and the replaced check-in keep plain
  // pointers to it.
  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<PrivateDelegate> delegate_;
  // The check-in implementation found on the class at construction, kept so the destructor can put
  // it back.
  const pf::Imp* previousCheckin_ = nullptr;
};

// --- The passcode extension's result ---------------------------------------------

TEST_F(AuthenticationTest, ExtensionResultUnlocksOnlyWithTwoWholeKeysAndAnExplicitNo) {
  // Each result is posted to a locked key master. A result that is accepted unlocks it, records
  // activity and starts the logger; a refused one leaves it locked, writes the failure line and
  // asks for a check-in instead. The two outcomes exclude each other, which is why the counts
  // below mirror one another.
  auto engine = setUpEngine(true);
  auto facade = Lanternway::shared();
  // The short key is one byte under the required 32; together with the 33-byte shared key in the
  // table it tests the length from both sides.
  const pf::Bytes ak(32, 0x5A), sk(32, 0x6B), shortKey(31, 0x5A);
  struct Row {
    const char* name;
    pf::Plist result;
    bool unlocks;
  };
  const Row rows[] = {
      {"nil", pf::Plist(), false},
      {"check-in required", pf::PlistDictionary{{"checkInRequired", true}, {"ak", ak}, {"sk", sk}}, false},
      {"app key of the wrong type", pf::PlistDictionary{{"checkInRequired", false}, {"ak", "text"}, {"sk", sk}}, false},
      {"shared key missing", pf::PlistDictionary{{"checkInRequired", false}, {"ak", ak}}, false},
      {"31-byte app key", pf::PlistDictionary{{"checkInRequired", false}, {"ak", shortKey}, {"sk", sk}}, false},
      {"33-byte shared key", pf::PlistDictionary{{"checkInRequired", false}, {"ak", ak}, {"sk", pf::Bytes(33, 1)}},
       false},
      {"flag absent", pf::PlistDictionary{{"ak", ak}, {"sk", sk}}, false},
      {"flag not a boolean", pf::PlistDictionary{{"checkInRequired", "NO"}, {"ak", ak}, {"sk", sk}}, false},
      {"valid", pf::PlistDictionary{{"checkInRequired", false}, {"ak", ak}, {"sk", sk}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    // Each row must start locked, or an unlock left from before would hide a refused result.
    if (!keymaster.isLocked()) keymaster.lock();
    journal().clear();
    pf::SystemLogCapture log;
    wrapperPrivate::postPasscodeExtensionResult(facade, row.result);
    EXPECT_EQ(keymaster.isLocked(), !row.unlocks);
    EXPECT_EQ(journal().count("logger.activityNow:in"), row.unlocks ? 1u : 0u);
    EXPECT_EQ(journal().count("logger.start"), row.unlocks ? 1u : 0u);
    EXPECT_EQ(journal().count(kCheckin), row.unlocks ? 0u : 1u);
    EXPECT_EQ(log.count(kFailedLine), row.unlocks ? 0u : 1u);
    EXPECT_EQ(log.count("[Lanternway:Debug] Received passcode extension result."), 1u);
    for (const std::string& line : log.lines()) {
      // The app key is 32 bytes of 0x5A, so a hex dump of it would contain this text.
      EXPECT_EQ(line.find("5a5a"), std::string::npos) << line;
      EXPECT_EQ(line.find("WlpaWl"), std::string::npos) << line;
    }
  }
  // The key master holds the keys handed over: its derived key is
  // HMAC-SHA256 under the app key, as OpenSSL computes it.
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  // Relies on the valid row being the last in the table, since it leaves the key master unlocked
  // with ak and sk.
  ASSERT_FALSE(keymaster.isLocked());
  auto derived = keymaster.derivedAppKeyWithIdentifier(pf::ByteView(std::string_view("id")));
  ASSERT_TRUE(derived);
  unsigned char expected[32];
  unsigned int length = 0;
  // The 2 is the length of "id", the same two bytes handed to the key master as identifier.
  HMAC(EVP_sha256(), ak.data(), static_cast<int>(ak.size()), reinterpret_cast<const unsigned char*>("id"), 2, expected,
       &length);
  EXPECT_EQ(pf::Bytes(derived->view()), pf::Bytes(expected, length));
  // The key master is a shared instance, so it is locked again before the next test uses it.
  keymaster.lock();
}

// --- The inactivity decision -------------------------------------------------------

struct InactivityRow {
  // One state of the engine's surroundings and the single reaction it must lead to. The name also
  // becomes part of the test's name.
  const char* name;
  bool authorized;
  // No value stands for no answer about a passcode at all, which is distinct from an explicit
  // false; both must lead to no challenge.
  std::optional<bool> passcodeRequired;
  bool extension;  // the wrapper set the SDK up with the passcode extension
  bool keymasterLocked;
  bool displayable;  // the delegate can show the extension now
  bool loggedOut;
  // "unblur" lifts the cover because the app is not authorized, "nothing" leaves all as it is,
  // "extension" hands over to the delegate, and "prompt" blurs and calls the engine's own prompt.
  const char* outcome;  // "unblur", "nothing", "extension", "prompt"
};

class InactivityDecision : public AuthenticationTest, public ::testing::WithParamInterface<InactivityRow> {};

// Puts the row's state in place, reports inactivity once, and checks both the reaction that must
// happen and the ones that must not.
TEST_P(InactivityDecision, TakesTheOneWayTheStateCallsFor) {
  const InactivityRow& row = GetParam();
  auto engine = setUpEngine(row.extension);
  script().policyValue = row.authorized ? LWAUTHSTATE_AUTHORIZED : LWAUTHSTATE_UNAUTHORIZED;
  script().passcodeRequirement = row.passcodeRequired;
  script().clientCapabilities = kPasscodeExtensionCapability;
  script().userLoggedOut = row.loggedOut;
  delegate_->canDisplay = row.displayable;
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  if (row.keymasterLocked) {
    if (!keymaster.isLocked()) keymaster.lock();
  } else {
    unlockKeymaster();
  }
  // The prompt is replaced by a journal entry, so a row shows that the engine chose it without
  // running the prompt itself.
  const pf::Imp* previousPrompt = pf::replaceMethod(engineClass(), impl::promptForAuthentication,
                                                    [j = &journal()](Lanternway_impl*, pf::Sel) { j->add("prompt"); });
  pf::SystemLogCapture log;
  impl::activityLoggerDetectedInactivity(engine, nullptr);
  // Reactions may be queued on the main queue. They are run before the real prompt is put back, so
  // a queued call still reaches the recording one.
  pf::drainMainQueue();
  pf::classReplaceMethod(engineClass(), impl::promptForAuthentication.sel(), previousPrompt);

  const std::string outcome = row.outcome;
  // Both of these outcomes count as a passcode challenge, so they share the status line and the
  // locking of the keys.
  const bool challenged = outcome == "extension" || outcome == "prompt";
  EXPECT_EQ(log.count("[Lanternway:Status] User was inactive; triggering passcode challenge"), challenged ? 1u : 0u);
  EXPECT_EQ(journal().count("unblur"), outcome == "unblur" ? 1u : 0u);
  EXPECT_EQ(log.count("[Lanternway:Debug] (-[Lanternway_impl activityLoggerDetectedInactivity:]) App is not in "
                      "authorized state. Not prompting for passcode."),
            outcome == "unblur" ? 1u : 0u);
  // The sum covers both steps of the extension path, pausing the logger and asking the delegate: 2
  // when it is taken, 0 when neither may happen.
  EXPECT_EQ(journal().count("delegate.authenticate") + journal().count("logger.pause"),
            outcome == "extension" ? 2u : 0u);
  EXPECT_EQ(journal().count("blur") + journal().count("prompt"), outcome == "prompt" ? 2u : 0u);
  // A challenge drops the app and shared keys; otherwise they stay as they were.
  EXPECT_EQ(keymaster.isLocked(), challenged || row.keymasterLocked);
  if (outcome == "extension") {
    // The logger has to be paused before the delegate is asked to authenticate.
    EXPECT_LT(journal().indexOf("logger.pause"), journal().indexOf("delegate.authenticate"));
  }
}

// The row extension_shown is the reference for the extension. The three rows after it each change
// one condition, the locked key master, the delegate's answer or the logged-out user, and each
// change alone turns the outcome into the prompt.
INSTANTIATE_TEST_SUITE_P(
    Rows, InactivityDecision,
    ::testing::Values(InactivityRow{"unauthorized", false, true, true, false, true, false, "unblur"},
                      InactivityRow{"no_passcode_policy", true, std::nullopt, false, false, true, false, "nothing"},
                      InactivityRow{"passcode_not_required", true, false, true, false, true, false, "nothing"},
                      InactivityRow{"no_extension", true, true, false, false, true, false, "prompt"},
                      InactivityRow{"extension_shown", true, true, true, false, true, false, "extension"},
                      InactivityRow{"extension_but_keymaster_locked", true, true, true, true, true, false, "prompt"},
                      InactivityRow{"extension_not_displayable", true, true, true, false, false, false, "prompt"},
                      InactivityRow{"extension_but_logged_out", true, true, true, false, true, true, "prompt"},
                      InactivityRow{"no_extension_logged_out", true, true, false, false, true, true, "prompt"}),
    [](const ::testing::TestParamInfo<InactivityRow>& info) { return std::string(info.param.name); });

// Compares two questions that share the capability bit and the delegate's answer. Only the first,
// whether the extension can be displayed, also depends on the mechanism.
TEST_F(AuthenticationTest, ExtensionAvailabilityNeedsTheCapabilityAndNoDeviceMechanism) {
  auto engine = setUpEngine(true);
  // A mechanism of 0 or none permits the extension and 1 rules it out. With capabilities 3 the
  // mask gives 3 & 4 = 0, so the extension is unavailable although the delegate agrees.
  struct Row {
    std::optional<std::int64_t> mechanism;
    std::int32_t capabilities;
    bool delegateAnswer;
    bool displayable;
  } rows[] = {{std::nullopt, kPasscodeExtensionCapability, true, true},
              {0, kPasscodeExtensionCapability | 1, true, true},
              {std::nullopt, kPasscodeExtensionCapability, false, false},
              {1, kPasscodeExtensionCapability, true, false},
              {std::nullopt, 3, true, false},
              {std::nullopt, 0, true, false}};
  for (const Row& row : rows) {
    script().currentAuthMechanism = row.mechanism;
    script().clientCapabilities = row.capabilities;
    delegate_->canDisplay = row.delegateAnswer;
    // Both delegate flags take the same answer, so one column drives the two checks below. In the
    // row with mechanism 1 they part: not displayable, yet active.
    delegate_->active = row.delegateAnswer;
    EXPECT_EQ(impl::canAppDisplayExtension(engine), row.displayable);
    // On screen ignores the mechanism: only the capability and the delegate.
    EXPECT_EQ(impl::isPasscodeExtensionActive(engine),
              row.delegateAnswer && (row.capabilities & kPasscodeExtensionCapability) != 0);
  }
  // Without the passcode extension nothing is asked of the delegate.
  engine = setUpEngine(false);
  // Every other condition is now favourable, so the false answers below can come only from the
  // set-up without the extension.
  script().currentAuthMechanism = std::nullopt;
  script().clientCapabilities = kPasscodeExtensionCapability;
  delegate_->canDisplay = true;
  delegate_->active = true;
  EXPECT_FALSE(impl::canAppDisplayExtension(engine));
  EXPECT_FALSE(impl::isPasscodeExtensionActive(engine));
  // Must return without pausing the logger or calling the delegate. The journal was cleared by the
  // second set-up, so the count of 0 covers this call.
  impl::authenticateUser(engine);
  EXPECT_EQ(journal().count("delegate.authenticate") + journal().count("logger.pause"), 0u);
}

// The first activity arrives while a check-in is pending and must leave the screen covered; the
// same call after the check-in is done uncovers it.
TEST_F(AuthenticationTest, ActivityUnblursUnlessACheckInIsPendingAndActivityDataReachesTheBus) {
  auto engine = setUpEngine(false);
  pf::SystemLogCapture log;
  script().checkInPending = true;
  impl::activityLoggerDetectedActivity(engine, nullptr);
  // Without this drain a count of 0 would prove little, because an unblur could still be waiting
  // in the queue.
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("unblur"), 0u);
  EXPECT_TRUE(log.contains("[Lanternway:Info] Check-in requested. Keep blurring on."));
  script().checkInPending = false;
  impl::activityLoggerDetectedActivity(engine, nullptr);
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("unblur"), 1u);

  script().activityPasteboardKey = pf::Bytes(32, 0xA1);
  // Gives the log line a date to print, which is why "(null)" must not appear in it.
  script().lastActivityDate = 1.7e9;
  impl::activityLoggerDidUpdateData(engine, nullptr, pf::Bytes(60, 0x01));
  // The entry shows the two sizes, 60 bytes of activity data and the 32-byte key, so it also
  // proves that the key was passed along.
  EXPECT_EQ(journal().count("bus.writeActivityData:60/32"), 1u);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Writing activity to PB with timestamp: "));
  EXPECT_FALSE(log.contains("timestamp: (null)"));
  // The activity key never reaches a line.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("a1a1"), std::string::npos) << line;
}

// --- The user-presence prompt on the virtual clock --------------------------------------

class PromptTest : public AuthenticationTest {
 protected:
  // Leaves the engine in the state a prompt needs: the app active, a device passcode set, the keys
  // copied to the keychain and the key master locked. The copy can be made only while the key
  // master holds keys, so unlocking comes before the mechanism update and locking after it.
  void SetUp() override {
    pf::Clock::useVirtual();
    EXPECT_TRUE((app_.device().setPasscodeSet(true)).ok());
    EXPECT_TRUE((app_.device().setBiometricsSet(true)).ok());
    // A prompt is skipped while the application is not active.
    application_->becomeActive();
    engine_ = setUpEngine(false);
    script().currentAuthMechanism = 1;
    unlockKeymaster();
    // With mechanism 1 in the script and a device passcode set, this stores the keys in the
    // keychain; the next line stops the test if it did not.
    impl::updateAuthenticationMechanism(engine_);
    ASSERT_TRUE(LWKeymaster::sharedInstance().hasSecureServicesKeysInKeychain());
    LWKeymaster::sharedInstance().lock();
    journal().clear();
  }
  // Runs before the fixture's destructor, so the engine is stopped under the real clock.
  void TearDown() override { pf::Clock::useReal(); }
  // Waits (in real time, the virtual clock standing still) for the
  // completion, which runs on a global queue.
  bool promptDone(pf::SystemLogCapture& log) {
    // Looks for the closing line in the given capture, so the capture must exist before the prompt
    // starts. It must also be cleared before a second prompt, or the line of the first one would
    // end the wait at once.
    return pf::runMainLoopUntil([&] { return log.contains("Done with user authentication."); }, 0);
  }
  std::shared_ptr<Lanternway_impl> engine_;
};

// Follows one successful prompt to its end: the keys return from the keychain, activity is
// refreshed, the delegate is told on both sides of the prompt, and no check-in is made.
TEST_F(PromptTest, SuccessUnlocksRefreshesActivityAndTheNextActivityUnblurs) {
  EXPECT_TRUE((app_.device().scriptAuthenticationOutcome(pf::AuthenticationOutcome::Success)).ok());
  pf::SystemLogCapture log;
  impl::promptForAuthentication(engine_);
  ASSERT_TRUE(promptDone(log));
  // The closing line is written off the main queue, so work handed to the main queue by then still
  // has to run before the counts.
  pf::drainMainQueue();
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Prompting for user authentication."));
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked());
  EXPECT_EQ(journal().count("logger.activityNow"), 1u);
  EXPECT_EQ(journal().count("delegate.willResign"), 1u);
  EXPECT_EQ(journal().count("delegate.didBecomeActive"), 1u);
  EXPECT_EQ(journal().count(kCheckin), 0u);
  // One user-presence prompt was enough to bring the keys back.
  EXPECT_EQ(pf::Keychain::of(app_.device())->promptsShown().size(), 1u);
  impl::activityLoggerDetectedActivity(engine_, nullptr);
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("unblur"), 1u);
  // The flag was cleared: the next prompt is offered again.
  log.clear();
  // Locks again so that the second prompt has keys to restore.
  LWKeymaster::sharedInstance().lock();
  impl::promptForAuthentication(engine_);
  ASSERT_TRUE(promptDone(log));
  EXPECT_FALSE(log.contains("Already prompted for user authentication. Skipping."));
  // Goes past the pause after which a failed prompt sends its message, so the 0 below covers both
  // prompts.
  pf::Clock::advance(1);
  EXPECT_EQ(journal().count("bus.displayMessage:Failed to authenticate user."), 0u);
}

// A failed prompt leaves the key master locked, sends its message a little later, and keeps the
// engine marked as prompted, which holds back three other actions.
TEST_F(PromptTest, FailureAsksTheClientToShowTheMessageAfterAPause) {
  EXPECT_TRUE((app_.device().scriptAuthenticationOutcome(pf::AuthenticationOutcome::UserCancelled)).ok());
  pf::SystemLogCapture log;
  impl::promptForAuthentication(engine_);
  ASSERT_TRUE(promptDone(log));
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Failed to authenticate user."));
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked());
  pf::Clock::advance(0.29);
  EXPECT_EQ(journal().count("bus.displayMessage:Failed to authenticate user."), 0u);
  // Brings the total to 0.31 s. Nothing was sent at 0.29 s, so the message falls between these two
  // moments.
  pf::Clock::advance(0.02);
  EXPECT_EQ(journal().count("bus.displayMessage:Failed to authenticate user."), 1u);
  // Still prompted: neither a second prompt, nor a check-in on a device
  // lock, nor one when the check-in timer is evaluated.
  log.clear();
  impl::promptForAuthentication(engine_);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Already prompted for user authentication. Skipping."));
  impl::activityLoggerDetectedDeviceLock(engine_, nullptr);
  EXPECT_TRUE(log.contains("[Lanternway:Info] Already prompted for user authentication. Skipping."));
  // Starts as true so that the false expected below proves the call wrote to it.
  bool handedOver = true;
  impl::updateCheckinTimer(engine_, &handedOver);
  EXPECT_TRUE(log.contains("[Lanternway:Status] Prompted for user authentication - not doing any checkin."));
  EXPECT_FALSE(handedOver);
  // A check-in still waiting in the main queue would otherwise escape the count.
  pf::drainMainQueue();
  EXPECT_EQ(journal().count(kCheckin), 0u);
}

TEST_F(PromptTest, FailureInTheBackgroundShowsNothing) {
  EXPECT_TRUE((app_.device().scriptAuthenticationOutcome(pf::AuthenticationOutcome::Failed)).ok());
  pf::SystemLogCapture log;
  impl::promptForAuthentication(engine_);
  ASSERT_TRUE(promptDone(log));
  // The app leaves the foreground before the pause is over, so the delayed step finds it in the
  // background and must send no message.
  application_->resignActive();
  application_->enterBackground();
  pf::Clock::advance(1);
  EXPECT_EQ(journal().count("bus.displayMessage:Failed to authenticate user."), 0u);
  // The failed prompt holds the engine prompted until the background call
  // reaches it; after that, back in the foreground, a device lock checks in.
  log.clear();
  // The application is already in the background, but the engine has not been told, so it still
  // counts as prompted.
  impl::activityLoggerDetectedDeviceLock(engine_, nullptr);
  EXPECT_TRUE(log.contains("[Lanternway:Info] Already prompted for user authentication. Skipping."));
  // This call ends the prompted state; without it the device lock below would be skipped like the
  // one above.
  impl::applicationDidEnterBackground(engine_, application_);
  application_->enterForeground();
  application_->becomeActive();
  log.clear();
  impl::activityLoggerDetectedDeviceLock(engine_, nullptr);
  EXPECT_FALSE(log.contains("Already prompted for user authentication. Skipping."));
  EXPECT_TRUE(log.contains("[Lanternway:Info] Doing a checkin to recreate session after device lock."));
  // The journal was not cleared in between, so a single check-in also shows that the first device
  // lock asked for none.
  EXPECT_EQ(journal().count(kCheckin), 1u);
}

// Covers two ways to show no prompt: an inactive application just skips it, while an active one
// whose keys cannot be restored goes to the client app with a check-in.
TEST_F(PromptTest, NoPromptWhenInactiveOrWhenTheKeysCannotComeBack) {
  pf::SystemLogCapture log;
  application_->resignActive();
  impl::promptForAuthentication(engine_);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Application not active. Skipping user authentication prompt."));
  application_->becomeActive();
  // Logged out, no parked keys, another mechanism: the client app instead.
  script().userLoggedOut = true;
  EXPECT_FALSE(impl::canPromptForAuthentication(engine_));
  script().userLoggedOut = false;
  // With the user logged in again the answer returns to yes, so the next refusal is due to the
  // mechanism alone.
  EXPECT_TRUE(impl::canPromptForAuthentication(engine_));
  script().currentAuthMechanism = 0;
  EXPECT_FALSE(impl::canPromptForAuthentication(engine_));
  script().currentAuthMechanism = 1;
  // Comes last because the removal is not undone. The user is logged in and the mechanism is 1
  // again, so the absent keychain copy is the one reason left to refuse.
  LWKeymaster::sharedInstance().removeSecureServicesKeysFromKeychain();
  EXPECT_FALSE(impl::canPromptForAuthentication(engine_));
  impl::promptForAuthentication(engine_);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Flipping to client for authentication."));
  EXPECT_EQ(journal().count(kCheckin), 1u);
  EXPECT_TRUE(pf::Keychain::of(app_.device())->promptsShown().empty());
}

// --- The device check ------------------------------------------------------------------

struct DeviceRow {
  // A device state and the answer expected to whether it offers Touch ID or a passcode.
  const char* name;
  bool passcode;
  bool biometrics;
  // The rows lie on both sides of 8.3. At 17.4 without enrolled biometrics the probe item decides,
  // while at 8.2.1 the answer is yes even though the probe is set to fail.
  const char* systemVersion;
  bool probeFails;  // the keychain refuses the probe item
  bool answer;
};

class DeviceCheck : public AuthenticationTest, public ::testing::WithParamInterface<DeviceRow> {};

// Sets the device up, asks the engine class, and then makes sure that asking left nothing behind
// in the keychain.
TEST_P(DeviceCheck, AnswersFromTheContextAndTheProbeItem) {
  const DeviceRow& row = GetParam();
  EXPECT_TRUE((app_.device().setPasscodeSet(row.passcode)).ok());
  EXPECT_TRUE((app_.device().setBiometricsSet(row.biometrics)).ok());
  EXPECT_TRUE((app_.device().setSystemVersion(row.systemVersion)).ok());
  auto keychain = pf::Keychain::of(app_.device());
  // Makes the next add to the keychain return an I/O error, which is how the probe item gets
  // refused.
  if (row.probeFails) keychain->failNext(pf::KeychainOperation::Add, pf::errSecIO);
  EXPECT_EQ(impl::deviceHasTouchIdOrDevicePasscode(engineClass()), row.answer);
  // Holds for every row, whatever the answer: a stored probe item must have been removed again.
  for (const pf::KeychainItem& item : keychain->allItems()) EXPECT_NE(item.service, "AccessControlService");
}

// The two 17.4 rows without enrolment differ only in the probe, stored or refused, and so give
// opposite answers. Without a passcode the answer is no on either side of 8.3.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceCheck,
                         ::testing::Values(DeviceRow{"biometry", true, true, "17.4", false, true},
                                           DeviceRow{"not_enrolled_probe_stored", true, false, "17.4", false, true},
                                           DeviceRow{"not_enrolled_probe_refused", true, false, "17.4", true, false},
                                           DeviceRow{"not_enrolled_before_8_3", true, false, "8.2.1", true, true},
                                           DeviceRow{"no_passcode", false, false, "17.4", false, false},
                                           DeviceRow{"no_passcode_before_8_3", false, false, "8.2", false, false}),
                         [](const ::testing::TestParamInfo<DeviceRow>& info) { return std::string(info.param.name); });

// --- The keychain copy on passcode-policy changes ------------------------------------

TEST_F(AuthenticationTest, PasscodePolicyChangesParkOrRemoveTheKeychainCopy) {
  // The rows share one engine and one keychain and build on each other. The first stores a copy,
  // the second must remove it, the third must not create one, and the fourth stores it again so
  // that the last has something to remove. Reordering them would weaken these checks.
  auto engine = setUpEngine(false);
  struct Row {
    const char* name;
    std::optional<std::int64_t> mechanism;
    bool passcode;
    bool parked;
  } rows[] = {{"device mechanism with a passcode", 1, true, true},
              {"client mechanism", 0, true, false},
              {"device mechanism without a passcode", 1, false, false},
              {"device mechanism again", 1, true, true},
              {"no passcode policy", std::nullopt, true, false}};
  lw::wire::PBLWPasscodePolicy policy;
  policy.set_required(lw::wire::PBLWPasscodePolicy::PasscodeRequired);
  policy.set_inactivity_timeout_secs(300);
  pf::Id config = configtest::make(configtest::with(policy));
  // Stops here if the object is not a passcode configuration, because the rows below would then
  // test something else.
  ASSERT_TRUE(pf::objectAs<LWPasscodeConfig>(config));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Storing a copy needs the keys in memory, so each row makes sure the key master is unlocked.
    unlockKeymaster();
    EXPECT_TRUE((app_.device().setPasscodeSet(row.passcode)).ok());
    // The same configuration object is used for all rows; the mechanism is read from the script,
    // which is where the rows differ.
    script().currentAuthMechanism = row.mechanism;
    journal().clear();
    impl::passcodeConfigChangedTo(engine, config);
    EXPECT_EQ(LWKeymaster::sharedInstance().hasSecureServicesKeysInKeychain(), row.parked);
    EXPECT_EQ(journal().count("logger.adoptPasscodeConfig"), 1u);
    // Type 106 is the passcode configuration, and the entry records that it was acknowledged. This
    // is expected in each row, whether a keychain copy is kept or not.
    EXPECT_EQ(journal().count("state:106=1"), 1u);
  }
  // A nil configuration is acknowledged but not handed to the logger.
  journal().clear();
  // Both entries are checked again for null: the acknowledgement must still come, while the logger
  // must get nothing to adopt.
  impl::passcodeConfigChangedTo(engine, nullptr);
  EXPECT_EQ(journal().count("logger.adoptPasscodeConfig"), 0u);
  EXPECT_EQ(journal().count("state:106=1"), 1u);
}

// The other tests script these answers, so this one checks that the real store gives the same kind
// of values, first with its defaults and then after two imports.
TEST_F(AuthenticationTest, TheRealStoreAnswersTheReadsOfLocalAuthentication) {
  LWAppConfigurations store;
  // The store's default passcode policy leaves the keys with the client app.
  EXPECT_EQ(store.currentAuthMechanism(), 0);
  EXPECT_EQ(store.clientCapabilities(), 0);
  EXPECT_EQ(store.passcodeExtensionBundleIdentifier(), std::nullopt);

  lw::wire::PBLWAgentCapabilitiesPolicy capabilities;
  // Gives 4 | 1 = 5, so reading it back shows that the mask is kept whole and not reduced to the
  // extension's bit.
  capabilities.set_capabilities(kPasscodeExtensionCapability | 1);
  capabilities.set_passcode_extension_id("com.quorvane.fieldhand.passcode");
  store.importConfiguration(configtest::make(configtest::with(capabilities, "c1")), nullptr, false);
  lw::wire::PBLWPasscodePolicy passcode;
  passcode.set_required(lw::wire::PBLWPasscodePolicy::PasscodeRequired);
  passcode.set_current_auth_mechanism(lw::wire::PBLWPasscodePolicy::AuthenticationMechanismDevice);
  store.importConfiguration(configtest::make(configtest::with(passcode, "p1")), nullptr, false);

  // The device mechanism of the policy reads back as 1, the value the scripted tests use for it.
  EXPECT_EQ(store.currentAuthMechanism(), 1);
  EXPECT_EQ(store.clientCapabilities(), kPasscodeExtensionCapability | 1);
  EXPECT_EQ(store.passcodeExtensionBundleIdentifier(), "com.quorvane.fieldhand.passcode");
  // The engine's look-up by type reaches the stored objects.
  LWConfigurationStore& engineView = store;
  EXPECT_TRUE(pf::objectAs<LWPasscodeConfig>(engineView.configurationOfType(106)));
  // The store is a local object, so a save still waiting after the imports is cancelled before it
  // goes away.
  store.cancelPendingSave();
}

// The app info hands key data to the caller, and neither the activity key nor the returned value
// may show up in a log line on the way.
TEST_F(AuthenticationTest, AppInfoIsNeverLogged) {
  auto engine = setUpEngine(true);
  // A repeated byte makes the key easy to find: in hex it would show as a1a1.
  script().activityPasteboardKey = pf::Bytes(32, 0xA1);
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(pf::Bytes(32, 0x33));
  // Starts after the keys are in place, so the lines searched are those written from the request
  // for the app info onwards.
  pf::SystemLogCapture log;
  const pf::Plist info = wrapperPrivate::getAppInfo(Lanternway::shared());
  ASSERT_TRUE(info.isDictionary());
  const pf::Plist* fkValue = info.asDictionary()->find("PasscodeExtFKData");
  ASSERT_TRUE(fkValue && fkValue->asData());
  const pf::Bytes& fk = *fkValue->asData();
  ASSERT_EQ(fk.size(), 32u);
  char fkHex[9];
  // The returned value is not known beforehand, so the search text is built from its first four
  // bytes: eight hex digits and the terminator fill the nine characters.
  std::snprintf(fkHex, sizeof fkHex, "%02x%02x%02x%02x", fk[0], fk[1], fk[2], fk[3]);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("a1a1"), std::string::npos) << line;
    EXPECT_EQ(line.find(fkHex), std::string::npos) << line;
  }
}

}  // namespace
