/*
 * Supplies the decorator methods that LWDecorator puts in front of an app delegate's own, using
 * the engine found at the time of each call. A URL the engine accepts stops there, while a
 * life-cycle call goes on to the app in any case. The app's methods are reached through the
 * layer's callOriginal, whose empty answer means that the app has no such method and so selects
 * the next handler or the default. The keyboard question is settled from the engine's
 * configuration before the app is asked.
 */
#include "engine/hooks/LWAppDelegateDecorator.h"

#include "engine/hooks/LWDecorator.h"
#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "base/LWEngineMessages.h"
#include "platform/app/Application.h"

namespace {

namespace app = pf::msg::UIApplicationDelegate;
namespace engineMsg = lw::msg::Lanternway_impl;
using OptStrRef = const std::optional<std::string>&;

pf::Id sharedEngine() { return lw::engineInstance(); }

// The app's own URL handlers after application:openURL:options:, in order.
bool appOpensURL(const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& application, const pf::URL& url,
                 OptStrRef sourceApplication, const pf::Plist& annotation) {
  // Any answer is final, a NO included: application:handleOpenURL: is tried only when the app
  // lacks this method, not when the method declined the URL.
  if (auto answer = layer.callOriginal(self, app::applicationOpenURLSourceApplication, application, url,
                                       sourceApplication, annotation))
    return *answer;
  return layer.callOriginal(self, app::applicationHandleOpenURL, application, url).value_or(false);
}

// A life-cycle step: the engine, then the app's own method.
template <const pf::Message<app::LifeCycleStep>& Engine, const pf::Message<app::LifeCycleStep>& App>
auto lifeCycleStep(const char* name) {
  // The two messages are template arguments fixed at compile time, so the returned handler
  // captures nothing but the name. It keeps the bare pointer, so the name must outlive the class;
  // the callers pass string literals.
  return [name](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& application) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", name);
    Engine(sharedEngine(), application);
    layer.callOriginal(self, App, application);
  };
}

bool customKeyboardsAllowed() {
  // Held in a local because the pointer found next points into it.
  pf::Plist config = engineMsg::internalConfig(sharedEngine());
  const pf::Plist* value = config.find(kLWAllowCustomKeyboardsKey);
  // A missing key counts as false, so custom keyboards stay refused until the configuration says
  // otherwise.
  return value && LWPlistBoolValue(*value);
}

}  // namespace

pf::Class* LWAppDelegateDecorator::runtimeClass() {
  static pf::Class* cls =
      LWDecoratorClassBuilder("LWAppDelegateDecorator")
          .method(
              app::applicationOpenURLOptions,
              [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& application, const pf::URL& url,
                 const pf::PlistDictionary& options) {
                LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", "-[LWAppDelegateDecorator application:openURL:options:]");
                std::optional<std::string> source;
                // The options form is unpacked into the two arguments of the older form, which the
                // engine call and appOpensURL take. A source that is absent or not a string leaves
                // the optional empty, and a missing annotation becomes a default Plist.
                if (const pf::Plist* s = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey))
                  if (const std::string* text = s->asString()) source = *text;
                const pf::Plist* found = options.find(pf::UIApplicationOpenURLOptionsAnnotationKey);
                pf::Plist annotation = found ? *found : pf::Plist();
                if (engineMsg::applicationOpenURL(sharedEngine(), application, url, source, annotation)) return true;
                // The app's handler for the same selector comes before the older ones and gets the
                // options unchanged. If it answers NO, the older handlers are not tried.
                if (auto answer = layer.callOriginal(self, app::applicationOpenURLOptions, application, url, options))
                  return *answer;
                return appOpensURL(layer, self, application, url, source, annotation);
              })
          .method(app::applicationOpenURLSourceApplication,
                  [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& application, const pf::URL& url,
                     OptStrRef sourceApplication, const pf::Plist& annotation) {
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "%s",
                                        "-[LWAppDelegateDecorator application:openURL:sourceApplication:annotation:]");
                    // The app's options method is not tried from here; the call moves only towards
                    // the older forms, so an app with both methods is asked through the one the
                    // system chose.
                    if (engineMsg::applicationOpenURL(sharedEngine(), application, url, sourceApplication, annotation))
                      return true;
                    return appOpensURL(layer, self, application, url, sourceApplication, annotation);
                  })
          .method(app::applicationDidBecomeActive,
                  lifeCycleStep<engineMsg::applicationDidBecomeActive, app::applicationDidBecomeActive>(
                      "-[LWAppDelegateDecorator applicationDidBecomeActive:]"))
          .method(app::applicationWillResignActive,
                  lifeCycleStep<engineMsg::applicationWillResignActive, app::applicationWillResignActive>(
                      "-[LWAppDelegateDecorator applicationWillResignActive:]"))
          .method(app::applicationWillTerminate,
                  lifeCycleStep<engineMsg::applicationWillTerminate, app::applicationWillTerminate>(
                      "-[LWAppDelegateDecorator applicationWillTerminate:]"))
          .method(app::applicationDidEnterBackground,
                  lifeCycleStep<engineMsg::applicationDidEnterBackground, app::applicationDidEnterBackground>(
                      "-[LWAppDelegateDecorator applicationDidEnterBackground:]"))
          .method(app::applicationWillEnterForeground,
                  lifeCycleStep<engineMsg::applicationWillEnterForeground, app::applicationWillEnterForeground>(
                      "-[LWAppDelegateDecorator applicationWillEnterForeground:]"))
          .method(
              app::applicationShouldAllowExtensionPointIdentifier,
              [](const LWDecoratorLayer& layer, pf::Object* self, const pf::Id& application,
                 const std::string& extensionPoint) {
                LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: extensionPointIdentifier = %@",
                                    "-[LWAppDelegateDecorator application:shouldAllowExtensionPointIdentifier:]",
                                    extensionPoint);
                // The configuration can only refuse: with the key true, a keyboard request still
                // goes on to the app below, and an app that answers NO keeps it out. With the key
                // false or missing, the app is not asked at all.
                if (extensionPoint == pf::UIApplicationKeyboardExtensionPointIdentifier && !customKeyboardsAllowed())
                  return false;
                return layer
                    .callOriginal(self, app::applicationShouldAllowExtensionPointIdentifier, application,
                                  extensionPoint)
                    .value_or(true);
              })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWAppDelegateDecorator", &LWAppDelegateDecorator::runtimeClass);
