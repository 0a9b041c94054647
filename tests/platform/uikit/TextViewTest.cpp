/*
 * Checks how a text view asks its delegate about links and how it takes part in editing, with and
 * without exchanged methods. A tap is simulated on the view, and the hooks and test delegates
 * append to one shared log, whose exact order is compared. The hooks go onto the classes once per
 * process, and a flag decides whether the delegate accessors do more than pass through. The later
 * tests follow first responder status, keyboard notices and the keyboard's window as the input
 * mode changes or the view leaves its window.
 */
#include "platform/uikit/TextView.h"

#include <gtest/gtest.h>

#include "platform/app/NotificationCenter.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Decorator.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/TextInputMode.h"
#include "platform/uikit/Window.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/TestDecorators.h"

namespace {

using namespace pf;
namespace tv = msg::UITextView;
namespace tvd = msg::UITextViewDelegate;

// Shared by the hooks and the test delegates, so one vector shows how their calls interleave.
// Tests clear it just before the actions they compare.
std::vector<std::string> gTextViewLog;
// The exchanged accessors stay in place between tests. While this is false they forward to the
// originals without logging or decorating.
bool gHooksOn = false;

// What a link-policing category does to UITextView, reduced to its shape:
// the delegate getter answers a stub when there is no delegate, the setter
// decorates whatever it is given, and the decorator refuses mail links.
const Replacement<Id()> kDelegate(tv::delegate, "test_original_");
const Replacement<void(const Id&)> kSetDelegate(tv::setDelegate, "test_original_");
const Replacement<void(const URL&, const PlistDictionary&, std::function<void(bool)>)> kOpenURL(
    msg::UIApplication::openURLOptions, "test_original_");
// Its address serves as the key under which a view's stub is kept; the value is not used.
int gStubKey;

// A URL without a scheme counts as an empty one and is therefore not refused.
bool refusesMail(const URL& url) { return url.scheme().value_or("") == "mailto"; }

void addLinkDecorator(Class* deco, Class* base) {
  // Looked up on the base class while the decorator is built, and remembered by the method below.
  // It tells whether there is an implementation to call through to; without one, a link that isn't
  // mail is allowed.
  bool ownNew = classGetInstanceMethod(base, tvd::shouldInteractWithURLInteraction.sel()) != nullptr;
  addMethod(deco, tvd::shouldInteractWithURLInteraction,
            [deco, ownNew](Object* self, Sel, const Id& view, const URL& url, const NSRange& range, std::int64_t i) {
              // Logged before the mail check, so a refused link leaves a trace too.
              gTextViewLog.push_back("decorated " + url.absoluteString());
              if (refusesMail(url)) return false;
              return ownNew ? callThrough(deco, self, tvd::shouldInteractWithURLInteraction, view, url, range, i)
                            : true;
            });
}

Id decorate(const Id& object) { return lwtest::decorateWith(object, "TestLinkDecorator_", addLinkDecorator); }

Id stubOf(Object* view) { return lwtest::stubDelegateOf(view, &gStubKey, "TestLinkDecorator_", addLinkDecorator); }

// The static's initializer runs on the first call and is skipped later, so the methods are added
// and exchanged once although SetUp calls this for each test.
void installOnce() {
  static bool done = [] {
    Class* cls = TextView::runtimeClass();
    kDelegate.addTo(cls, [](Object* self, Sel) -> Id {
      // After the exchange, original() leads to the implementation the class had before, so this
      // doesn't call itself.
      Id own = kDelegate.original()(self);
      if (!gHooksOn) return own;
      gTextViewLog.push_back("delegate");
      return own ? own : stubOf(self);
    });
    kSetDelegate.addTo(cls, [](Object* self, Sel, const Id& delegate) {
      if (!gHooksOn) return kSetDelegate.original()(self, delegate);
      gTextViewLog.push_back("setDelegate:");
      // A null delegate is replaced by the view's stub before decorating, so clearing the delegate
      // still leaves the link check in force.
      kSetDelegate.original()(self, decorate(delegate ? delegate : stubOf(self)));
    });
    EXPECT_TRUE(exchangeMethods(cls, tv::delegate, kDelegate.original()));
    EXPECT_TRUE(exchangeMethods(cls, tv::setDelegate, kSetDelegate.original()));
    Class* app = Application::runtimeClass();
    // Not tied to gHooksOn: openings are logged in the plain tests as well, which is how they tell
    // an opened link from one merely allowed.
    kOpenURL.addTo(
        app, [](Object* self, Sel, const URL& url, const PlistDictionary& options, std::function<void(bool)> done) {
          gTextViewLog.push_back("openURL " + url.absoluteString());
          kOpenURL.original()(self, url, options, std::move(done));
        });
    EXPECT_TRUE(exchangeMethods(app, msg::UIApplication::openURLOptions, kOpenURL.original()));
    return true;
  }();
  (void)done;
}

// An app's delegate with the methods named in its constructor.
Class* delegateClass(bool newer, bool older) {
  // The name encodes the flags, so each combination gets its own class: (true, false) gives
  // "TextViewTestDelegateNew". Classes stay registered by name, so a later request finds the one
  // built earlier.
  std::string name = std::string("TextViewTestDelegate") + (newer ? "New" : "") + (older ? "Old" : "");
  if (Class* known = lookUpClass(name)) return known;
  ClassBuilder b(name);
  if (newer)
    b.method(tvd::shouldInteractWithURLInteraction,
             [](Object*, Sel, const Id&, const URL& url, const NSRange& r, std::int64_t interaction) {
               // Range and interaction go into the entry: location 3, length 4 and interaction 0
               // end it with "3+4 0".
               gTextViewLog.push_back("own new " + url.absoluteString() + " " + std::to_string(r.location) + "+" +
                                      std::to_string(r.length) + " " + std::to_string(interaction));
               return true;
             });
  if (older)
    b.method(tvd::shouldInteractWithURL, [](Object*, Sel, const Id&, const URL& url, const NSRange&) {
      gTextViewLog.push_back("own old " + url.absoluteString());
      // Refuses this one address and allows the rest, which gives the table below its refusal
      // case.
      return url.absoluteString() != "https://example.com/refused";
    });
  return b.build();
}

class TextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installOnce();
    gTextViewLog.clear();
    application_ = app_.launch(nullptr);
  }
  void TearDown() override { gHooksOn = false; }

  URL url(const char* text) { return *URL::parse(text); }

  lwtest::InProcessApp app_;
  std::shared_ptr<Application> application_;
};

// With both methods present the log shows just the newer one, so the older is a fallback and not a
// second vote. A preview may be allowed yet opens nothing, and a delegate with neither method lets
// the link open.
TEST_F(TextViewTest, TheOSAsksTheNewerDelegateMethodThenTheOlderAndOpensWhatTheyAllow) {
  struct Case {
    bool newer, older;
    const char* link;
    TextItemInteraction interaction;
    bool allowed;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {true,
       true,
       "https://example.com/a",
       TextItemInteraction::InvokeDefaultAction,
       true,
       {"own new https://example.com/a 3+4 0", "openURL https://example.com/a"}},
      {true,
       false,
       "https://example.com/a",
       TextItemInteraction::Preview,
       true,
       {"own new https://example.com/a 3+4 2"}},
      {false,
       true,
       "https://example.com/a",
       TextItemInteraction::InvokeDefaultAction,
       true,
       {"own old https://example.com/a", "openURL https://example.com/a"}},
      {false,
       true,
       "https://example.com/refused",
       TextItemInteraction::InvokeDefaultAction,
       false,
       {"own old https://example.com/refused"}},
      {false,
       false,
       "mailto:a@example.com",
       TextItemInteraction::InvokeDefaultAction,
       true,
       {"openURL mailto:a@example.com"}},
  };
  for (const auto& c : cases) {
    auto view = TextView::make(CGRect::make(0, 0, 100, 100));
    // The local reference keeps the delegate alive through the tap, as UIKit text views don't
    // retain theirs.
    Id delegate = classCreateInstance(delegateClass(c.newer, c.older));
    tv::setDelegate(view, delegate);
    gTextViewLog.clear();
    EXPECT_EQ(c.allowed, view->userInteractsWithLink(url(c.link), NSRange{3, 4}, c.interaction)) << c.link;
    EXPECT_EQ(c.log, gTextViewLog) << c.link;
  }
}

// Covers a view without a delegate first, then one whose own delegate has the newer method. For
// the second, a web link passes the decorator, reaches the delegate and opens; a mail link stops
// at the decorator.
TEST_F(TextViewTest, LinkTapsReachTheExchangedDelegateAccessorsAndTheDecoratedMethod) {
  gHooksOn = true;
  auto bare = TextView::make(CGRect::make(0, 0, 100, 100));
  EXPECT_FALSE(bare->userInteractsWithLink(url("mailto:a@example.com"), NSRange{0, 6}));
  EXPECT_EQ((std::vector<std::string>{"delegate", "decorated mailto:a@example.com"}), gTextViewLog)
      << "without a delegate the stub from the exchanged getter decides";
  EXPECT_EQ(tv::delegate(bare), tv::delegate(bare)) << "one stub per view";

  auto view = TextView::make(CGRect::make(0, 0, 100, 100));
  Id delegate = classCreateInstance(delegateClass(true, false));
  // The comparison above went through the exchanged getter and logged, so those entries are
  // dropped before the delegate is set.
  gTextViewLog.clear();
  tv::setDelegate(view, delegate);
  EXPECT_TRUE(view->userInteractsWithLink(url("https://example.com/a"), NSRange{1, 2}));
  EXPECT_FALSE(view->userInteractsWithLink(url("mailto:b@example.com"), NSRange{1, 2}));
  // The setter appears once and the getter once per tap. The mail tap ends at its "decorated"
  // entry, with neither "own new" nor "openURL" after it.
  EXPECT_EQ((std::vector<std::string>{"setDelegate:", "delegate", "decorated https://example.com/a",
                                      "own new https://example.com/a 1+2 0", "openURL https://example.com/a",
                                      "delegate", "decorated mailto:b@example.com"}),
            gTextViewLog);
  EXPECT_EQ(delegateClass(true, false), classOf(delegate.get())) << "the decorated delegate still answers its class";
}

// An app delegate holding the app's window, as UIKit apps' delegates do.
Class* windowHoldingDelegateClass() {
  // Built once and cached, since the class name is registered for the whole process. The static
  // key's address ties the window to each delegate instance.
  static Class* cls = [] {
    static int key;
    return ClassBuilder("TextViewTestAppDelegate")
        .method(msg::UIApplicationDelegate::window, [](Object* self, Sel) { return getAssociatedObject(self, &key); })
        .method(msg::UIApplicationDelegate::setWindow,
                [](Object* self, Sel, const Id& w) { setAssociatedObject(self, &key, w, AssociationPolicy::Retain); })
        .build();
  }();
  return cls;
}

TEST_F(TextViewTest, DictationNoticeLetsTheAppEndEditingThroughItsDelegatesWindow) {
  Id appDelegate = classCreateInstance(windowHoldingDelegateClass());
  application_->setDelegate(appDelegate);
  auto window = Window::make();
  msg::UIApplicationDelegate::setWindow(appDelegate, window);
  msg::UIWindow::makeKeyAndVisible(window);
  auto text = TextView::make(CGRect::make(0, 0, 100, 40));
  msg::UIView::addSubview(window, text);

  // The observers capture this vector by reference, so they have to be removed before it goes out
  // of scope.
  std::vector<std::string> notes;
  auto center = NotificationCenter::defaultCenter();
  std::vector<Id> tokens;
  for (const char* name : {UIKeyboardDidShowNotification, UIKeyboardDidHideNotification})
    tokens.push_back(center->addObserver(std::string(name), nullptr, nullptr,
                                         [&notes](const Id& n) { notes.push_back(msg::NSNotification::name(n)); }));
  // What a dictation blocker does when the input mode changes.
  tokens.push_back(center->addObserver(
      std::string(UITextInputCurrentInputModeDidChangeNotification), nullptr, nullptr, [&](const Id&) {
        // The window is looked up through the application's delegate when the notice arrives, so
        // the delegate must hold it before the mode changes.
        Id w = msg::UIApplicationDelegate::window(msg::UIApplication::delegate(application_));
        Id mode = msg::UIResponder::textInputMode(w);
        Id boxed = mode ? msg::NSObject::valueForKey(mode, "identifier") : nullptr;
        const std::string* id = unbox<std::string>(boxed);
        // Noted before editing is ended, because endEditing brings on the keyboard's hide notice,
        // which is expected after "mode dictation".
        notes.push_back("mode " + (id ? *id : std::string("nil")));
        if (id && *id == "dictation") msg::UIView::endEditing(w, true);
      }));

  EXPECT_EQ(nullptr, msg::UIResponder::textInputMode(window)) << "no keyboard yet";
  ASSERT_TRUE(msg::UIResponder::becomeFirstResponder(text));
  EXPECT_FALSE(msg::UIView::isHidden(TextEffectsWindow::shared()));
  auto windows = msg::UIApplication::windows(application_);
  EXPECT_EQ(TextEffectsWindow::shared(), windows.back()) << "the keyboard's window lies above the app's";
  EXPECT_TRUE(msg::NSObject::description(windows.back()).starts_with("<UITextEffectsWindow"));

  // An ordinary keyboard change is announced as well but must leave the text view editing; the
  // switch to dictation is what ends it.
  TextInputMode::switchCurrentMode("de_DE@sw=QWERTZ;hw=Automatic", "de-DE");
  EXPECT_TRUE(msg::UIResponder::isFirstResponder(text));
  TextInputMode::startDictation();
  EXPECT_FALSE(msg::UIResponder::isFirstResponder(text));
  EXPECT_TRUE(msg::UIView::isHidden(TextEffectsWindow::shared()));
  EXPECT_EQ((std::vector<std::string>{"UIKeyboardDidShowNotification", "mode de_DE@sw=QWERTZ;hw=Automatic",
                                      "mode dictation", "UIKeyboardDidHideNotification"}),
            notes);
  for (auto& token : tokens) center->removeObserver(token);
}

}  // namespace

namespace {

// Runs two ways of leaving: removal from the superview, and a direct move into another window
// without removal first.
TEST_F(TextViewTest, AnEditingViewLeavingItsWindowEndsEditing) {
  auto first = Window::make(), second = Window::make();
  msg::UIWindow::makeKeyAndVisible(first);
  auto text = TextView::make(CGRect::make(0, 0, 100, 40));
  for (const auto& move : std::vector<std::function<void()>>{[&] { msg::UIView::removeFromSuperview(text); },
                                                             [&] { msg::UIView::addSubview(second, text); }}) {
    // Puts the view back in the first window for each round, so both moves start from the same
    // editing state.
    msg::UIView::addSubview(first, text);
    ASSERT_TRUE(msg::UIResponder::becomeFirstResponder(text));
    // The window itself answers with the current mode while a view inside it is being edited.
    EXPECT_EQ(TextInputMode::current(), msg::UIResponder::textInputMode(first));
    move();
    EXPECT_FALSE(msg::UIResponder::isFirstResponder(text));
    // The window must drop its record as well, or it would still name a view it no longer
    // contains.
    EXPECT_EQ(nullptr, first->firstResponder());
    EXPECT_TRUE(msg::UIView::isHidden(TextEffectsWindow::shared())) << "the keyboard went with it";
  }
}

}  // namespace
