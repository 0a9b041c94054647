// The passcode-extension overlay: on top of the app's windows and key while
// it is up, the app's windows and key window given back at stop, and no
// overlay from a start whose set-up comes after its stop.

#include <gtest/gtest.h>

#include <string>

#include "platform/app/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/Window.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/Extension/QVSBPasscodeExtensionManager.h"
#include "wrapper/LanternwayUtil.h"

namespace {

namespace passcodeManager = cloistra::msg::QVSBPasscodeExtensionManager;
namespace util = cloistra::msg::LanternwayUtil;
namespace win = pf::msg::UIWindow;

constexpr const char* kPasscodeExtensionId = "com.example.client.passcode";

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() : app_(lwtest::engineAppOptions()) {
    application_ = app_.launch(nullptr);
    application_->becomeActive();
    sdk_->appInfo = pf::Plist(pf::PlistDictionary{{"PasscodeExtFKData", pf::Bytes(32, 1)},
                                                  {"ActivityPasteboardKey", pf::Bytes(32, 2)},
                                                  {"PasscodeExtensionBundleId", kPasscodeExtensionId}});
    util::setLanternway(LanternwayUtil::instance(), sdk_);
    // The extension runs as its own process, which never comes: the
    // request stays open and the overlay up.
    pf::InstalledExtension extension;
    extension.identifier = kPasscodeExtensionId;
    extension.point = pf::kGenericUIExtensionPoint;
    extension.containingApp = "com.example.client";
    extension.runsProcess = true;
    EXPECT_TRUE(pf::ExtensionStore::install(app_.device(), extension).ok());
    appWindow_ = pf::Window::make();
    win::makeKeyAndVisible(appWindow_);
  }
  ~OverlayTest() override { passcodeManager::stop(manager_); }

  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<wrappertest::FakeSDK> sdk_ = wrappertest::FakeSDK::make();
  std::shared_ptr<QVSBPasscodeExtensionManager> manager_ = QVSBPasscodeExtensionManager::sharedInstance();
  pf::Id appWindow_;
};

TEST_F(OverlayTest, StaysOnTopAndGivesLevelsAndTheKeyWindowBack) {
  passcodeManager::start(manager_);
  pf::drainMainQueue();
  ASSERT_TRUE(passcodeManager::isPasscodeExtensionActive(manager_));
  pf::Id overlay = pf::Window::keyWindow();
  ASSERT_NE(overlay, appWindow_);
  EXPECT_EQ(win::windowLevel(overlay), pf::UIWindowLevelAlert);

  // A system alert above the overlay is lowered; the overlay stays key.
  pf::Id alert = pf::Window::make();
  win::setWindowLevel(alert, pf::UIWindowLevelAlert + 1);
  win::makeKeyAndVisible(alert);
  EXPECT_EQ(win::windowLevel(alert), pf::UIWindowLevelNormal);
  EXPECT_EQ(pf::Window::keyWindow(), overlay);
  // The keyboard's window is left alone.
  pf::Id keyboard = pf::TextEffectsWindow::shared();
  const double keyboardLevel = win::windowLevel(keyboard);
  pf::msg::UIView::setHidden(keyboard, false);
  EXPECT_EQ(win::windowLevel(keyboard), keyboardLevel);

  passcodeManager::stop(manager_);
  EXPECT_FALSE(passcodeManager::isPasscodeExtensionActive(manager_));
  EXPECT_EQ(win::windowLevel(alert), pf::UIWindowLevelAlert + 1);
  // The alert became key while the overlay was up: it is made key again.
  EXPECT_EQ(pf::Window::keyWindow(), alert);
  EXPECT_TRUE(pf::msg::UIView::isHidden(overlay));
  // A stop hands the SDK nothing.
  EXPECT_TRUE(sdk_->passcodeResults.empty());
}

// A key window the app hides while the overlay is up is not made key again
// at stop: a hidden window is never key. Whether the app's window was hidden
// before it became key under the overlay, or its key window was hidden.
TEST_F(OverlayTest, AKeyWindowTheAppHidWhileTheOverlayWasUpStaysHiddenAndNotKey) {
  for (const bool becameKeyUnderTheOverlay : {false, true}) {
    SCOPED_TRACE(becameKeyUnderTheOverlay ? "a window made key under the overlay" : "the key window at start");
    pf::Id hidden = appWindow_;
    if (becameKeyUnderTheOverlay) hidden = pf::Window::make();
    passcodeManager::start(manager_);
    pf::drainMainQueue();
    ASSERT_TRUE(passcodeManager::isPasscodeExtensionActive(manager_));
    if (becameKeyUnderTheOverlay) win::makeKeyAndVisible(hidden);
    pf::msg::UIView::setHidden(hidden, true);
    passcodeManager::stop(manager_);
    EXPECT_TRUE(pf::msg::UIView::isHidden(hidden));
    EXPECT_FALSE(win::isKeyWindow(hidden));
    EXPECT_EQ(pf::Window::keyWindow(), pf::Id());
    win::makeKeyAndVisible(appWindow_);
  }
}

TEST_F(OverlayTest, AStopBeforeTheSetUpLeavesNoOverlay) {
  passcodeManager::start(manager_);
  passcodeManager::stop(manager_);
  pf::drainMainQueue();
  EXPECT_FALSE(passcodeManager::isPasscodeExtensionActive(manager_));
  EXPECT_EQ(pf::Window::keyWindow(), appWindow_);
  for (const pf::Id& window : pf::Window::allWindows()) EXPECT_LT(win::windowLevel(window), pf::UIWindowLevelAlert);
}

TEST_F(OverlayTest, OnlyOneOverlayAndOnlyOverAnActiveApp) {
  pf::SystemLogCapture log;
  passcodeManager::start(manager_);
  passcodeManager::start(manager_);
  EXPECT_TRUE(log.contains("-[QVSBPasscodeExtensionManager start]: Extension is already being displayed."));
  passcodeManager::stop(manager_);
  application_->resignActive();
  passcodeManager::start(manager_);
  EXPECT_FALSE(passcodeManager::isPasscodeExtensionActive(manager_));
  EXPECT_TRUE(log.contains("-[QVSBPasscodeExtensionManager start]: Application is not in active state."));
}

// Without the extension's bundle identifier the SDK gets nil, as without FK.
TEST_F(OverlayTest, AMissingExtensionIdentifierHandsNilToTheSDK) {
  sdk_->appInfo = pf::Plist(
      pf::PlistDictionary{{"PasscodeExtFKData", pf::Bytes(32, 1)}, {"ActivityPasteboardKey", pf::Bytes(32, 2)}});
  pf::SystemLogCapture log;
  passcodeManager::start(manager_);
  pf::drainMainQueue();
  ASSERT_EQ(sdk_->passcodeResults.size(), 1u);
  EXPECT_TRUE(sdk_->passcodeResults[0].isNull());
  EXPECT_FALSE(passcodeManager::isPasscodeExtensionActive(manager_));
  EXPECT_TRUE(log.contains("Passcode Extension bundle identifier is invalid."));
  // The attempt ended while the overlay came up: the app's window is key again.
  EXPECT_EQ(pf::Window::keyWindow(), appWindow_);
}

// An attempt that fails at once, while the overlay is being made key and
// visible, still ends with the app's window key and the overlay hidden; with
// no key window before the attempt, none is key after it (the hidden
// overlay is not, and the next attempt does not take it for the app's).
TEST_F(OverlayTest, AnAttemptThatFailsAtOnceGivesTheKeyWindowBack) {
  const pf::PlistDictionary complete{{"PasscodeExtFKData", pf::Bytes(32, 1)},
                                     {"ActivityPasteboardKey", pf::Bytes(32, 2)},
                                     {"PasscodeExtensionBundleId", kPasscodeExtensionId}};
  struct Case {
    const char* what;
    const char* without;   // the entry left out of the app information
    const char* bundleId;  // the extension asked for, when not left out
  };
  const Case cases[] = {
      {"no FK", "PasscodeExtFKData", kPasscodeExtensionId},
      {"no activity pasteboard key", "ActivityPasteboardKey", kPasscodeExtensionId},
      {"no extension identifier", "PasscodeExtensionBundleId", kPasscodeExtensionId},
      {"the extension is not installed", "", "com.example.client.missing"},
  };
  for (const bool keyBefore : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (keyBefore ? ", the app's window key before" : ", no key window before"));
      pf::PlistDictionary info;
      for (const auto& [key, value] : complete)
        if (key != c.without)
          info.set(key, key == "PasscodeExtensionBundleId" ? pf::Plist(std::string(c.bundleId)) : value);
      sdk_->appInfo = pf::Plist(info);
      sdk_->passcodeResults.clear();
      win::makeKeyAndVisible(appWindow_);
      if (!keyBefore) pf::msg::UIView::setHidden(appWindow_, true);
      for (int attempt = 0; attempt < 2; ++attempt) {
        passcodeManager::start(manager_);
        pf::drainMainQueue();
        EXPECT_FALSE(passcodeManager::isPasscodeExtensionActive(manager_));
        EXPECT_EQ(pf::Window::keyWindow(), keyBefore ? appWindow_ : pf::Id());
      }
      EXPECT_EQ(sdk_->passcodeResults.size(), 2u);
      for (const pf::Id& window : pf::Window::allWindows())
        EXPECT_TRUE(window == appWindow_ || pf::msg::UIView::isHidden(window));
    }
  }
}

}  // namespace
