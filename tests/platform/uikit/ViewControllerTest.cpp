/*
 * Checks which appearance messages a view controller receives, and in which order, as its window
 * is shown or hidden and as another controller is presented or dismissed. The controller class has
 * its methods exchanged once per process for versions that append to one global log and then run
 * the original, so a test compares that log with an exact list. The fixture installs the exchange
 * and empties the log before the test body, and tests clear it again between steps to look at one
 * transition at a time.
 */
#include "platform/uikit/ViewController.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Replacement.h"
#include "platform/uikit/Window.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace vc = pf::msg::UIViewController;
using Step = pf::Message<void(bool)>;

// Global because the exchanged methods stay installed after a fixture is gone. An appearance entry
// is title, label and the animated flag as a digit, such as "root willAppear 0".
std::vector<std::string> gLifecycleLog;

std::string titleOf(pf::Object* controller) { return vc::title(controller).value_or("?"); }

// The four appearance methods and the nib initializer of UIViewController,
// exchanged once in this process as a hook would: each logs and calls the
// original.
const pf::Replacement<void(bool)> kWillAppear(vc::viewWillAppear, "test_original_");
const pf::Replacement<void(bool)> kDidAppear(vc::viewDidAppear, "test_original_");
const pf::Replacement<void(bool)> kWillDisappear(vc::viewWillDisappear, "test_original_");
const pf::Replacement<void(bool)> kDidDisappear(vc::viewDidDisappear, "test_original_");
const pf::Replacement<pf::Id(vc::OptS, const pf::Id&)> kInitWithNib(vc::initWithNibName, "test_original_");

// The static initializer runs its lambda on the first call only. Exchanging the same pair again
// would swap the implementations back and end the logging.
void exchangeOnce() {
  static bool done = [] {
    pf::Class* cls = pf::ViewController::runtimeClass();
    for (auto [replacement, label] :
         {std::pair{&kWillAppear, "willAppear"}, std::pair{&kDidAppear, "didAppear"},
          std::pair{&kWillDisappear, "willDisappear"}, std::pair{&kDidDisappear, "didDisappear"}}) {
      // After the exchange the system selector runs this lambda and original() names the system's
      // implementation, so the inner call does not recurse. The captured pointer refers to a
      // namespace-scope constant and so outlives the loop.
      replacement->addTo(cls, [replacement, label](pf::Object* self, pf::Sel, bool animated) {
        gLifecycleLog.push_back(titleOf(self) + " " + label + " " + std::to_string(animated));
        replacement->original()(self, animated);
      });
      EXPECT_TRUE(pf::exchangeMethods(cls, replacement->target(), replacement->original()));
    }
    kInitWithNib.addTo(cls, [](pf::Object* self, pf::Sel, vc::OptS nib, const pf::Id& bundle) {
      gLifecycleLog.push_back("initWithNibName " + nib.value_or("nil"));
      return kInitWithNib.original()(self, nib, bundle);
    });
    EXPECT_TRUE(pf::exchangeMethods(cls, vc::initWithNibName, kInitWithNib.original()));
    return true;
  }();
  (void)done;
}

// Creation sends the nib initializer before the title is set, so each call also leaves
// "initWithNibName nil" in the log.
pf::Id titledController(const std::string& title) {
  pf::Id made = pf::ViewController::make(pf::ViewController::runtimeClass());
  vc::setTitle(made, title);
  return made;
}

class ViewControllerTest : public ::testing::Test {
 protected:
  // The exchange has to come before the test creates a controller, or its initializer would go
  // unlogged.
  void SetUp() override {
    exchangeOnce();
    gLifecycleLog.clear();
  }
  lwtest::InProcessApp app_;
};

TEST_F(ViewControllerTest, InitSendsTheNibInitializer) {
  titledController("plain");
  EXPECT_EQ((std::vector<std::string>{"initWithNibName nil"}), gLifecycleLog);
}

TEST_F(ViewControllerTest, WindowAndPresentationReachTheExchangedAppearanceMethods) {
  auto window = pf::Window::make();
  pf::Id root = titledController("root");
  pf::Id sheet = titledController("sheet");
  pf::msg::UIWindow::setRootViewController(window, root);
  EXPECT_FALSE(vc::isViewLoaded(root)) << "a hidden window loads nothing";
  // Drops the two initializer entries left by making root and sheet.
  gLifecycleLog.clear();

  pf::msg::UIWindow::makeKeyAndVisible(window);
  EXPECT_EQ((std::vector<std::string>{"root willAppear 0", "root didAppear 0"}), gLifecycleLog);
  EXPECT_EQ(window, pf::msg::UIView::superview(vc::view(root)));
  // The root view fills the window: its frame, in window coordinates, equals the window's bounds.
  EXPECT_EQ(pf::msg::UIView::bounds(window), pf::msg::UIView::frame(vc::view(root)));

  gLifecycleLog.clear();
  vc::presentViewController(root, sheet, true, [] { gLifecycleLog.push_back("presented"); });
  EXPECT_EQ((std::vector<std::string>{"sheet willAppear 1", "root willDisappear 1"}), gLifecycleLog)
      << "an animated transition ends on the main queue";
  // Runs the queued end of the transition: both "did" messages, the sheet's first, and then the
  // completion block.
  pf::drainMainQueue();
  EXPECT_EQ((std::vector<std::string>{"sheet willAppear 1", "root willDisappear 1", "sheet didAppear 1",
                                      "root didDisappear 1", "presented"}),
            gLifecycleLog);
  EXPECT_EQ(sheet, vc::presentedViewController(root));
  EXPECT_EQ(root, vc::presentingViewController(sheet));
  EXPECT_EQ(window, pf::msg::UIView::window(vc::view(sheet)));
  // Being the last subview puts the sheet's view in front of the root's.
  EXPECT_EQ(vc::view(sheet), pf::msg::UIView::subviews(window).back());

  gLifecycleLog.clear();
  vc::dismissViewController(sheet, false, [] { gLifecycleLog.push_back("dismissed"); });  // sent to the presented side
  // Without animation the whole sequence, completion included, is over when the call returns, so
  // no drain is needed.
  EXPECT_EQ((std::vector<std::string>{"sheet willDisappear 0", "root willAppear 0", "sheet didDisappear 0",
                                      "root didAppear 0", "dismissed"}),
            gLifecycleLog);
  EXPECT_EQ(nullptr, vc::presentedViewController(root));
  EXPECT_EQ(nullptr, pf::msg::UIView::superview(vc::view(sheet)));

  gLifecycleLog.clear();
  pf::msg::UIView::setHidden(window, true);
  EXPECT_EQ((std::vector<std::string>{"root willDisappear 0", "root didDisappear 0"}), gLifecycleLog);
}

TEST_F(ViewControllerTest, DismissingTakesAwayWhatThePresentedControllerPresented) {
  auto window = pf::Window::make();
  pf::Id root = titledController("root"), first = titledController("first"), second = titledController("second");
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  vc::presentViewController(root, first, false, nullptr);
  vc::presentViewController(first, second, false, nullptr);
  // Stops here if the second view never reached the window, since the null checks below would then
  // pass without proving anything.
  ASSERT_EQ(window, pf::msg::UIView::window(vc::view(second)));
  // Dismissing at the bottom of the chain root, first, second removes both upper controllers in
  // one call.
  vc::dismissViewController(root, false, nullptr);
  EXPECT_EQ(nullptr, pf::msg::UIView::window(vc::view(first)));
  EXPECT_EQ(nullptr, pf::msg::UIView::window(vc::view(second)));
  EXPECT_EQ(nullptr, vc::presentingViewController(second));
}

TEST_F(ViewControllerTest, PresentationsUIKitRefusesChangeNothing) {
  auto window = pf::Window::make();
  pf::Id root = titledController("root"), sheet = titledController("sheet"), other = titledController("other");
  pf::Id offscreen = titledController("offscreen");
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  vc::presentViewController(root, sheet, false, nullptr);

  struct Case {
    pf::Id presenter, presented;
    const char* line;
  };
  // The offscreen controller's view is in no window, and root is still presenting sheet; each
  // presenter fails for its own reason.
  for (const Case& c : {Case{offscreen, other, "whose view is not in the window hierarchy!"},
                        Case{root, other, "which is already presenting"}}) {
    // A new capture for each case keeps the first refusal's line from satisfying the second check.
    pf::SystemLogCapture log;
    gLifecycleLog.clear();
    bool completed = false;
    vc::presentViewController(c.presenter, c.presented, false, [&] { completed = true; });
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_FALSE(completed);
    EXPECT_TRUE(gLifecycleLog.empty());
    EXPECT_EQ(nullptr, vc::presentingViewController(c.presented));
  }
  // The refused attempts must leave the earlier presentation in place.
  EXPECT_EQ(sheet, vc::presentedViewController(root));
}

}  // namespace
