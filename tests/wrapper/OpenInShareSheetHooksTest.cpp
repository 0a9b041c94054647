// The open-in and share-sheet hook families as the user meets them in a
// wrapped app: the open-in menu lists only the apps open-in allows, a picked
// activity runs only for an allowed app, and a share extension's request
// for a refused app takes the sheet away without running the system's
// completion.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/String.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LanternwayUtil.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace avc = pf::msg::UIActivityViewController;
namespace vc = pf::msg::UIViewController;

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// A wrapped app whose utility asks a stand-in SDK object, ready, with
// open-in limited to the whitelist.
class OpenInHooksTest : public ::testing::Test {
 protected:
  OpenInHooksTest() {
    util::setLanternway(LanternwayUtil::instance(), sdk_);
    sdk_->openInPolicy = 2;
  }
  ~OpenInHooksTest() override { util::setLanternway(LanternwayUtil::instance(), nullptr); }

  wrappertest::WrappedApp wrapped_;
  std::shared_ptr<wrappertest::FakeSDK> sdk_ = wrappertest::FakeSDK::make();
  pf::SystemLogCapture log_;
};

TEST_F(OpenInHooksTest, TheOpenInMenuListsOnlyTheAppsOpenInAllows) {
  // A run of refused apps between allowed ones: each removal looks at the
  // same place again.
  for (const char* app : {"com.allowed.a", "com.refused.b", "com.refused.c", "org.kept.d"})
    ASSERT_TRUE(wrapped_.app().device().installApp({app, {}, {}}).ok());
  std::vector<std::string> everyOtherApp;
  for (const pf::InstalledApp& app : wrapped_.app().device().apps())
    if (app.present && app.bundleIdentifier != wrapped_.app().process().bundleIdentifier())
      everyOtherApp.push_back(app.bundleIdentifier);
  ASSERT_GE(everyOtherApp.size(), 4u);
  sdk_->openInWhitelist = {"com.allowed", "org.kept"};

  struct Row {
    const char* name;
    bool ready;
    std::int64_t policy;
    std::vector<std::string> shown;
  } rows[] = {
      {"whitelist", true, 2, {"com.allowed.a", "org.kept.d"}},
      {"open-in allowed", true, 1, everyOtherApp},
      {"open-in refused", true, 0, {}},
      {"not ready", false, 1, {}},
  };
  pf::Id controller = pf::DocumentInteractionController::make(*pf::URL::parse("file:///Documents/report.pdf"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sdk_->ready = row.ready;
    sdk_->openInPolicy = row.policy;
    pf::msg::UIDocumentInteractionController::presentOpenInMenuFromRect(controller, pf::CGRect{}, nullptr, false);
    EXPECT_EQ(sorted(pf::DocumentInteractionController::shownApplications(controller)), sorted(row.shown));
    pf::DocumentInteractionController::userDismissesMenu(controller);
  }
}

TEST_F(OpenInHooksTest, APickedActivityRunsOnlyWhenOpenInAllowsItsApp) {
  sdk_->openInWhitelist = {"com.allowed"};
  pf::Id sheet = pf::ActivityViewController::make({pf::makeString("report")});
  std::vector<std::string> finished;
  avc::setCompletionWithItemsHandler(sheet, [&](const std::optional<std::string>& type, bool completed,
                                                const std::vector<pf::Id>&, const std::optional<pf::Error>&) {
    if (completed) finished.push_back(type.value_or("nil"));
  });
  struct Row {
    const char* type;
    const char* identifier;  // what open-in is asked about
    bool runs;
  } rows[] = {
      // An open-with-app activity compares as its target's bundle identifier.
      {"com.apple.UIKit.activity.OpenWithApp-com.allowed.viewer", "com.allowed.viewer", true},
      {"com.apple.UIKit.activity.OpenWithApp-com.refused.viewer", "com.refused.viewer", false},
      {"com.allowed.share", "com.allowed.share", true},
      {"com.refused.share", "com.refused.share", false},
      // Open in another app by copy is always performed here.
      {pf::UIActivityTypeRemoteOpenInApplicationByCopy, pf::UIActivityTypeRemoteOpenInApplicationByCopy, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    finished.clear();
    log_.clear();
    avc::performActivity(sheet, pf::make<pf::Activity>(row.type, "Target"));
    pf::drainMainQueue();
    const std::string line =
        std::string("[LanternwayWrapper:Info] (-[UIActivityViewController(Sandbox) sb__performActivity:]) ") +
        (row.runs ? "Performing" : "Blocking") + " action with activity identifier " + row.identifier;
    EXPECT_TRUE(log_.contains(line)) << line;
    // Open in by copy goes on to the share-extension check, which has no app
    // to allow here: it performs nothing either way.
    if (row.type == std::string(pf::UIActivityTypeRemoteOpenInApplicationByCopy)) continue;
    EXPECT_EQ(finished, row.runs ? std::vector<std::string>{row.type} : std::vector<std::string>{});
  }
}

TEST_F(OpenInHooksTest, ARefusedShareExtensionRequestTakesTheSheetAwayWithoutItsCompletion) {
  sdk_->openInWhitelist = {pf::UIActivityTypeRemoteOpenInApplicationByCopy, "com.allowed"};
  auto window = pf::Window::make();
  pf::msg::UIWindow::makeKeyAndVisible(window);
  pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);

  struct Row {
    const char* name;
    std::function<bool(const pf::Id&)> request;  // the user's or the extension's step
    bool allowed;
  } rows[] = {
      {"open in an allowed app by copy",
       [](const pf::Id& sheet) { return pf::ActivityViewController::userOpensInApp(sheet, "com.allowed.viewer"); },
       true},
      {"open in a refused app by copy",
       [](const pf::Id& sheet) { return pf::ActivityViewController::userOpensInApp(sheet, "com.refused.viewer"); },
       false},
      {"a refused extension asks the host to perform",
       [](const pf::Id& sheet) {
         pf::ActivityViewController::extensionRequestsPerformInHost(sheet, "com.refused.extension");
         return true;
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::Id sheet = pf::ActivityViewController::make({pf::makeString("report")});
    std::vector<std::string> finished;
    avc::setCompletionWithItemsHandler(
        sheet, [&](const std::optional<std::string>& type, bool, const std::vector<pf::Id>&,
                   const std::optional<pf::Error>&) { finished.push_back(type.value_or("nil")); });
    vc::presentViewController(root, sheet, false, nullptr);
    pf::drainMainQueue();
    ASSERT_EQ(vc::presentedViewController(root), sheet);
    log_.clear();
    ASSERT_TRUE(row.request(sheet));
    pf::drainMainQueue();
    EXPECT_EQ(vc::presentedViewController(root), nullptr) << "the sheet is still up";
    EXPECT_EQ(finished.size(), row.allowed ? 1u : 0u);
    EXPECT_EQ(log_.contains("[LanternwayWrapper:Error] -[UIActivityViewController(Sandbox) sb_shareExtensionService"),
              !row.allowed);
    EXPECT_EQ(log_.contains("Restrict open in with app com.refused."), !row.allowed);
  }
}

}  // namespace
