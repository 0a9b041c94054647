// Grafting the app delegate's class in a wrapped app: the SDK starts at the
// first launch callback and before the app's own launch code; the app's
// handlers keep running under their lw_ names; a throwing handler still
// gets the wrapper's step; the application's delegate is fixed once the
// wrapper's SDK delegate exists; a proxy standing for the delegate is left
// alone.

#include <gtest/gtest.h>

#include "engine/facade/Lanternway.h"
#include "platform/app/Application.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LWWrappedApplicationDelegate.h"

namespace {

using wrappertest::notes;
namespace facade = lw::msg::Lanternway;
namespace app = pf::msg::UIApplicationDelegate;

pf::Id delegateOf(pf::Class* cls) { return pf::msg::NSObject::new_(cls); }

// An app's "window" of another type than UIApplicationDelegate's.
inline constinit const pf::Message<int()> kWindowOfAnotherType{"window"};

TEST(WrapperGrafting, TheSDKStartsAtTheFirstLaunchCallbackBeforeTheAppsCode) {
  struct Row {
    const char* name;
    std::set<std::string> bodies;
    bool answer;
    std::vector<std::string> notes;
  } rows[] = {
      // The app's launch code runs after the wrapper started the SDK.
      {"GraftFullDelegate", {"willFinish", "didFinish"}, false, {"willFinish:nil", "didFinish:nil:after the SDK"}},
      // Without a launch method the body stands in under its name.
      {"GraftBareDelegate", {}, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wrappertest::WrappedApp wrapped;
    pf::SystemLogCapture log;
    pf::Id delegate = delegateOf(wrappertest::appDelegateClass(row.name, row.bodies));
    auto application = wrapped.launch(delegate);
    ASSERT_TRUE(LanternwayDelegate());
    EXPECT_EQ(facade::lanternwayDelegate(Lanternway::shared()), LanternwayDelegate());
    EXPECT_EQ(notes(), row.notes);
    EXPECT_EQ(app::applicationDidFinishLaunching(delegate, application, {}), row.answer);
    EXPECT_TRUE(log.contains("[LanternwayWrapper:Debug] Adding marker to class " + std::string(row.name)));
    // Row 10 has no body: every graft says so and leaves the method alone.
    EXPECT_TRUE(log.contains(
        "[LanternwayWrapper:Error] Missing implementation for lw_application:shouldAllowExtensionPointIdentifier:"));
    // The SDK's own re-assignment of the delegate at start was not handed on.
    EXPECT_EQ(application->delegate(), delegate);
  }
}

TEST(WrapperGrafting, ALaunchThroughTheSDKsSchemeHidesTheURLFromTheApp) {
  wrappertest::WrappedApp wrapped;
  pf::Id delegate = delegateOf(wrappertest::appDelegateClass("GraftSchemeDelegate", {"willFinish", "didFinish"}));
  pf::SystemLogCapture log;
  wrapped.launch(delegate,
                 {{pf::UIApplicationLaunchOptionsURLKey, "lwcom.example.host:///appConfigurationsUpdated?ak=secret"},
                  {pf::UIApplicationLaunchOptionsSourceApplicationKey, "com.example.client"}});
  EXPECT_EQ(notes(), (std::vector<std::string>{"willFinish:nil", "didFinish:nil:after the SDK"}));
  EXPECT_TRUE(log.contains("App launched with Lanternway URL lwcom.example.host:///appConfigurationsUpdated?ak"));
  // Debug lines name parameters, never their values.
  EXPECT_FALSE(log.contains("secret"));
}

TEST(WrapperGrafting, URLsReachTheFirstHandlerTheAppHas) {
  wrappertest::WrappedApp wrapped;
  pf::Id delegate =
      delegateOf(wrappertest::appDelegateClass("GraftSourceApplicationDelegate", {"openURLSourceApplication"}));
  auto application = wrapped.launch(delegate);
  const pf::URL url = *pf::URL::parse("example://open?x=1");
  EXPECT_TRUE(
      app::applicationOpenURLOptions(delegate, application, url,
                                     {{pf::UIApplicationOpenURLOptionsSourceApplicationKey, "com.example.other"},
                                      {pf::UIApplicationOpenURLOptionsAnnotationKey, "note"}}));
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0],
            "openURLSourceApplication:example://open?x=1:com.example.other:" + pf::Plist("note").description());
}

TEST(WrapperGrafting, AThrowingHandlerStillGetsTheWrappersStepThenRaises) {
  wrappertest::WrappedApp wrapped;
  pf::Id delegate = delegateOf(wrappertest::appDelegateClass("GraftThrowingDelegate", {"throwingDidBecomeActive"}));
  auto application = wrapped.launch(delegate);
  pf::SystemLogCapture log;
  try {
    app::applicationDidBecomeActive(delegate, application);
    ADD_FAILURE() << "the app's exception was swallowed";
  } catch (const pf::Exception& exception) {
    EXPECT_EQ(exception.name(), "AppException");
  }
  EXPECT_EQ(notes(), (std::vector<std::string>{"throwingDidBecomeActive"}));
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Info] -[QVLanternwayDelegate applicationDidBecomeActive]"));
}

TEST(WrapperGrafting, TheDelegateIsFixedAfterLaunchAndEveryReadIsLogged) {
  wrappertest::WrappedApp wrapped;
  pf::Class* cls = wrappertest::appDelegateClass("GraftFixedDelegate", {"didFinish"});
  pf::Id delegate = delegateOf(cls);
  auto application = wrapped.launch(delegate);
  pf::SystemLogCapture log;
  // A second object of the class, or of a subclass, is not grafted again.
  pf::Class* subclass = pf::ClassBuilder("GraftFixedDelegateSubclass", cls).build();
  application->setDelegate(delegateOf(subclass));
  EXPECT_EQ(application->delegate(), delegate);
  pf::msg::UIApplication::setDelegateAssumeOwnership(application, delegateOf(cls), false);
  EXPECT_EQ(log.count("We have already swizzled this class instance methods."), 1u);
  log.clear();
  (void)pf::msg::UIApplication::delegate(application);
  (void)pf::msg::UIApplication::delegate(application);
  EXPECT_EQ(log.count("[LanternwayWrapper:Error] -[UIApplication(Sandbox) sb_delegate] Returning delegate"), 2u);
}

TEST(WrapperGrafting, AMethodOfAnotherTypeKeepsTheAppsBehaviour) {
  wrappertest::WrappedApp wrapped;
  pf::Class* cls = pf::ClassBuilder("GraftOtherTypeDelegate")
                       .method(kWindowOfAnotherType, [](pf::Object*, pf::Sel) { return 42; })
                       .build();
  pf::SystemLogCapture log;
  pf::Id delegate = delegateOf(cls);
  wrapped.launch(delegate);
  EXPECT_EQ(kWindowOfAnotherType(delegate), 42);
  EXPECT_TRUE(
      log.contains("Original method exists. Swapped implementation with error: Error Domain=NSCocoaErrorDomain"));
}

TEST(WrapperGrafting, WithoutAWindowPropertyTheWindowLivesInTheSDKDelegateFromLaunchOn) {
  wrappertest::WrappedApp wrapped;
  pf::Class* cls = wrappertest::appDelegateClass("GraftWindowlessDelegate", {});
  pf::Id delegate = delegateOf(cls);
  // Grafted when UIKit assigns it, before launch: a window set now has
  // nowhere to live yet and is dropped.
  auto application = pf::Application::main(delegate);
  ASSERT_FALSE(LanternwayDelegate());
  pf::Id early = pf::msg::NSObject::new_(pf::rootClass());
  app::setWindow(delegate, early);
  EXPECT_EQ(app::window(delegate), nullptr);
  application->finishLaunching();
  ASSERT_TRUE(LanternwayDelegate());
  EXPECT_EQ(app::window(delegate), nullptr) << "the early window was kept";
  pf::Id window = pf::msg::NSObject::new_(pf::rootClass());
  app::setWindow(delegate, window);
  EXPECT_EQ(app::window(delegate), window);
  EXPECT_EQ(app::window(LanternwayDelegate()), window);
}

TEST(WrapperGrafting, EachLifeCycleBodyLogsItsOwnName) {
  wrappertest::WrappedApp wrapped;
  pf::Id delegate = delegateOf(wrappertest::appDelegateClass("GraftLifeCycleDelegate", {"didBecomeActive"}));
  auto application = wrapped.launch(delegate);
  using Step = const pf::Message<void(const pf::Id&)>*;
  const std::pair<Step, const char*> rows[] = {
      {&app::applicationDidBecomeActive, "lw_applicationDidBecomeActive:"},  // the app has its own handler
      {&app::applicationWillResignActive, "lw_applicationWillResignActive:"},
      {&app::applicationDidEnterBackground, "lw_applicationDidEnterBackground:"},
      {&app::applicationWillEnterForeground, "lw_applicationWillEnterForeground:"},
      {&app::applicationWillTerminate, "lw_applicationWillTerminate:"},
  };
  for (const auto& [step, name] : rows) {
    SCOPED_TRACE(name);
    pf::SystemLogCapture log;
    (*step)(delegate, application);
    EXPECT_TRUE(log.contains(std::string("[LanternwayWrapper:Info] -[LWWrappedApplicationDelegate ") + name + "]"));
  }
}

// A proxy standing for an app delegate: it answers and forwards what its
// target answers.
struct DelegateProxy : pf::Object {
  pf::Id target;
};

pf::Class* delegateProxyClass() {
  static pf::Class* cls = pf::ClassBuilder("GraftTestDelegateProxy", pf::proxyClass())
                              .native<DelegateProxy>()
                              .method(pf::msg::NSObject::respondsToSelector,
                                      [](DelegateProxy* self, pf::Sel, pf::Sel s) {
                                        return pf::msg::NSObject::respondsToSelector(self->target, s);
                                      })
                              .method(pf::msg::NSObject::forwardingTargetForSelector,
                                      [](DelegateProxy* self, pf::Sel, pf::Sel) { return self->target; })
                              .build();
  return cls;
}

TEST(WrapperGrafting, AProxyDelegateIsNotGraftedSoTheWrapperNeverStarts) {
  wrappertest::WrappedApp wrapped;
  pf::Class* proxied = wrappertest::appDelegateClass("GraftProxiedDelegate", {"didFinish"});
  pf::Id proxy = pf::msg::NSObject::alloc(delegateProxyClass());
  pf::objectAs<DelegateProxy>(proxy.get())->target = delegateOf(proxied);
  pf::SystemLogCapture log;
  auto application = wrapped.launch(proxy);
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Debug] Cannot swizzle methods for GraftTestDelegateProxy."));
  // The app's launch code ran through the proxy, without the SDK.
  EXPECT_EQ(notes(), (std::vector<std::string>{"didFinish:nil:before the SDK"}));
  EXPECT_FALSE(LanternwayDelegate());
  EXPECT_FALSE(log.contains("Adding marker to class"));
  EXPECT_EQ(pf::classGetInstanceMethod(proxied, pf::sel("lw_markerMethod")), nullptr);
  EXPECT_EQ(pf::classGetInstanceMethod(delegateProxyClass(), pf::sel("lw_markerMethod")), nullptr);
  EXPECT_EQ(application->delegate(), proxy);
}

}  // namespace
