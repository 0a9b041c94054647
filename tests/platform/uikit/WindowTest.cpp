/*
 * Exercises windows and the view tree: visibility, key status, the notifications they post, the
 * application's window list, autoresizing, layer geometry, hit testing and the messages views get
 * when they move. The notification tests launch an application, show or hide tagged windows and
 * compare the recorded notes with an exact ordered list. The observers write into the fixture and
 * are registered with the process-wide center, so they must be removed before the fixture goes,
 * and between loop passes that register them anew.
 */
#include "platform/uikit/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "platform/app/NotificationCenter.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace view = pf::msg::UIView;
namespace win = pf::msg::UIWindow;

class WindowTest : public ::testing::Test {
 protected:
  // The window notifications, as "<name> <tag of the window>".
  std::vector<std::string> observeWindows() {
    std::vector<std::string> names{UIWindowDidBecomeVisibleNotification, UIWindowDidBecomeHiddenNotification,
                                   UIWindowDidBecomeKeyNotification, UIWindowDidResignKeyNotification};
    // One observer per name, all appending to the same vector, so the order across different
    // notifications is kept. The null object argument lets notes from any window through.
    for (const auto& name : names)
      tokens_.push_back(
          pf::NotificationCenter::defaultCenter()->addObserver(name, nullptr, nullptr, [this](const pf::Id& note) {
            notes_.push_back(pf::msg::NSNotification::name(note) + " " +
                             std::to_string(view::tag(pf::msg::NSNotification::object(note))));
          }));
    return names;
  }
  // The tag is what identifies a window in the notes. The window is returned still hidden.
  static std::shared_ptr<pf::Window> window(std::int64_t tag, double level = pf::UIWindowLevelNormal) {
    auto w = pf::Window::make();
    view::setTag(w, tag);
    win::setWindowLevel(w, level);
    return w;
  }
  // The blocks capture this, and a token left behind would let a later notification write into a
  // destroyed notes_.
  void TearDown() override {
    for (auto& token : tokens_) pf::NotificationCenter::defaultCenter()->removeObserver(token);
  }

  lwtest::InProcessApp app_;
  // Registrations still to be removed. Tests that observe once per loop pass empty this
  // themselves, otherwise an event in the next pass would be noted twice.
  std::vector<pf::Id> tokens_;
  std::vector<std::string> notes_;
};

TEST_F(WindowTest, KeyAndVisibleStepsPostTheirNotificationsAndTheApplicationListsWindowsByLevel) {
  auto application = app_.launch(nullptr);
  observeWindows();
  // The alert window is made first yet must be listed last, which shows that level outranks
  // creation order.
  auto alert = window(3, pf::UIWindowLevelAlert);
  auto main = window(1);
  auto second = window(2);
  EXPECT_TRUE(view::isHidden(main)) << "a new window is hidden";
  EXPECT_EQ(pf::Screen::mainScreen()->bounds(), view::frame(main));

  win::makeKeyAndVisible(main);
  // Taking the key from another window posts in the order visible 2, resign 1, key 2.
  win::makeKeyAndVisible(second);
  // Hiding the key window resigns the key before the hidden note is posted. The key does not pass
  // back to main, though main is still visible.
  view::setHidden(second, true);
  EXPECT_EQ((std::vector<std::string>{"UIWindowDidBecomeVisibleNotification 1", "UIWindowDidBecomeKeyNotification 1",
                                      "UIWindowDidBecomeVisibleNotification 2", "UIWindowDidResignKeyNotification 1",
                                      "UIWindowDidBecomeKeyNotification 2", "UIWindowDidResignKeyNotification 2",
                                      "UIWindowDidBecomeHiddenNotification 2"}),
            notes_);
  EXPECT_EQ(nullptr, pf::msg::UIApplication::keyWindow(application)) << "the hidden key window gave up the key";
  win::makeKeyWindow(main);
  EXPECT_TRUE(win::isKeyWindow(main));
  EXPECT_EQ(main, pf::msg::UIApplication::keyWindow(application));

  // Back to front: by level, then in the order they were made.
  EXPECT_EQ((std::vector<pf::Id>{main, second, alert}), pf::msg::UIApplication::windows(application));
  // The status bar level lies between normal and alert, so main moves past second but stays behind
  // alert.
  win::setWindowLevel(main, pf::UIWindowLevelStatusBar);
  EXPECT_EQ((std::vector<pf::Id>{second, main, alert}), pf::msg::UIApplication::windows(application));
}

// A window hidden again while makeKeyAndVisible shows it (its root's
// viewDidAppear: hides it) does not become key: the key window is the one
// before, or none.
TEST_F(WindowTest, AWindowHiddenWhileItIsShownDoesNotBecomeKey) {
  auto application = app_.launch(nullptr);
  // Static so that the named class is built once, even if the test body runs again in the same
  // process.
  static pf::Class* hidesItsWindow =
      pf::ClassBuilder("HidesItsWindowOnAppearing", pf::ViewController::runtimeClass())
          .method(pf::msg::UIViewController::viewDidAppear,
                  [](pf::Object* self, pf::Sel, bool) {
                    // Runs inside makeKeyAndVisible, after the window has been shown and before it
                    // would take the key.
                    view::setHidden(view::window(pf::msg::UIViewController::view(self)), true);
                  })
          .build();
  for (const bool keyBefore : {false, true}) {
    SCOPED_TRACE(keyBefore ? "an app window key before" : "no key window before");
    auto main = window(1);
    if (keyBefore) win::makeKeyAndVisible(main);
    auto overlay = window(2, pf::UIWindowLevelAlert);
    win::setRootViewController(overlay, pf::ViewController::make(hidesItsWindow));
    win::makeKeyAndVisible(overlay);
    EXPECT_TRUE(view::isHidden(overlay));
    EXPECT_FALSE(win::isKeyWindow(overlay));
    EXPECT_EQ(keyBefore ? pf::Id(main) : pf::Id(), pf::msg::UIApplication::keyWindow(application));
    // Leaves no key window behind for a following pass. In the first pass main was never shown.
    view::setHidden(main, true);
  }
}

// A hidden window does not become key, whether it was never shown or
// hidden after it was: makeKeyWindow leaves the key window (or none) as it
// was and posts nothing.
TEST_F(WindowTest, AHiddenWindowDoesNotBecomeKey) {
  auto application = app_.launch(nullptr);
  for (const bool keyBefore : {false, true}) {
    SCOPED_TRACE(keyBefore ? "an app window key before" : "no key window before");
    auto main = window(1);
    if (keyBefore) win::makeKeyAndVisible(main);
    auto never = window(2);
    auto hiddenAgain = window(3);
    win::makeKeyAndVisible(hiddenAgain);
    view::setHidden(hiddenAgain, true);
    // hiddenAgain took the key when it was shown, and hiding it left no key window, so main has to
    // be made key again.
    if (keyBefore) win::makeKeyWindow(main);
    // Observing starts only after the setup has shown and hidden its windows, so one note is
    // enough to fail the check below.
    observeWindows();
    for (const pf::Id& hidden : {pf::Id(never), pf::Id(hiddenAgain)}) {
      win::makeKeyWindow(hidden);
      EXPECT_FALSE(win::isKeyWindow(hidden));
      EXPECT_EQ(keyBefore ? pf::Id(main) : pf::Id(), pf::msg::UIApplication::keyWindow(application));
    }
    EXPECT_EQ(std::vector<std::string>{}, notes_);
    // Removed before the next pass, whose setup shows windows and would otherwise add to notes_.
    for (auto& token : tokens_) pf::NotificationCenter::defaultCenter()->removeObserver(token);
    tokens_.clear();
    view::setHidden(main, true);
  }
}

// A window's place on screen follows its hidden state however it is set:
// hidden through its layer it gives up the key status and posts what
// setHidden:YES posts; setHidden:YES afterwards changes nothing, and so on
// the way back (shown through its layer it is visible again, not key).
TEST_F(WindowTest, AWindowHiddenThroughItsLayerGivesUpTheKeyAsSetHiddenDoes) {
  auto application = app_.launch(nullptr);
  // One way of setting the hidden state, used for hiding and for showing, so that both ways run
  // through identical checks.
  struct Row {
    const char* name;
    std::function<void(const pf::Id&, bool)> hide;
  };
  const Row rows[] = {
      {"through its layer", [](const pf::Id& w, bool hidden) { pf::msg::CALayer::setHidden(view::layer(w), hidden); }},
      {"through setHidden:", [](const pf::Id& w, bool hidden) { view::setHidden(w, hidden); }},
  };
  for (const Row& row : rows) {
    for (const bool otherWindow : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (otherWindow ? ", another window visible" : ""));
      auto other = window(2);
      if (otherWindow) win::makeKeyAndVisible(other);
      auto main = window(1);
      win::makeKeyAndVisible(main);
      // Registered once the windows are up, so the notes start with the hiding.
      observeWindows();
      row.hide(main, true);
      EXPECT_FALSE(win::isKeyWindow(main));
      // The key stays empty even when the other window is visible.
      EXPECT_EQ(pf::Id(), pf::msg::UIApplication::keyWindow(application));
      // Hiding a second time and asking for the key while hidden must add nothing to the two notes
      // expected below.
      view::setHidden(main, true);
      win::makeKeyWindow(main);
      EXPECT_FALSE(win::isKeyWindow(main)) << "a hidden window became key";
      EXPECT_EQ(
          (std::vector<std::string>{"UIWindowDidResignKeyNotification 1", "UIWindowDidBecomeHiddenNotification 1"}),
          notes_);
      notes_.clear();
      row.hide(main, false);
      EXPECT_EQ(std::vector<std::string>{"UIWindowDidBecomeVisibleNotification 1"}, notes_);
      EXPECT_FALSE(win::isKeyWindow(main));
      win::makeKeyWindow(main);
      EXPECT_TRUE(win::isKeyWindow(main));
      // Observers go first, so the clean-up hides below are not recorded and the next combination
      // starts with empty notes and no visible window.
      for (auto& token : tokens_) pf::NotificationCenter::defaultCenter()->removeObserver(token);
      tokens_.clear();
      notes_.clear();
      view::setHidden(main, true);
      view::setHidden(other, true);
    }
  }
}

TEST_F(WindowTest, AVisibleWindowStaysListedWithoutAnOwnerAndAHiddenOneGoes) {
  auto application = app_.launch(nullptr);
  // The only handle here is a temporary that dies at the end of the statement, so the window
  // survives only if being visible keeps it alive.
  win::makeKeyAndVisible(window(1));
  window(2);  // hidden, dropped at once
  auto listed = pf::msg::UIApplication::windows(application);
  // Guards the listed[0] access that follows.
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(1, view::tag(listed[0]));
}

TEST_F(WindowTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
  using namespace pf;
  struct Case {
    std::uint64_t mask;
    CGRect expected;
  };
  // A 100x100 superview grows to 200x150; the child sits at (10,20) 30x40.
  const Case cases[] = {
      {UIViewAutoresizingNone, CGRect::make(10, 20, 30, 40)},
      {UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight, CGRect::make(10, 20, 130, 90)},
      {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin, CGRect::make(110, 70, 30, 40)},
      // Left margin 10 and width 30 share 100 points as 10:30.
      {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth, CGRect::make(35, 20, 105, 40)},
      // Top 20, height 40, bottom 40 share 50 points as 20:40:40.
      {UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleHeight | UIViewAutoresizingFlexibleBottomMargin,
       CGRect::make(10, 30, 30, 60)},
  };
  // A flexible part keeps its old length and adds its share of the growth. With left margin and
  // width flexible, x is 10 + 100*10/40 = 35 and the width is 30 + 100*30/40 = 105. With all three
  // vertical parts flexible, y is 20 + 50*20/100 = 30 and the height is 40 + 50*40/100 = 60.
  for (const auto& c : cases) {
    auto parent = View::make(CGRect::make(0, 0, 100, 100));
    auto child = View::make(CGRect::make(10, 20, 30, 40));
    view::setAutoresizingMask(child, c.mask);
    // The child has to be in the tree before the parent's frame changes, because that change is
    // what resizes it.
    view::addSubview(parent, child);
    // The parent's origin moves as well, but the child's frame is in parent coordinates, so only
    // the growth of 100 by 50 counts.
    view::setFrame(parent, CGRect::make(5, 5, 200, 150));
    EXPECT_EQ(describeRect(c.expected), describeRect(view::frame(child))) << "mask " << c.mask;
  }
}

TEST_F(WindowTest, FrameIsTheLayersPositionAndBoundsAndTouchesStopAtTheTopmostInteractiveView) {
  using namespace pf;
  auto w = Window::make();
  auto content = View::make(CGRect::make(0, 0, 375, 667));
  auto cover = View::make(CGRect::make(0, 0, 375, 667));
  view::addSubview(w, content);
  view::addSubview(w, cover);
  // The layer's position is the centre of the frame: 10 + 100/2 = 60 and 20 + 50/2 = 45.
  view::setFrame(content, CGRect::make(10, 20, 100, 50));
  EXPECT_EQ((CGPoint{60, 45}), msg::CALayer::position(view::layer(content)));
  // Moving the centre to (100,100) with the size kept gives the origin 100 - 50 = 50 and 100 - 25
  // = 75.
  msg::CALayer::setPosition(view::layer(content), CGPoint{100, 100});
  EXPECT_EQ(describeRect(CGRect::make(50, 75, 100, 50)), describeRect(view::frame(content)));

  EXPECT_EQ(nullptr, view::hitTest(w, CGPoint{60, 80}, nullptr)) << "a hidden window takes no touches";
  win::makeKeyAndVisible(w);
  // The point (60,80) lies inside both content, now at (50,75) and 100x50, and cover. Cover was
  // added last and wins until it stops taking touches; with content hidden too, the window itself
  // is hit.
  EXPECT_EQ(cover, view::hitTest(w, CGPoint{60, 80}, nullptr));
  view::setUserInteractionEnabled(cover, false);
  EXPECT_EQ(content, view::hitTest(w, CGPoint{60, 80}, nullptr));
  view::setHidden(content, true);
  EXPECT_EQ(w, view::hitTest(w, CGPoint{60, 80}, nullptr));
}

// A view that records its moves, as a subclass overriding them would.
std::vector<std::string_view> gMoves;
// The recording methods do not call the superclass. Their entries are string literals, so the
// views kept in gMoves stay valid.
pf::Class* movingViewClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder b("WindowTestMovingView", pf::View::runtimeClass());
    b.method(view::willMoveToWindow, [](pf::View*, pf::Sel, const pf::Id& w) {
      gMoves.push_back(w ? "willMoveToWindow" : "willMoveToWindow nil");
    });
    b.method(view::didMoveToWindow, [](pf::View*, pf::Sel) { gMoves.push_back("didMoveToWindow"); });
    b.method(view::didMoveToSuperview, [](pf::View*, pf::Sel) { gMoves.push_back("didMoveToSuperview"); });
    return b.build();
  }();
  return cls;
}

TEST_F(WindowTest, MovesInTheTreeAreSentBySelector) {
  auto w = pf::Window::make();
  auto holder = pf::View::make(pf::CGRectZero);
  pf::Id moving = pf::View::make(movingViewClass(), pf::CGRectZero);
  gMoves.clear();
  // The holder is in no window yet, so the moving view hears only about its new superview.
  view::addSubview(holder, moving);
  view::addSubview(w, holder);  // every view of the subtree changes window
  view::addSubview(w, moving);  // same window: only the superview changes
  // Leaving the window brings three messages, with the superview one between willMoveToWindow nil
  // and didMoveToWindow.
  view::removeFromSuperview(moving);
  EXPECT_EQ(
      (std::vector<std::string_view>{"didMoveToSuperview", "willMoveToWindow", "didMoveToWindow", "didMoveToSuperview",
                                     "willMoveToWindow nil", "didMoveToSuperview", "didMoveToWindow"}),
      gMoves);
}

}  // namespace
