// The wrapper's policy queries and the UIKit hook families that ask them:
// Copy and Cut on the edit-menu bar, printing, the share sheet's excluded,
// shown and performed activities. The SDK object is a stand-in answering
// the facade's messages.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/View.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LanternwayUtil.h"
// The SDK's open-in names beside the wrapper's: one file may include both.
#include "dlp/openin/LWOpenInConstants.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace avc = pf::msg::UIActivityViewController;
namespace edit = pf::msg::UIResponderStandardEditActions;

class LanternwayUtilTest : public ::testing::Test {
 protected:
  LanternwayUtilTest() { util::setLanternway(util_, sdk_); }
  lwtest::InProcessApp app_;
  std::shared_ptr<LanternwayUtil> util_ = LanternwayUtil::instance();
  std::shared_ptr<wrappertest::FakeSDK> sdk_ = wrappertest::FakeSDK::make();
};

TEST_F(LanternwayUtilTest, WhitelistPatternsMatchByPrefixOnlyWithAnInnerDot) {
  struct Row {
    const char* appId;
    const char* pattern;
    bool matches;
  } rows[] = {
      {"com.example.app", "com.example", true},
      {"com.examplex", "com.example", true},  // a plain prefix, no boundary at a dot
      {"com.example", "com.example", true},
      {"mail", "mail", true},
      {"mailbox", "mail", false},
      {"mail", ".mail", false},  // trimmed it has no inner dot: equality with the pattern as written
      {"com.example.app", ".com.example.", false},
      {".com.example.app", ".com.example.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.appId) + " / " + row.pattern);
    EXPECT_EQ(util::doesAppIDMatchPattern(util_, row.appId, row.pattern), row.matches);
  }
}

TEST_F(LanternwayUtilTest, QueriesAnswerNoUntilTheSDKIsSetAndReady) {
  struct Row {
    const char* name;
    bool set;
    bool ready;
    std::int64_t pasteboard, print, openIn;
    bool pasteboardAllowed, printAllowed, openInNil, openInListed, openInOther;
  } rows[] = {
      {"not set", false, true, 1, 1, 1, false, false, false, false, false},
      {"not ready", true, false, 1, 1, 1, false, false, false, false, false},
      {"all allowed", true, true, 1, 1, 1, true, true, true, true, true},
      {"secure copy counts as allowed", true, true, 2, 0, 0, true, false, false, false, false},
      {"whitelist", true, true, 0, 1, 2, false, true, false, true, false},
      {"unknown open-in policy", true, true, 3, 2, 7, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sdk_->ready = row.ready;
    sdk_->pasteboardPolicy = row.pasteboard;
    sdk_->printPolicy = row.print;
    sdk_->openInPolicy = row.openIn;
    sdk_->openInWhitelist = {"com.example.listed"};
    util::setLanternway(util_, row.set ? pf::Id(sdk_) : nullptr);
    EXPECT_EQ(util::allowsPasteboard(util_), row.pasteboardAllowed);
    EXPECT_EQ(util::allowsPrinting(util_), row.printAllowed);
    EXPECT_EQ(util::allowsOpenInWithAppId(util_, std::nullopt), row.openInNil);
    EXPECT_EQ(util::allowsOpenInWithAppId(util_, "com.example.listed.app"), row.openInListed);
    EXPECT_EQ(util::allowsOpenInWithAppId(util_, "org.other"), row.openInOther);
  }
}

TEST_F(LanternwayUtilTest, MergedExclusionsFollowThePolicies) {
  auto merged = [&](std::optional<std::vector<std::string>> given) {
    std::vector<std::string> list = util::mergeExcludedActivityTypes(util_, given);
    std::sort(list.begin(), list.end());
    return list;
  };
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  // Not ready: exactly the fixed nineteen (copy and print among them).
  sdk_->ready = false;
  EXPECT_EQ(merged(std::nullopt), sorted(SBExcludedOpenInActivities()));
  EXPECT_EQ(SBExcludedOpenInActivities().size(), 19u);
  // Open-in allowed: only what pasteboard and print refuse, and the caller's, once each.
  sdk_->ready = true;
  sdk_->pasteboardPolicy = 0;
  sdk_->printPolicy = 0;
  sdk_->openInPolicy = 1;
  EXPECT_EQ(merged(std::vector<std::string>{"x", "x", UIActivityTypePrint}),
            sorted({"x", UIActivityTypePrint, UIActivityTypeCopyToPasteboard}));
  // Whitelist naming Mail's activity type: Mail stays, the rest goes.
  sdk_->pasteboardPolicy = 1;
  sdk_->printPolicy = 1;
  sdk_->openInPolicy = 2;
  sdk_->openInWhitelist = {UIActivityTypeMail};
  std::vector<std::string> list = merged(std::nullopt);
  EXPECT_EQ(std::count(list.begin(), list.end(), std::string(UIActivityTypeMail)), 0);
  EXPECT_EQ(list.size(), 18u);
}

TEST_F(LanternwayUtilTest, OpenWithAppTypesCompareAsTheirTargetsBundleIdentifier) {
  EXPECT_EQ(SBAppIdentifierByStrippingIOSPart("com.apple.UIKit.activity.OpenWithApp-com.apple.mobilemail"),
            "com.apple.mobilemail");
  EXPECT_EQ(SBAppIdentifierByStrippingIOSPart("com.apple.UIKit.activity.Open.Copy.com.example.app"), "com.example.app");
  EXPECT_EQ(SBAppIdentifierByStrippingIOSPart("com.example.Share"), "com.example.Share");
}

// A view that can cut, copy and paste.
pf::Id editableView() {
  static pf::Class* cls = [] {
    auto body = [](pf::Object*, pf::Sel, const pf::Id&) {};
    return pf::ClassBuilder("WrapperTestEditableView", pf::View::runtimeClass())
        .method(edit::cut, body)
        .method(edit::copy, body)
        .method(edit::paste, body)
        .build();
  }();
  return pf::View::make(cls, pf::CGRect{});
}

TEST(WrapperUIKitHooks, CopyCutPrintAndTheShareSheetFollowThePolicies) {
  wrappertest::WrappedApp wrapped;
  auto util = LanternwayUtil::instance();
  auto sdk = wrappertest::FakeSDK::make();
  pf::SystemLogCapture log;

  // Before the SDK object is set: Copy and Cut hidden, paste stays; no printing; an empty sheet.
  auto shown = pf::EditMenu::userShowsEditMenu(editableView());
  EXPECT_EQ(shown, (std::vector<std::string>{"paste:"}));
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Info] suppress: copy: on WrapperTestEditableView"));
  EXPECT_FALSE(
      pf::msg::UIPrintInteractionController::isPrintingAvailable(pf::PrintInteractionController::runtimeClass()));
  pf::Id sheet = pf::ActivityViewController::make({pf::msg::NSObject::new_(pf::rootClass())});
  EXPECT_TRUE(avc::availableActivities(sheet).empty());
  log.clear();
  avc::performActivityOfType(sheet, UIActivityTypeMail);
  EXPECT_TRUE(
      log.contains("(-[UIActivityViewController(Sandbox) sb__performActivityOfType:]) Blocking action with "
                   "activity identifier com.apple.UIKit.activity.Mail"));
  avc::performActivityOfType(sheet, UIActivityTypeOpenWithAppIOS11);
  EXPECT_TRUE(
      log.contains("Performing action with activity identifier " + std::string(UIActivityTypeOpenWithAppIOS11)));

  // Ready, everything allowed but the pasteboard (secure copy counts as allowed).
  util::setLanternway(util, sdk);
  sdk->pasteboardPolicy = 2;
  EXPECT_EQ(pf::EditMenu::userShowsEditMenu(editableView()), (std::vector<std::string>{"cut:", "copy:", "paste:"}));
  EXPECT_TRUE(
      pf::msg::UIPrintInteractionController::isPrintingAvailable(pf::PrintInteractionController::runtimeClass()));
  sdk->pasteboardPolicy = 0;
  pf::Id allowed = pf::ActivityViewController::make({pf::msg::NSObject::new_(pf::rootClass())});
  std::vector<std::string> types;
  for (const pf::Id& activity : avc::availableActivities(allowed))
    types.push_back(pf::msg::UIActivity::activityType(activity).value_or(""));
  EXPECT_FALSE(types.empty());
  EXPECT_EQ(std::count(types.begin(), types.end(), std::string(UIActivityTypeCopyToPasteboard)), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), std::string(UIActivityTypeMail)), 1);
  // The caller's exclusions stay, merged with the policy's.
  avc::setExcludedActivityTypes(allowed, std::vector<std::string>{UIActivityTypeMail, UIActivityTypeMail});
  std::vector<std::string> excluded = avc::excludedActivityTypes(allowed).value_or(std::vector<std::string>{});
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ(excluded, (std::vector<std::string>{UIActivityTypeCopyToPasteboard, UIActivityTypeMail}));
  util::setLanternway(util, nullptr);
}

}  // namespace
