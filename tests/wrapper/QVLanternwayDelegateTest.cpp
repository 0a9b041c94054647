// The wrapper's delegate against the platform's app-extension host: the
// client app's passcode extension is an installed extension whose answer
// the device scripts, and the engine (with doubled companions) takes what
// the delegate hands it.

#include <gtest/gtest.h>

#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/foundation/SystemLog.h"
#include "tests/engine/EngineDoubles.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/QVLanternwayDelegate.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegatePrivate = lw::msg::LanternwayDelegatePrivate;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

constexpr const char* kExtensionId = "com.quorvane.fieldhand.passcode";
const char* const kFailedLine = "[Lanternway:Status] Passcode extension authentication failed, switching to client.";

// The extension's answer when the user passed: "result" is "TRUE".
pf::PlistDictionary validResult() {
  return {{"result", "TRUE"}, {"ak", pf::Bytes(32, 0x11)}, {"sk", pf::Bytes(32, 0x22)}};
}

class WrapperDelegateTest : public ::testing::Test {
 protected:
  WrapperDelegateTest() : app_(lwtest::engineAppOptions()) {
    application_ = app_.launch(nullptr);
    application_->becomeActive();
    companions_.script().passcodeExtensionBundleId = kExtensionId;
    companions_.script().clientCapabilities = 4;
    companions_.script().policyValue = LWAUTHSTATE_AUTHORIZED;
    companions_.script().passcodeRequirement = true;
    // The key material the extension's input item carries.
    companions_.script().activityPasteboardKey = pf::Bytes(32, 0x04);
    delegate_ = QVLanternwayDelegate::make();
    wrapperPrivate::initPrivateWithDelegateUsePasscodeExtension(Lanternway::runtimeClass(), delegate_, true);
    // What the delegate's launch step hands the wrapper's utility.
    cloistra::msg::LanternwayUtil::setLanternway(LanternwayUtil::instance(), Lanternway::shared());
    LWLog::setLogLevel(LWLogLevelDebug);
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    keymaster.unlockWithAppKey(pf::Bytes(32, 0x01), pf::Bytes(32, 0x02));
    keymaster.receiveFirstUnlockKey(pf::Bytes(32, 0x03));
  }
  ~WrapperDelegateTest() override {
    QVLanternwayDelegate::setPasscodeExtensionStandIn(nullptr);
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
  }
  void install(pf::ExtensionAnswer answer) {
    pf::InstalledExtension extension;
    extension.identifier = kExtensionId;
    extension.point = pf::kGenericUIExtensionPoint;
    extension.containingApp = kLWClientAppBundleIdentifier;
    extension.answer = std::move(answer);
    ASSERT_TRUE(pf::ExtensionStore::install(app_.device(), extension).ok());
  }
  // Inactivity in a wrapped app: the key master locks and the delegate is
  // asked; the run ends when the engine has taken the result.
  bool inactivityHandled(pf::SystemLogCapture& log) {
    impl::activityLoggerDetectedInactivity(Lanternway_impl::shared(), nullptr);
    return pf::runMainLoopUntil([&] {
      return log.contains("Received passcode extension result.") &&
             !sdkDelegatePrivate::isPasscodeExtensionActive(delegate_);
    });
  }

  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<QVLanternwayDelegate> delegate_;
};

TEST_F(WrapperDelegateTest, TheExtensionsKeysUnlockTheKeyMaster) {
  pf::ExtensionAnswer answer;
  answer.returnedItems = {validResult()};
  install(answer);
  EXPECT_TRUE(sdkDelegatePrivate::canAppDisplayPasscodeExtension(delegate_));
  pf::SystemLogCapture log;
  ASSERT_TRUE(inactivityHandled(log));
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked());
  EXPECT_FALSE(log.contains(kFailedLine));
  EXPECT_EQ(companions_.journal().count("logger.pause"), 1u);
  EXPECT_EQ(companions_.journal().count("logger.start"), 1u);
  // The unlocked app key is the extension's: a derived key matches one
  // made from it by a fresh key master.
  LWKeymaster reference;
  reference.unlockWithAppKey(pf::Bytes(32, 0x11), pf::Bytes(32, 0x22));
  const pf::ByteView id(std::string_view("probe"));
  EXPECT_EQ(pf::Bytes(LWKeymaster::sharedInstance().derivedAppKeyWithIdentifier(id)->view()),
            pf::Bytes(reference.derivedAppKeyWithIdentifier(id)->view()));
}

TEST_F(WrapperDelegateTest, ACancelledOrRefusingExtensionLeadsToTheClientApp) {
  struct Row {
    const char* name;
    pf::ExtensionOutcome outcome;
    pf::PlistDictionary result;
  } rows[] = {{"cancelled", pf::ExtensionOutcome::Cancel, {}},
              {"interrupted", pf::ExtensionOutcome::Interrupt, {}},
              {"check-in required", pf::ExtensionOutcome::Complete, {{"checkInRequired", true}}},
              // Only "TRUE" means the user passed.
              {"lower-case true",
               pf::ExtensionOutcome::Complete,
               {{"result", "true"}, {"ak", pf::Bytes(32, 0x11)}, {"sk", pf::Bytes(32, 0x22)}}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::ExtensionAnswer answer;
    answer.outcome = row.outcome;
    if (row.outcome == pf::ExtensionOutcome::Complete) answer.returnedItems = {row.result};
    install(answer);
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    if (keymaster.isLocked()) keymaster.unlockWithAppKey(pf::Bytes(32, 0x01), pf::Bytes(32, 0x02));
    pf::SystemLogCapture log;
    ASSERT_TRUE(inactivityHandled(log));
    EXPECT_TRUE(keymaster.isLocked());
    EXPECT_TRUE(log.contains(kFailedLine));
  }
}

TEST_F(WrapperDelegateTest, WithoutAnInstalledExtensionTheStandInAnswers) {
  pf::Plist seenInfo;
  QVLanternwayDelegate::setPasscodeExtensionStandIn([&](const pf::Plist& info) {
    seenInfo = info;
    return pf::Plist(validResult());
  });
  pf::SystemLogCapture log;
  ASSERT_TRUE(inactivityHandled(log));
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked());
  ASSERT_TRUE(seenInfo.isDictionary());
  EXPECT_EQ(*seenInfo.asDictionary()->find("PasscodeExtensionBundleId"), pf::Plist(kExtensionId));

  // No stand-in either: nil, and the engine checks in.
  QVLanternwayDelegate::setPasscodeExtensionStandIn(nullptr);
  log.clear();
  ASSERT_TRUE(inactivityHandled(log));
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked());
  EXPECT_TRUE(log.contains(kFailedLine));
}

// The gate asks the system (its version and the share sheet's private
// selectors), not the app's state; the overlay itself refuses to start over
// an app that is not active.
TEST_F(WrapperDelegateTest, TheExtensionIsShownOnlyOverAnActiveApp) {
  EXPECT_TRUE(sdkDelegatePrivate::canAppDisplayPasscodeExtension(delegate_));
  EXPECT_FALSE(sdkDelegatePrivate::isPasscodeExtensionActive(delegate_));
  application_->resignActive();
  EXPECT_TRUE(sdkDelegatePrivate::canAppDisplayPasscodeExtension(delegate_));
  pf::SystemLogCapture log;
  sdkDelegatePrivate::authenticateUser(delegate_);
  pf::drainMainQueue();
  EXPECT_FALSE(sdkDelegatePrivate::isPasscodeExtensionActive(delegate_));
  EXPECT_TRUE(log.contains("-[QVSBPasscodeExtensionManager start]: Application is not in active state."));
}

}  // namespace
