/*
 * Checks how the app delegate decorator puts the engine in front of an app's own delegate: which
 * URL handler is reached, which selectors are answered, in what order life-cycle steps run and
 * when custom keyboards are allowed. The tests make delegates with chosen methods, decorate them
 * directly or through setDelegate, send the UIKit messages and compare the answers with the
 * journal. The fixture launches the app and sets up the engine first, because the decorator
 * consults it. The last test checks that decoration and key-value observing can share one object
 * and be undone.
 */
#include "base/LWLog.h"
#include "engine/hooks/LWAppDelegateDecorator.h"

#include <gtest/gtest.h>

#include "HookApp.h"
#include "HookTestClasses.h"
#include "engine/hooks/LWDecorator.h"
#include "platform/foundation/SystemLog.h"

namespace {

using hooks_test::DelegateMethods;
using hooks_test::HookApp;
using hooks_test::journal;
namespace appd = pf::msg::UIApplicationDelegate;
namespace deco = lw::msg::LWDecorator;
using Entries = std::vector<std::string>;

pf::Class* appDecorator() { return LWAppDelegateDecorator::runtimeClass(); }
// Each call makes a fresh object, so decorating it leaves the delegates of other rows alone.
pf::Id decorated(const DelegateMethods& methods) {
  return deco::decorateObject(appDecorator(), hooks_test::makeAppDelegate(methods));
}

const pf::URL kOtherURL = *pf::URL::parse("https://example.com/page");
// Carries the scheme HookApp registers for the app, so the engine takes it; kOtherURL has a scheme
// the app does not own and goes on to the app.
const pf::URL kSDKURL = *pf::URL::parse("lwcom.example.host:///appConfigurationsUpdated");

struct URLRow {
  const char* name;
  DelegateMethods methods;
  bool throughOptions;  // application:openURL:options: or the source-application form
  Entries expected;
  bool answer;
};

class LWAppDelegateDecoratorTest : public ::testing::Test {
 protected:
  // Launched without a delegate, since each test brings its own. googletest builds a new fixture
  // per test, so each gets its own app and engine.
  void SetUp() override {
    app_.launch(nullptr);
    app_.setUpEngine();
  }
  HookApp app_;
};

// Walks the fallback order. The options form tries the options method, then the source-application
// method, then handleOpenURL; the source form starts at the second step. In the first row the app
// has all three, yet a single entry is expected: the first method found ends the search.
TEST_F(LWAppDelegateDecoratorTest, URLFallbackChain) {
  const std::string options = "app:application:openURL:options:";
  const std::string source = "app:application:openURL:sourceApplication:annotation:";
  const std::string handle = "app:application:handleOpenURL:";
  // The two forms are not symmetrical. In the last row the app has only the options method and is
  // asked through the source form: nothing is journaled and the answer is false. A false from the
  // app itself comes back unchanged, as "the app's answer" shows.
  const URLRow rows[] = {
      {"options first",
       {.openURLOptions = true, .openURLSourceApplication = true, .handleOpenURL = true},
       true,
       {options},
       true},
      {"then source application", {.openURLSourceApplication = true, .handleOpenURL = true}, true, {source}, true},
      {"then handleOpenURL", {.handleOpenURL = true}, true, {handle}, true},
      {"the app's answer", {.handleOpenURL = true, .answer = false}, true, {handle}, false},
      {"none", {}, true, {}, false},
      {"source form skips options", {.openURLOptions = true, .handleOpenURL = true}, false, {handle}, true},
      {"source form, own method", {.openURLSourceApplication = true, .handleOpenURL = true}, false, {source}, true},
      {"source form, none", {.openURLOptions = true}, false, {}, false},
  };
  pf::PlistDictionary urlOptions;
  urlOptions.set(pf::UIApplicationOpenURLOptionsSourceApplicationKey, "com.example.other");
  for (const URLRow& row : rows) {
    SCOPED_TRACE(row.name);
    pf::Id delegate = decorated(row.methods);
    auto application = pf::Application::shared();
    // Sends the same URL and source application through either entry point, so the rows differ
    // only in the app's methods and the form used.
    auto open = [&](const pf::URL& url) {
      return row.throughOptions ? appd::applicationOpenURLOptions(delegate, application, url, urlOptions)
                                : appd::applicationOpenURLSourceApplication(delegate, application, url,
                                                                            "com.example.other", pf::Plist());
    };
    journal().clear();
    EXPECT_EQ(open(kOtherURL), row.answer);
    EXPECT_EQ(journal().entries(), row.expected);
    // A URL the engine takes never reaches the app.
    journal().clear();
    // Expected to be true in each row, even in "none", where the app has no handler at all: the
    // answer is the engine's.
    EXPECT_TRUE(open(kSDKURL));
    EXPECT_EQ(journal().entries(), Entries{});
  }
}

TEST_F(LWAppDelegateDecoratorTest, AnsweredSelectorsAndLifeCycleOrder) {
  pf::Id delegate = hooks_test::makeAppDelegate({.didBecomeActive = true});
  // The order matters: eight[2] is applicationDidBecomeActive, the one method this delegate has of
  // its own.
  const pf::Sel eight[] = {appd::applicationOpenURLOptions.sel(),
                           appd::applicationOpenURLSourceApplication.sel(),
                           appd::applicationDidBecomeActive.sel(),
                           appd::applicationWillResignActive.sel(),
                           appd::applicationWillTerminate.sel(),
                           appd::applicationDidEnterBackground.sel(),
                           appd::applicationWillEnterForeground.sel(),
                           pf::msg::UIApplicationDelegate::applicationShouldAllowExtensionPointIdentifier.sel()};
  // Before decoration, only the app's own method is answered.
  for (pf::Sel s : eight) EXPECT_EQ(pf::respondsToSelector(delegate.get(), s), s == eight[2]) << pf::selName(s);

  auto application = pf::Application::shared();
  application->setDelegate(delegate);  // the application class decorates it
  // After decoration the same object answers all eight, whether or not the app wrote the method.
  for (pf::Sel s : eight) EXPECT_TRUE(pf::respondsToSelector(delegate.get(), s)) << pf::selName(s);
  // The decorator calls handleOpenURL when the app has it but does not add it, so the delegate
  // does not claim a method the app lacks.
  EXPECT_FALSE(pf::respondsToSelector(delegate.get(), appd::applicationHandleOpenURL.sel()));

  // The app's journaling body also writes to the system log, so one capture shows the engine's
  // lines and the app's step in their real order.
  pf::SystemLogCapture log;
  application->becomeActive();
  // Becoming active applies the administrator's log level (Status without
  // one); the steps below are Debug lines.
  LWLog::setLogLevel(LWLogLevelDebug);
  application->resignActive();
  Entries steps;
  // "Active:" matches both the become-active and the resign-active selectors and leaves unrelated
  // log lines out.
  for (const std::string& line : log.lines())
    if (line.find("Active:") != std::string::npos) steps.push_back(line);
  // Resigning reaches the engine only: the app has no method for it.
  EXPECT_EQ(steps, (Entries{"[Lanternway:Debug] -[LWAppDelegateDecorator applicationDidBecomeActive:]",
                            "[Lanternway:Debug] -[Lanternway_impl applicationDidBecomeActive:]",
                            "app:applicationDidBecomeActive:",
                            "[Lanternway:Debug] -[LWAppDelegateDecorator applicationWillResignActive:]",
                            "[Lanternway:Debug] -[Lanternway_impl applicationWillResignActive:]"}));
}

// The engine's switch is asked before the app. Without it, or with it off, a keyboard is refused
// and the app hears nothing; with it on, the app decides, and an app without the method allows the
// keyboard. The switch does not apply to other extension points.
TEST_F(LWAppDelegateDecoratorTest, CustomKeyboardRule) {
  struct Row {
    const char* name;
    pf::Plist config;
    DelegateMethods methods;
    const char* extensionPoint;
    bool answer;
    bool appAsked;
  };
  // Wraps a value as the store's internal configuration. The rows pass both a boolean and the
  // string "YES", and both have to count as switched on.
  auto allowing = [](pf::Plist value) {
    pf::PlistDictionary config;
    config.set(kLWAllowCustomKeyboardsKey, std::move(value));
    return pf::Plist(config);
  };
  const char* keyboard = pf::UIApplicationKeyboardExtensionPointIdentifier;
  const Row rows[] = {
      {"keyboard, no configuration", pf::Plist(), {.shouldAllowExtensionPoint = true}, keyboard, false, false},
      {"keyboard, switched off",
       allowing(pf::Plist(false)),
       {.shouldAllowExtensionPoint = true},
       keyboard,
       false,
       false},
      {"keyboard, switched on, app says yes",
       allowing(pf::Plist("YES")),
       {.shouldAllowExtensionPoint = true},
       keyboard,
       true,
       true},
      {"keyboard, switched on, app says no",
       allowing(pf::Plist(true)),
       {.shouldAllowExtensionPoint = true, .answer = false},
       keyboard,
       false,
       true},
      {"keyboard, switched on, no method", allowing(pf::Plist(true)), {}, keyboard, true, false},
      {"other point, no method", pf::Plist(), {}, "com.example.other-point", true, false},
      {"other point, app says no",
       pf::Plist(),
       {.shouldAllowExtensionPoint = true, .answer = false},
       "com.example.other-point",
       false,
       true},
  };
  auto application = pf::Application::shared();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the question is asked. The store double reads the script at each call, so the
    // engine needs no restart between rows.
    app_.policies().internalConfig = row.config;
    journal().clear();
    bool answer = false;
    // Compared as text, not by address, so the choice of route does not depend on which pointer a
    // row holds.
    if (std::string_view(row.extensionPoint) == keyboard) {
      // The user picks a keyboard: the application asks its (decorated) delegate.
      application->setDelegate(hooks_test::makeAppDelegate(row.methods));
      answer = application->userPicksCustomKeyboard();
    } else {
      // The application is only asked about keyboards here, so other extension points are put to a
      // decorated delegate directly.
      answer =
          appd::applicationShouldAllowExtensionPointIdentifier(decorated(row.methods), application, row.extensionPoint);
    }
    EXPECT_EQ(answer, row.answer);
    // Tells a refusal by the engine from one by the app. "Switched off" and "app says no" both
    // answer false, but only the second leaves an entry.
    EXPECT_EQ(journal().entries().size(), row.appAsked ? 1u : 0u);
  }
}

// Observing and decorating both change the object's class at run time. The object is observed,
// then decorated, then restored while still observed, and the observer has to keep working through
// all of it.
TEST_F(LWAppDelegateDecoratorTest, ObservedAcrossDecorationAndRestore) {
  pf::Id delegate = hooks_test::makeAppDelegate({.didBecomeActive = true});
  // Valid because makeAppDelegate derives its classes from Model.
  auto model = std::static_pointer_cast<hooks_test::Model>(delegate);
  auto observer = pf::make<hooks_test::Recorder>();
  pf::addObserver(delegate.get(), observer, "level", pf::KeyValueObservingOptionNew, nullptr);
  // classOf names the class the object claims to have, and objectGetClass the one it really has.
  // The first has to stay the same throughout; the second returns to it only at the end.
  const pf::Class* own = pf::classOf(delegate.get());

  deco::decorateObject(appDecorator(), delegate);
  hooks_test::msg::HookModel::setLevel(model, 1);
  journal().clear();
  appd::applicationDidBecomeActive(delegate, pf::Application::shared());
  // The app's method runs exactly once, although both an observer and a decorator are now attached
  // to the object.
  EXPECT_EQ(journal().entries(), Entries{"app:applicationDidBecomeActive:"});
  EXPECT_EQ(pf::classOf(delegate.get()), own);

  deco::restoreObject(appDecorator(), delegate);
  hooks_test::msg::HookModel::setLevel(model, 2);
  // applicationWillTerminate came from the decorator, so after the restore the object no longer
  // answers it.
  EXPECT_FALSE(pf::respondsToSelector(delegate.get(), appd::applicationWillTerminate.sel()));
  // One note for level 1, set while decorated, and one for level 2, set after the restore. The
  // observer did not ask for an initial notification, so there is no third.
  EXPECT_EQ(observer->notes().size(), 2u);
  pf::removeObserver(delegate.get(), observer, "level");
  // With the decorator and the observer both gone, the real class is the delegate's own again.
  EXPECT_EQ(pf::objectGetClass(delegate.get()), own);
}

}  // namespace
