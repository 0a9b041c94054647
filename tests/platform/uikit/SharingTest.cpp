/*
 * Drives share sheets the way a user would while their methods are exchanged, and checks that a
 * hook sees the calls and can change the targets on show. The fixture exchanges the activity list
 * and the printing check, installs a share extension and puts up a window whose root controller
 * presents the sheets. Two file-level flags steer the exchanged methods, so a test can compare a
 * sheet made before they are set with one made after. Calls are read back by selector name.
 */
#include "platform/uikit/Sharing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Window.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ExchangeRecorder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace activityVC = pf::msg::UIActivityViewController;
namespace vc = pf::msg::UIViewController;
using pf::ActivityViewController;

constexpr const char* kShareExtension = "com.example.notes.share";

// Both flags are read inside the replacements at call time, so setting one takes effect without
// another exchange. TearDown resets them because they outlive the fixture.
bool gHideMail = false;
bool gNoPrinting = false;

// The private list of available activities, exchanged as a hook would:
// while asked, it drops the mail target.
void exchangeAvailableActivities() {
  // The original runs first and its result is filtered, so with the flag off the list passes
  // through unchanged. The replacement holds r by reference and so needs it to outlive the calls.
  lwtest::exchangeWith(
      ActivityViewController::runtimeClass(), activityVC::availableActivitiesForItems, [](const auto& r) {
        return [&r](pf::Object* self, pf::Sel, const std::vector<pf::Id>& items) {
          lwtest::noteReached(r.target().name());
          auto all = r.original()(self, items);
          if (gHideMail)
            std::erase_if(all,
                          [](const pf::Id& a) { return pf::msg::UIActivity::activityType(a) == UIActivityTypeMail; });
          return all;
        };
      });
  // This is a class method, hence the Class* receiver. With gNoPrinting set, the && stops before
  // the original is asked.
  lwtest::exchangeWith(
      pf::PrintInteractionController::runtimeClass(), pf::msg::UIPrintInteractionController::isPrintingAvailable,
      [](const auto& r) { return [&r](pf::Class* self, pf::Sel) { return !gNoPrinting && r.original()(self); }; });
}

bool shows(const pf::Id& sheet, const std::string& type) {
  auto shown = ActivityViewController::shownActivityTypes(sheet);
  return std::find(shown.begin(), shown.end(), type) != shown.end();
}

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exchangeAvailableActivities();
    // A fatal failure here keeps the test body from running, as the tests expect the extension
    // among the targets.
    ASSERT_TRUE(
        pf::ExtensionStore::install(
            app_.device(), {kShareExtension, pf::kShareServicesExtensionPoint, "Notes", "com.example.notes", {}})
            .ok());
    window_ = pf::Window::make();
    root_ = pf::ViewController::make(pf::ViewController::runtimeClass());
    pf::msg::UIWindow::setRootViewController(window_, root_);
    pf::msg::UIWindow::makeKeyAndVisible(window_);
    // Presenting the window belongs to the setup, so names noted up to here must not count as
    // reached by the test.
    lwtest::clearReached();
  }
  void TearDown() override {
    pf::drainMainQueue();  // animated dismissals end here, not in a later test
    gHideMail = false;
    gNoPrinting = false;
  }

  // The user opens the sheet: it is presented, so it appears.
  void show(const pf::Id& sheet) {
    vc::presentViewController(root_, sheet, false, nullptr);
    pf::drainMainQueue();
  }

  lwtest::InProcessApp app_;
  std::shared_ptr<pf::Window> window_;
  pf::Id root_;
};

TEST_F(SharingTest, ExchangedAvailableActivitiesChangeTheShownTargets) {
  pf::Id before = ActivityViewController::make({pf::makeString("note")});
  show(before);
  EXPECT_TRUE(shows(before, UIActivityTypeMail));
  EXPECT_TRUE(shows(before, kShareExtension)) << "the device's share extension is a target";
  EXPECT_TRUE(lwtest::reached("_availableActivitiesForItems:"));
  vc::dismissViewController(before, false, nullptr);

  // The flags change between two sheets with equal items, so a difference in targets comes from
  // the replacements and not from the content.
  gHideMail = true;
  gNoPrinting = true;
  pf::Id after = ActivityViewController::make({pf::makeString("note")});
  show(after);
  EXPECT_FALSE(shows(after, UIActivityTypeMail));
  EXPECT_FALSE(shows(after, UIActivityTypePrint)) << "printing unavailable hides the print target";
  // The copy target must survive, which shows that the filter took out single entries rather than
  // emptying the list.
  EXPECT_TRUE(shows(after, UIActivityTypeCopyToPasteboard));
  EXPECT_FALSE(ActivityViewController::userPicksActivity(after, UIActivityTypeMail))
      << "a hidden target cannot be picked";
}

TEST_F(SharingTest, UserActionsReachEveryExchangedShareSheetMethod) {
  pf::Class* cls = ActivityViewController::runtimeClass();
  lwtest::recordExchange(cls, activityVC::initWithActivityItems);
  lwtest::recordExchange(cls, activityVC::excludedActivityTypes);
  lwtest::recordExchange(cls, activityVC::setExcludedActivityTypes);
  lwtest::recordExchange(cls, activityVC::availableActivities);
  lwtest::recordExchange(cls, activityVC::performActivity);
  lwtest::recordExchange(cls, activityVC::performActivityOfType);
  lwtest::recordExchange(cls, activityVC::shareExtensionServiceWillPerform);
  lwtest::recordExchange(cls, activityVC::shareExtensionServiceRequestPerformInHost);
  // Cleared after the exchanges are in place, so the selector check at the end counts calls made
  // from here on.
  lwtest::clearReached();

  // An item provider hands over what the target asks for.
  pf::Id provider = pf::msg::UIActivityItemProvider::initWithPlaceholderItem(
      pf::msg::NSObject::alloc(pf::ActivityItemProvider::runtimeClass()), pf::makeString("draft"));
  pf::Id sheet = ActivityViewController::make({provider, pf::makeString("plain")});
  // Stays empty until the handler reports a completed activity, which lets the wait below use
  // has_value() as its signal. A cancelled one leaves it empty.
  std::optional<std::string> completedType;
  activityVC::setCompletionWithItemsHandler(sheet, [&](const std::optional<std::string>& type, bool completed,
                                                       const std::vector<pf::Id>&, const std::optional<pf::Error>&) {
    if (completed) completedType = type;
  });
  activityVC::setExcludedActivityTypes(sheet, std::vector<std::string>{UIActivityTypePrint});
  show(sheet);
  EXPECT_FALSE(shows(sheet, UIActivityTypePrint));

  // Fatal on refusal, since without a picked target there is no answer to wait for.
  ASSERT_TRUE(ActivityViewController::userPicksActivity(sheet, kShareExtension));
  EXPECT_TRUE(lwtest::waitUntil([&] { return completedType.has_value(); })) << "the extension's answer arrives";
  EXPECT_EQ(std::optional<std::string>(kShareExtension), completedType);

  // The remaining paths get sheets of their own: here the extension asks the host to perform the
  // activity, and the third sheet opens its items in another app.
  pf::Id second = ActivityViewController::make({pf::makeString("again")});
  show(second);
  ActivityViewController::extensionRequestsPerformInHost(second, UIActivityTypeCopyToPasteboard);
  pf::Id third = ActivityViewController::make({provider, pf::makeString("by copy")});
  show(third);
  // Found before the user acts, because the items it performed with are read from this same object
  // afterwards. It stays null if the sheet lacks the target, and the ASSERT_NE below is there for
  // that.
  pf::Id openIn;
  for (const auto& a : ActivityViewController::shownActivities(third))
    if (pf::msg::UIActivity::activityType(a) == pf::UIActivityTypeRemoteOpenInApplicationByCopy) openIn = a;
  EXPECT_TRUE(ActivityViewController::userOpensInApp(third, "com.example.viewer"));
  auto* activity = pf::objectAs<pf::Activity>(openIn.get());
  ASSERT_NE(nullptr, activity);
  // One entry for the provider and one for the string. The fatal check also guards the index on
  // the next line.
  ASSERT_EQ(2u, activity->performedItems().size());
  EXPECT_EQ("draft", *pf::stringText(activity->performedItems()[0].get()));

  // Eight of these nine names come from the recordExchange calls above;
  // _availableActivitiesForItems: is noted by the fixture's own replacement.
  for (const char* selector :
       {"initWithActivityItems:applicationActivities:", "excludedActivityTypes", "setExcludedActivityTypes:",
        "_availableActivities", "_availableActivitiesForItems:", "_performActivity:", "_performActivityOfType:",
        "shareExtensionServiceWillPerformInServiceActivityWithDataRequest:dismissPresentation:completion:",
        "shareExtensionServiceRequestPerformActivityInHostForExtensionActivityWithBundleIdentifier:"})
    EXPECT_TRUE(lwtest::reached(selector)) << selector;
}

}  // namespace
