// Open-in: the matching rule, the allowed targets, and the document
// interaction menus under secure open-in: an allowed target gets the
// document, a refused one the dummy file and the host app one notice when
// the menu closes, and the same controller shown again hands an allowed
// target the document.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "dlp/openin/LWDocumentInteractionControllerDelegateProxy.h"
#include "dlp/openin/LWSecureOpenInHelper.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/DocumentControllers.h"
#include "tests/dlp/OpenInApp.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/engine/hooks/HookApp.h"

namespace {

using hooks_test::HookApp;
using hooks_test::HookAppOptions;
using hooks_test::journal;
namespace dic = pf::msg::UIDocumentInteractionController;
namespace did = pf::msg::UIDocumentInteractionControllerDelegate;
namespace dicProxy = lw::msg::LWDocumentInteractionControllerDelegateProxy;
using Controller = pf::DocumentInteractionController;

TEST(LWSecureOpenIn, PatternsMatchByPrefixOrWhole) {
  struct Row {
    const char* id;
    const char* pattern;
    bool match;
  };
  const Row rows[] = {
      {"com.example.viewer", "com.example.viewer", true},
      {"com.example.viewer.pro", "com.example.viewer", true},
      {"com.example.viewerx", "com.example.viewer", true},  // a prefix, without a dot boundary
      {"com.apple.UIKit.activity.OpenWithApp-com.example.viewer",
       "com.apple.UIKit.activity.OpenWithApp-com.example.viewer", true},
      {"viewer", "viewer", true},
      {"viewer.pro", "viewer", false},
      {"com.example", ".com.example", false},  // compared untrimmed
      {"viewer", "viewer.", false},
      {"viewer.", "viewer.", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LWSecureOpenInHelper::doesAppIDMatchPattern(row.id, row.pattern), row.match)
        << row.id << " / " << row.pattern;
}

class OpenInTest : public ::testing::Test {
 protected:
  pf::URL document() const { return openintest::OpenInApp::document(); }
  std::vector<std::string> notices() { return host_.notices(); }
  // What APP received when picked from CONTROLLER's open-in menu.
  std::optional<pf::URL> send(const pf::Id& controller, const std::string& app) {
    EXPECT_TRUE(dic::presentOpenInMenuFromRect(controller, pf::CGRect{}, nullptr, true));
    EXPECT_TRUE(Controller::userPicksApplication(controller, app));
    return Controller::sentURLs(controller).back().second;
  }

  openintest::OpenInApp host_;
  pf::SystemLogCapture& log_ = host_.log();
};

TEST_F(OpenInTest, RefusedTargetGetsTheDummyAndTheSameControllerLaterTheDocument) {
  pf::Id controller = Controller::make(document());
  // Refused: a dummy name with the document's extension in the temporary
  // folder, no file behind it, the empty name, one notice at dismissal.
  std::optional<pf::URL> refused = send(controller, "com.example.other");
  ASSERT_TRUE(refused);
  EXPECT_NE(*refused, document());
  EXPECT_EQ(refused->pathExtension(), "pdf");
  EXPECT_EQ(std::filesystem::path(refused->path()).parent_path(), pf::temporaryDirectory());
  EXPECT_FALSE(std::filesystem::exists(refused->path()));
  EXPECT_EQ(dic::name(controller), std::optional<std::string>(""));
  EXPECT_EQ(notices(), std::vector<std::string>{"notice:openIn:2"});
  EXPECT_TRUE(log_.contains("User had selected com.example.other, but document was not shared."));
  // The controller keeps the dummy URL, but its next presentation offers the document.
  EXPECT_EQ(dic::url(controller), refused);
  journal().clear();
  EXPECT_EQ(send(controller, "com.example.viewer"), document());
  EXPECT_TRUE(notices().empty());
  EXPECT_FALSE(dicProxy::inUse(LWDocumentInteractionControllerDelegateProxy::defaultDelegate()));
}

// A controller that gave a refused target the dummy hands every target the
// document again once secure open-in no longer applies to it: open-in
// policy 1, the administrator's switch, the developer's switch, or the
// category switched off. Back under secure open-in, a refused target gets a
// dummy again.
TEST_F(OpenInTest, WhereSecureOpenInNoLongerAppliesARefusedControllerHandsOutTheDocument) {
  std::unique_ptr<dlp_test::ScopedMethod> developerOff;
  struct Row {
    const char* name;
    std::function<void()> allow;
    std::function<void()> restore;
  };
  const Row rows[] = {
      {"open-in policy 1", [&] { host_.policies().openInPolicy = 1; }, [&] { host_.policies().openInPolicy = 2; }},
      {"administrator's switch",
       [&] {
         pf::PlistDictionary config;
         config.set(LWDisableSecureOpenInConfigKey, true);
         host_.policies().internalConfig = pf::Plist(config);
       },
       [&] { host_.policies().internalConfig = pf::Plist(); }},
      {"developer's switch",
       [&] {
         developerOff = std::make_unique<dlp_test::ScopedMethod>(
             pf::Bundle::runtimeClass(), pf::msg::NSBundle::objectForInfoDictionaryKey,
             [](pf::Object* self, pf::Sel, const std::string& key) -> pf::Plist {
               if (key == "QV_LANTERNWAY") {
                 pf::PlistDictionary sdk;
                 sdk.set(kSDKShouldProvideSecureOpenIn, false);
                 return pf::Plist(sdk);
               }
               const pf::Plist* value = pf::objectAs<pf::Bundle>(self)->infoDictionary().find(key);
               return value ? *value : pf::Plist();
             });
         ASSERT_FALSE(LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn());
       },
       [&] { developerOff.reset(); }},
      {"category switched off",
       [] { lw::msg::LWMethodSwizzlingSupport::setLWSwizzlingEnabled(Controller::runtimeClass(), false); },
       [] { lw::msg::LWMethodSwizzlingSupport::setLWSwizzlingEnabled(Controller::runtimeClass(), true); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::Id controller = Controller::make(document());
    std::optional<pf::URL> refused = send(controller, "com.example.other");
    ASSERT_TRUE(refused);
    ASSERT_NE(*refused, document());
    row.allow();
    EXPECT_EQ(send(controller, "com.example.other"), document());
    EXPECT_EQ(dic::url(controller), document());
    row.restore();
    std::optional<pf::URL> again = send(controller, "com.example.other");
    ASSERT_TRUE(again);
    EXPECT_NE(*again, document());
  }
}

TEST_F(OpenInTest, DismissingWithoutATargetReportsNothingAndTheAppsDelegateIsBack) {
  pf::Class* cls = pf::ClassBuilder("OpenInTestAppDelegate")
                       .protocol(pf::lookUpProtocol("UIDocumentInteractionControllerDelegate"))
                       .method(did::didDismissOpenInMenu,
                               [](pf::Object*, pf::Sel, const pf::Id&) { journal().add("app:dismissed"); })
                       .build();
  pf::Id delegate = pf::classCreateInstance(cls);
  pf::Id controller = Controller::make(document());
  dic::setDelegate(controller, delegate);
  ASSERT_TRUE(dic::presentOpenInMenuFromRect(controller, pf::CGRect{}, nullptr, true));
  pf::Id proxy = LWDocumentInteractionControllerDelegateProxy::defaultDelegate();
  EXPECT_EQ(dic::delegate(controller), proxy);
  EXPECT_TRUE(pf::msg::NSObject::respondsToSelector(proxy, did::didDismissOpenInMenu.sel()));
  EXPECT_FALSE(pf::msg::NSObject::respondsToSelector(proxy, did::didEndSendingToApplication.sel()));
  Controller::userDismissesMenu(controller);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(journal().count("app:dismissed"), 1u);
  EXPECT_EQ(dic::delegate(controller), delegate);
}

// A message the proxy does not answer itself, for an app delegate that is
// gone, is dropped with a zero answer.
TEST_F(OpenInTest, AMessageForAGoneDelegateIsDropped) {
  pf::Id proxy = LWDocumentInteractionControllerDelegateProxy::defaultDelegate();
  {
    pf::Id delegate = pf::classCreateInstance(pf::lookUpClass("NSObject"));
    dicProxy::setAppLevelDelegate(proxy, delegate);
  }
  EXPECT_NO_THROW(did::didEndSendingToApplication(proxy, nullptr, std::optional<std::string>("x")));
  dicProxy::resetDelegateFor(proxy, Controller::make(document()));
}

struct StateRow {
  const char* name;
  bool ready;
  std::int64_t auth;
  std::int64_t openIn;
  bool adminOff;
  bool secure;
};

TEST(LWSecureOpenInState, ProxyOnlyWhileSecureOpenInIsInForce) {
  const StateRow rows[] = {
      {"whitelist", true, 1, 2, false, true},   {"blocked", true, 1, 0, false, true},
      {"other value", true, 1, 9, false, true}, {"allowed", true, 1, 1, false, false},
      {"admin off", true, 1, 2, true, false},   {"unauthorized", true, 0, 2, false, false},
      {"not ready", false, 1, 2, false, false},
  };
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.name);
    pf::SystemLogCapture quiet;
    HookApp app(HookAppOptions{.otherApps = {pf::InstalledApp{"com.example.other", {}, {}}}});
    app.launch(nullptr);
    app.setUpEngine();
    if (row.ready) app.makeReady();
    app.policies().authState = row.auth;
    app.policies().openInPolicy = row.openIn;
    if (row.adminOff) {
      pf::PlistDictionary config;
      config.set(LWDisableSecureOpenInConfigKey, true);
      app.policies().internalConfig = pf::Plist(config);
    }
    EXPECT_EQ(LWSecureOpenInHelper::shouldUseSecureOpenIn(), row.secure);
    const pf::URL url = pf::URL::fileURL((pf::homeDirectory() / "Documents" / "a.txt").string());
    pf::Id controller = Controller::make(url);
    ASSERT_TRUE(dic::presentOpenInMenuFromRect(controller, pf::CGRect{}, nullptr, true));
    EXPECT_EQ(dic::delegate(controller) != nullptr, row.secure);
    ASSERT_TRUE(Controller::userPicksApplication(controller, "com.example.other"));
    EXPECT_EQ(Controller::sentURLs(controller).back().second == url, !row.secure || row.openIn == 9);
  }
}

// Under policy 0 with an empty whitelist Quick Look, print (policy 1) and
// copy (clipboard not 0) still reach the document; the whitelist entry also
// as its open-with activity type.
TEST(LWSecureOpenInState, AllowedTargetsBeyondTheWhitelist) {
  pf::SystemLogCapture quiet;
  HookApp app;
  app.launch(nullptr);
  EXPECT_TRUE(LWSecureOpenInHelper::isApplicationInWhitelist("anything"));  // no engine: everything passes
  app.setUpEngine();
  app.makeReady();
  app.policies().authState = 1;
  app.policies().openInPolicy = 0;
  EXPECT_TRUE(LWSecureOpenInHelper::isApplicationInWhitelist("com.apple.UIKit.activity.Quicklook.preview"));
  EXPECT_FALSE(LWSecureOpenInHelper::isApplicationInWhitelist(UIActivityTypePrint));
  EXPECT_FALSE(LWSecureOpenInHelper::isApplicationInWhitelist(UIActivityTypeCopyToPasteboard));
  app.policies().printPolicy = 1;
  app.policies().pasteboardPolicy = 2;
  EXPECT_TRUE(LWSecureOpenInHelper::isApplicationInWhitelist(UIActivityTypePrint));
  EXPECT_TRUE(LWSecureOpenInHelper::isApplicationInWhitelist(UIActivityTypeCopyToPasteboard));
  app.policies().openInWhitelist = {"com.example.viewer"};
  EXPECT_TRUE(
      LWSecureOpenInHelper::isApplicationInWhitelist("com.apple.UIKit.activity.OpenWithApp-com.example.viewer"));
  EXPECT_FALSE(LWSecureOpenInHelper::isApplicationInWhitelist("com.example.other"));
}

// The dummy of a document without extension has a name without a trailing
// dot; created, it holds one space.
TEST(LWSecureOpenInState, DummyFiles) {
  pf::SystemLogCapture quiet;
  HookApp app;
  app.launch(nullptr);
  EXPECT_FALSE(LWSecureOpenInHelper::dummyFileForURL(std::nullopt, true));
  auto plain = LWSecureOpenInHelper::dummyFileForURL(pf::URL::fileURL("/x/README"), true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->lastPathComponent().find('.'), std::string::npos);
  std::ifstream in(plain->path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), " ");
}

// With the developer's switch NO the category names nothing to exchange.
TEST(LWSecureOpenInState, DeveloperSwitchOffExchangesNothing) {
  pf::SystemLogCapture quiet;
  pf::PlistDictionary sdk;
  sdk.set(kSDKShouldProvideSecureOpenIn, false);
  pf::PlistDictionary info;
  info.set("QV_LANTERNWAY", pf::Plist(sdk));
  HookApp app(HookAppOptions{.infoPlist = info});
  app.launch(nullptr);
  EXPECT_FALSE(LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn());
  EXPECT_TRUE(lw::msg::LWMethodSwizzlingSupport::lwInstanceSelectorsToSwizzle(Controller::runtimeClass()).empty());
}

}  // namespace
