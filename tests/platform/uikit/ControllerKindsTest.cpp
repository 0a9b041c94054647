// Orientation answers, popovers and rotation attempts of UIViewController;
// the navigation, alert and visual-effect classes; the device's idiom.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/DeviceIdiom.h"
#include "platform/app/ProcessInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/ViewControllerOrientation.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace vc = pf::msg::UIViewController;
namespace nav = pf::msg::UINavigationController;
namespace view = pf::msg::UIView;

// Written by the logging controllers and by the exchanged shouldAutorotate, and compared whole,
// order included, so an unexpected extra message fails a test too.
std::vector<std::string> gLog;

std::string nameOf(pf::Object* controller) { return vc::title(controller).value_or("?"); }

// The title serves as the controller's name in gLog, which is why it is set before anything can be
// shown or logged. Passing another class gives a controller of that class with the same set-up.
pf::Id controller(const std::string& title, pf::Class* cls = pf::ViewController::runtimeClass()) {
  pf::Id made = pf::ViewController::make(cls);
  vc::setTitle(made, title);
  return made;
}

// A view controller class that logs its appearance and answers a fixed mask.
pf::Class* loggingControllerClass() {
  // Several tests ask for this class. The static builds it on the first call and hands back the
  // same pointer afterwards.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("TestLoggingController", pf::ViewController::runtimeClass());
    pf::Class* self = builder.cls();
    // Makes one method body per appearance step. The reference capture binds to the message object
    // passed in, not to the parameter, so the body can still use it after this lambda has
    // returned.
    auto logging = [self](const pf::Message<void(bool)>& step, const char* label) {
      return [self, &step, label](pf::Object* me, pf::Sel, bool animated) {
        // Super is taken from the class being built, not from the receiver's class. With the
        // receiver's class, an instance of a further subclass would find this same body again and
        // recurse without end.
        step.sendSuper(self->superclass(), me, animated);
        // The bool prints as a digit, so an unanimated appearance of "first" is logged as "first
        // willAppear 0" and an animated one ends in 1.
        gLog.push_back(nameOf(me) + " " + label + " " + std::to_string(animated));
      };
    };
    return builder.method(vc::viewWillAppear, logging(vc::viewWillAppear, "willAppear"))
        .method(vc::viewDidAppear, logging(vc::viewDidAppear, "didAppear"))
        .method(vc::viewWillDisappear, logging(vc::viewWillDisappear, "willDisappear"))
        .method(vc::viewDidDisappear, logging(vc::viewDidDisappear, "didDisappear"))
        .method(vc::supportedInterfaceOrientations,
                [](pf::Object*, pf::Sel) -> std::uint64_t { return pf::UIInterfaceOrientationMaskLandscape; })
        .build();
  }();
  return cls;
}

class ControllerKindsTest : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  // Puts root on screen in a new key window. The fixture keeps the window in window_, so it stays
  // alive for the rest of the test even when the caller ignores the result.
  pf::Id showInKeyWindow(const pf::Id& root) {
    window_ = pf::Window::make();
    pf::msg::UIWindow::setRootViewController(window_, root);
    pf::msg::UIWindow::makeKeyAndVisible(window_);
    return window_;
  }
  // Members are destroyed in reverse order, so window_ lets go of its window while the app still
  // exists.
  lwtest::InProcessApp app_;
  pf::Id window_;
};

// Switches one running app between a phone and a tablet model and asks the same questions of a
// plain controller each time, then repeats one of them with a subclass that overrides the mask.
TEST_F(ControllerKindsTest, IdiomAndDefaultOrientationAnswersFollowTheDevice) {
  struct Row {
    const char* machine;
    std::int64_t idiom;
    std::uint64_t mask;
    bool upsideDown;
  };
  const Row rows[] = {
      {"iPhone15,2", pf::UIUserInterfaceIdiomPhone, pf::UIInterfaceOrientationMaskAllButUpsideDown, false},
      {"iPad13,1", pf::UIUserInterfaceIdiomPad, pf::UIInterfaceOrientationMaskAll, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.machine);
    ASSERT_TRUE(app_.device().setHardwareMachine(row.machine).ok());
    // Asked again in each round, after the machine has changed, so an idiom kept from the first
    // row would fail on the second.
    pf::Id device = pf::msg::UIDevice::currentDevice(pf::DeviceInfo::runtimeClass());
    EXPECT_EQ(row.idiom, pf::msg::UIDevice::userInterfaceIdiom(device));
    pf::Id plain = controller("plain");
    EXPECT_TRUE(vc::shouldAutorotate(plain));
    EXPECT_EQ(row.mask, vc::supportedInterfaceOrientations(plain));
    EXPECT_TRUE(vc::shouldAutorotateToInterfaceOrientation(plain, pf::UIInterfaceOrientationPortrait));
    EXPECT_TRUE(vc::shouldAutorotateToInterfaceOrientation(plain, pf::UIInterfaceOrientationLandscapeLeft));
    EXPECT_EQ(row.upsideDown,
              vc::shouldAutorotateToInterfaceOrientation(plain, pf::UIInterfaceOrientationPortraitUpsideDown));
    EXPECT_FALSE(vc::shouldAutorotateToInterfaceOrientation(plain, 9)) << "no such orientation";
    EXPECT_EQ(pf::UIInterfaceOrientationPortrait, vc::preferredInterfaceOrientationForPresentation(plain));
  }
  // The device is still the tablet of the last row, whose default mask allows every orientation. A
  // refusal of portrait can therefore come only from the subclass's landscape mask.
  pf::Id landscape = controller("landscape", loggingControllerClass());
  EXPECT_FALSE(vc::shouldAutorotateToInterfaceOrientation(landscape, pf::UIInterfaceOrientationPortrait))
      << "the question reads the subclass's mask";
  EXPECT_TRUE(vc::shouldAutorotateToInterfaceOrientation(landscape, pf::UIInterfaceOrientationLandscapeRight));
}

TEST_F(ControllerKindsTest, RotationAttemptAsksTheTopControllerByItsSelectors) {
  // shouldAutorotate exchanged as a hook would: the attempt reaches it.
  static const pf::Replacement<bool()> kShouldAutorotate(vc::shouldAutorotate, "test_original_");
  // Runs once per process, because exchanging the same two methods again would swap them back. The
  // exchange is not undone, so controllers of later tests pass through it as well.
  static bool exchanged = [] {
    pf::Class* cls = pf::ViewController::runtimeClass();
    // The body is first added under the replacement's own selector, and exchangeMethods then swaps
    // the two implementations. From then on shouldAutorotate runs this lambda.
    kShouldAutorotate.addTo(cls, [](pf::Object* self, pf::Sel) {
      gLog.push_back(nameOf(self) + " shouldAutorotate");
      // After the exchange the original() selector leads to the controller's former
      // implementation, so this call does not come back here. Only a controller titled "fixed"
      // gets a different answer.
      return nameOf(self) == "fixed" ? false : kShouldAutorotate.original()(self);
    });
    return pf::exchangeMethods(cls, vc::shouldAutorotate, kShouldAutorotate.original());
  }();
  ASSERT_TRUE(exchanged);

  // The count may already include attempts made earlier in the process, so the test compares
  // against this starting value and not against zero.
  std::size_t before = pf::lastRotationAttempt().count;
  vc::attemptRotationToDeviceOrientation(pf::ViewController::runtimeClass());
  EXPECT_EQ(nullptr, pf::lastRotationAttempt().topController) << "no key window";

  pf::Id root = controller("root");
  pf::Id sheet = controller("sheet", loggingControllerClass());
  showInKeyWindow(root);
  vc::presentViewController(root, sheet, false, nullptr);
  // Presenting the sheet logs its appearance. Clearing here leaves only what the rotation attempt
  // itself adds.
  gLog.clear();
  vc::attemptRotationToDeviceOrientation(pf::ViewController::runtimeClass());
  auto attempt = pf::lastRotationAttempt();
  // The attempt made without a key window counts too: one before the window was shown and one
  // after it make before + 2.
  EXPECT_EQ(before + 2, attempt.count);
  EXPECT_EQ(sheet, attempt.topController) << "the presented controller is on top";
  EXPECT_TRUE(attempt.shouldAutorotate);
  EXPECT_EQ(pf::UIInterfaceOrientationMaskLandscape, attempt.mask);
  // Only the sheet is asked. The root underneath would have logged an entry of its own, since the
  // exchange covers its class as well.
  EXPECT_EQ((std::vector<std::string>{"sheet shouldAutorotate"}), gLog);

  vc::dismissViewController(sheet, false, nullptr);
  // The exchanged method decides by title, so renaming the root makes the same controller refuse
  // to rotate. With the sheet dismissed, the root is the top controller again.
  vc::setTitle(root, "fixed");
  vc::attemptRotationToDeviceOrientation(pf::ViewController::runtimeClass());
  attempt = pf::lastRotationAttempt();
  EXPECT_EQ(root, attempt.topController);
  EXPECT_FALSE(attempt.shouldAutorotate);
  EXPECT_EQ(0u, attempt.mask) << "a controller that does not rotate is not asked for its mask";
}

TEST_F(ControllerKindsTest, PopoverPresentationOnlyForThePopoverStyle) {
  namespace pop = pf::msg::UIPopoverPresentationController;
  pf::Id shown = controller("shown");
  EXPECT_EQ(pf::UIModalPresentationFullScreen, vc::modalPresentationStyle(shown));
  EXPECT_EQ(nullptr, vc::popoverPresentationController(shown));
  vc::setModalPresentationStyle(shown, pf::UIModalPresentationPopover);
  pf::Id popover = vc::popoverPresentationController(shown);
  ASSERT_NE(nullptr, popover);
  EXPECT_EQ("UIPopoverPresentationController", pf::msg::NSObject::class_(popover)->name());
  // Callers fetch the popover controller anew whenever they set an anchor, so a fresh object for
  // each call would lose the earlier settings.
  EXPECT_EQ(popover, vc::popoverPresentationController(shown)) << "one per controller";
  EXPECT_EQ(shown, pop::presentedViewController(popover));
  pf::Id anchor = pf::View::make(pf::CGRect::make(0, 0, 10, 10));
  pop::setSourceView(popover, anchor);
  pop::setSourceRect(popover, pf::CGRect::make(1, 2, 3, 4));
  EXPECT_EQ(anchor, pop::sourceView(popover));
  EXPECT_EQ(pf::CGRect::make(1, 2, 3, 4), pop::sourceRect(popover));
}

// Follows two logging controllers through being shown, an animated push, a repeated push and an
// unanimated pop. The log shows which messages come at once and which wait for the main queue.
TEST_F(ControllerKindsTest, NavigationPushAndPopSendAppearanceWhileOnScreen) {
  pf::Id first = controller("first", loggingControllerClass());
  pf::Id second = controller("second", loggingControllerClass());
  pf::Id stack = pf::NavigationController::make(first);
  EXPECT_EQ((std::vector<pf::Id>{first}), nav::viewControllers(stack));
  EXPECT_EQ(stack, vc::parentViewController(first));
  EXPECT_EQ(stack, vc::navigationController(first));
  EXPECT_EQ(nullptr, vc::navigationController(second));

  showInKeyWindow(stack);
  // These two entries are the whole log, so building the stack and reading its controllers sent no
  // appearance messages before the window was shown.
  EXPECT_EQ((std::vector<std::string>{"first willAppear 0", "first didAppear 0"}), gLog)
      << "the navigation controller's appearance reaches its top";
  EXPECT_EQ(vc::view(stack), view::superview(vc::view(first)));
  EXPECT_EQ(view::bounds(vc::view(stack)), view::frame(vc::view(first)));

  gLog.clear();
  nav::pushViewController(stack, second, true);
  // An animated push sends the two "will" messages during the call, the leaving controller first.
  // The "did" messages belong to the end of the transition and are not there yet.
  EXPECT_EQ((std::vector<std::string>{"first willDisappear 1", "second willAppear 1"}), gLog);
  // The transition ends on the main queue. Without this drain the two "did" entries would be
  // missing.
  pf::drainMainQueue();
  EXPECT_EQ((std::vector<std::string>{"first willDisappear 1", "second willAppear 1", "first didDisappear 1",
                                      "second didAppear 1"}),
            gLog);
  EXPECT_EQ(second, nav::topViewController(stack));
  EXPECT_EQ(second, nav::visibleViewController(stack));
  EXPECT_EQ(nullptr, view::superview(vc::view(first))) << "only the top's view is shown";
  nav::pushViewController(stack, second, false);
  EXPECT_EQ(2u, nav::viewControllers(stack).size()) << "a controller is pushed once";

  gLog.clear();
  EXPECT_EQ(second, nav::popViewController(stack, false));
  // With animated false all four messages arrive before the pop returns, so no drain is needed.
  // The order is the same as for the push: both "will" entries, then both "did" entries, the
  // leaving controller first in each pair.
  EXPECT_EQ((std::vector<std::string>{"second willDisappear 0", "first willAppear 0", "second didDisappear 0",
                                      "first didAppear 0"}),
            gLog);
  EXPECT_EQ(nullptr, vc::parentViewController(second));
  EXPECT_EQ(nullptr, nav::popViewController(stack, false)) << "the root stays";
  EXPECT_FALSE(nav::isNavigationBarHidden(stack));
  nav::setNavigationBarHidden(stack, true, false);
  EXPECT_TRUE(nav::isNavigationBarHidden(stack));
}

// Builds an alert with one enabled and one disabled action, tries taps that must be refused before
// and after it is presented, and then follows an accepted tap through the dismissal to the
// handler.
TEST_F(ControllerKindsTest, AlertIsPresentedAndATapDismissesItThenRunsTheHandler) {
  namespace alert = pf::msg::UIAlertController;
  namespace action = pf::msg::UIAlertAction;
  pf::Id root = controller("root");
  showInKeyWindow(root);
  pf::Id shown = alert::alertControllerWithTitle(pf::AlertController::runtimeClass(), "Alert", "preparing data",
                                                 pf::UIAlertControllerStyleAlert);
  EXPECT_EQ(std::optional<std::string>("Alert"), vc::title(shown));
  EXPECT_EQ(std::optional<std::string>("preparing data"), alert::message(shown));
  EXPECT_EQ(pf::UIAlertControllerStyleAlert, alert::preferredStyle(shown));
  // Starts as true so that the last check also fails when the handler does not run at all, not
  // just when it runs too early.
  bool presentedWhenHandled = true;
  int handled = 0;
  pf::Id ok = action::actionWithTitle(pf::AlertAction::runtimeClass(), "OK", pf::UIAlertActionStyleDefault,
                                      [&](const pf::Id& tapped) {
                                        ++handled;
                                        // Read at the moment the handler runs; after the drain at
                                        // the end the alert would be gone in either order.
                                        presentedWhenHandled = vc::presentedViewController(root) != nullptr;
                                        EXPECT_EQ("OK", action::title(tapped).value_or(""));
                                      });
  // This action has no handler and is disabled, so a tap on it has to be turned down by its state.
  pf::Id off = action::actionWithTitle(pf::AlertAction::runtimeClass(), "Off", pf::UIAlertActionStyleCancel, nullptr);
  action::setEnabled(off, false);
  alert::addAction(shown, ok);
  alert::addAction(shown, off);
  EXPECT_EQ((std::vector<pf::Id>{ok, off}), alert::actions(shown));
  EXPECT_FALSE(pf::AlertController::userTapsAction(shown, "OK")) << "not presented yet";

  vc::presentViewController(root, shown, true, nullptr);
  // The presentation is animated and settles on the main queue, so the queue is drained before the
  // user's taps are simulated.
  pf::drainMainQueue();
  EXPECT_EQ(shown, vc::presentedViewController(root));
  EXPECT_FALSE(pf::AlertController::userTapsAction(shown, "Off")) << "a disabled action";
  EXPECT_FALSE(pf::AlertController::userTapsAction(shown, "Nope"));
  EXPECT_TRUE(pf::AlertController::userTapsAction(shown, "OK"));
  // The tap only starts the dismissal. The handler follows on the main queue, which is why its
  // effects are checked after this drain.
  pf::drainMainQueue();
  EXPECT_EQ(1, handled);
  EXPECT_FALSE(presentedWhenHandled) << "the handler runs once the alert is gone";
}

TEST_F(ControllerKindsTest, VisualEffectViewHoldsItsBlurAndAContentViewThatFillsIt) {
  namespace effect = pf::msg::UIVisualEffectView;
  pf::Id blur = pf::msg::UIBlurEffect::effectWithStyle(pf::BlurEffect::runtimeClass(), pf::UIBlurEffectStyleLight);
  // The style has no message in this test, so it is read from the C++ object behind the id.
  // objectAs answers null for an object of another type, which the next check catches.
  auto* blurObject = pf::objectAs<pf::BlurEffect>(blur.get());
  ASSERT_NE(nullptr, blurObject);
  EXPECT_EQ(pf::UIBlurEffectStyleLight, blurObject->style());
  EXPECT_TRUE(pf::msg::NSObject::isKindOfClass(blur, pf::VisualEffect::runtimeClass()));

  pf::Id cover = pf::VisualEffectView::make(blur);
  EXPECT_EQ(blur, effect::effect(cover));
  pf::Id content = effect::contentView(cover);
  ASSERT_NE(nullptr, content);
  EXPECT_EQ(cover, view::superview(content));
  // The content view was fetched before the cover had this frame, so the check below shows that an
  // existing content view is resized, not just one made later.
  view::setFrame(cover, pf::CGRect::make(0, 0, 320, 480));
  EXPECT_EQ(pf::CGRect::make(0, 0, 320, 480), view::frame(content)) << "the content view follows its size";
  view::setAutoresizingMask(cover, 63);
  EXPECT_EQ(63u, view::autoresizingMask(cover));
}

}  // namespace
