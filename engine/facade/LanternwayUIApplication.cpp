#include "engine/facade/LanternwayUIApplication.h"

#include "engine/interfaces/LWOpenURLHelperMessages.h"
#include "engine/hooks/LWAppDelegateDecorator.h"
#include "engine/hooks/LWDecorator.h"
#include "base/LWLog.h"
#include "engine/hooks/LWSwapkit.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

extern "C" const char* const LWUIApplicationClassName = "LanternwayUIApplication";

namespace {

namespace ui = pf::msg::UIApplication;
namespace engine = lw::msg::Lanternway_impl;
namespace helper = lw::msg::LWOpenURLHelper;
namespace own = lw::msg::LanternwayUIApplication;

// The URL-scheme policy of the user-interface protections, found by name.
pf::Class* urlHelper() { return pf::lookUpClass("LWOpenURLHelper"); }
using Completion = std::function<void(bool)>;

pf::Id engineInstance() { return engine::sharedInstance(Lanternway_impl::runtimeClass()); }
pf::Class* uiApplication() { return pf::Application::runtimeClass(); }

}  // namespace

struct LanternwayUIApplicationAccess {
  static void setDelegate(LanternwayUIApplication* self, const pf::Id& delegate) {
    pf::Id kept = delegate;
    if (engineInstance()) kept = lw::msg::LWDecorator::decorateObject(LWAppDelegateDecorator::runtimeClass(), kept);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->retainedDelegate_ = kept;
    }
    ui::setDelegate.sendSuper(uiApplication(), self, kept);
  }
};

pf::Class* LanternwayUIApplication::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder(LWUIApplicationClassName, uiApplication())
          .native<LanternwayUIApplication>()
          .method(ui::setDelegate,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::Id& delegate) {
                    LanternwayUIApplicationAccess::setDelegate(self, delegate);
                  })
          .method(own::originalDelegate, [](LanternwayUIApplication* self, pf::Sel) { return ui::delegate(self); })
          .method(ui::sendEvent,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::Id& event) {
                    ui::sendEvent.sendSuper(uiApplication(), self, event);
                    engine::sendEvent(engineInstance(), event);
                  })
          .method(ui::canOpenURL,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::URL& url) {
                    if (engineInstance() && !helper::isSchemeAllowed(urlHelper(), url.scheme().value_or("")))
                      return false;
                    return ui::canOpenURL.sendSuper(uiApplication(), self, url);
                  })
          .method(ui::openURL,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::URL& url) {
                    pf::Id found = engineInstance();
                    if (!found) return ui::openURL.sendSuper(uiApplication(), self, url);
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "[%s] \"%@\" ", "-[LanternwayUIApplication openURL:]",
                                        url.absoluteString());
                    if (auto allowed = helper::allowedURLWithReplacedScheme(urlHelper(), url))
                      return ui::openURL.sendSuper(uiApplication(), self, *allowed);
                    engine::notifyOpenURLOperationFailedWithURL(found, url);
                    return false;
                  })
          .method(own::lwOpenURLOptions,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::URL& url, const pf::PlistDictionary& options,
                     const Completion& completion) {
                    // After the exchange, own::lwOpenURLOptions reaches UIApplication's method.
                    pf::Id found = engineInstance();
                    if (!found) return own::lwOpenURLOptions(self, url, options, completion);
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "[%s] \"%@\" ",
                                        "-[LanternwayUIApplication lw_openURL:options:completionHandler:]",
                                        url.absoluteString());
                    if (auto allowed = helper::allowedURLWithReplacedScheme(urlHelper(), url))
                      return own::lwOpenURLOptions(self, *allowed, options, completion);
                    if (completion) completion(false);
                    engine::notifyOpenURLOperationFailedWithURL(found, url);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LanternwayUIApplication", &LanternwayUIApplication::runtimeClass);

// Once per process: only where UIApplication's instances have the method,
// so the exchange cannot fail.
PF_LOAD_CODE(exchangeOpenURLWithOptions) {
  if (pf::classRespondsToSelector(uiApplication(), ui::openURLOptions.sel()))
    lwSwizzleMethod(LanternwayUIApplication::runtimeClass(), ui::openURLOptions.sel(), own::lwOpenURLOptions.sel());
}
