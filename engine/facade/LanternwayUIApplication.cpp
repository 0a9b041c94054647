/*
 * Stands between the app and UIApplication as a runtime subclass whose delegate and URL overrides
 * look up the engine at the moment of the call and, without one, pass the call on as it came. With
 * an engine, an assigned delegate is decorated before it is kept and handed on, and a URL must get
 * past LWOpenURLHelper before UIApplication sees it. The first delegate assignment also registers
 * the one-time start check. openURL:options:completionHandler: is covered by an exchange of
 * implementations at load time, which is why that override calls its own selector to reach the
 * system's method.
 */
#include "engine/facade/LanternwayUIApplication.h"

#include <atomic>
#include <utility>

#include "engine/interfaces/LWOpenURLHelperMessages.h"
#include "engine/hooks/LWAppDelegateDecorator.h"
#include "engine/hooks/LWDecorator.h"
#include "base/LWLog.h"
#include "engine/hooks/LWSwapkit.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/app/NotificationCenter.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"

// runtimeClass() builds the class under this constant, while PF_REGISTER_CLASS below spells the
// name out again, so the two must change together.
extern "C" const char* const LWUIApplicationClassName = "LanternwayUIApplication";

namespace {

namespace ui = pf::msg::UIApplication;
namespace engineMsg = lw::msg::Lanternway_impl;
namespace helper = lw::msg::LWOpenURLHelper;
namespace own = lw::msg::LanternwayUIApplication;

// The URL-scheme policy of the user-interface protections, found by name.
pf::Class* urlHelper() { return pf::lookUpClass("LWOpenURLHelper"); }
using Completion = std::function<void(bool)>;

// Nil before set-up and after stop, so callers ask again at each call and keep no copy beyond it.
pf::Id engineInstance() { return engineMsg::sharedInstance(Lanternway_impl::runtimeClass()); }
pf::Class* uiApplication() { return pf::Application::runtimeClass(); }

// Once per application object, at its first become-active: an Error line
// when the SDK was never set up or never started.
void checkStarted(std::atomic<bool>& checked) {
  // Reads and sets the flag in one step: the first activation gets false and goes on, later ones
  // get true and leave. The flag is spent even when the engine turns out to be started.
  if (checked.exchange(true)) return;
  pf::Id found = engineInstance();
  if (found && engineMsg::wasStarted(found)) return;
  LWLog::lwLogAtLevel(LWLogLevelError,
                      "The app became active, but Lanternway %@. Call +[Lanternway initWithDelegate:] and then "
                      "startWithLaunchOptions: on [Lanternway sharedInstance] in "
                      "application:didFinishLaunchingWithOptions:; until then no check-in happens and "
                      "lanternwayIsReady: never comes.",
                      found ? std::string("was set up but never started")
                            : std::string("was never set up (a message sent to [Lanternway sharedInstance] before "
                                          "+initWithDelegate: goes to nil)"));
}

}  // namespace

struct LanternwayUIApplicationAccess {
  // Decoration happens at assignment only: a delegate assigned while there is no engine is kept
  // and passed on undecorated, and this method decorates it only if it is assigned again.
  static void setDelegate(LanternwayUIApplication* self, const pf::Id& delegate) {
    pf::Id kept = delegate;
    if (engineInstance()) kept = lw::msg::LWDecorator::decorateObject(LWAppDelegateDecorator::runtimeClass(), kept);
    bool watch = false;
    {
      // Covers the two fields and ends before the calls below, because watchStart takes the same
      // mutex again to store its token.
      pf::MutexLock lock(self->mutex_);
      self->retainedDelegate_ = kept;
      // On the first assignment the old value is false, so watch becomes true; on the second the
      // old value is true and no further observer is added.
      watch = !std::exchange(self->watchingStart_, true);
    }
    ui::setDelegate.sendSuper(uiApplication(), self, kept);
    if (watch) watchStart(self);
  }

  static void watchStart(LanternwayUIApplication* self) {
    // Shared with the block, since the flag must outlive this function and be the same one at
    // every notification.
    auto checked = std::make_shared<std::atomic<bool>>(false);
    pf::Id token = pf::msg::NSNotificationCenter::addObserverForName(
        pf::NotificationCenter::defaultCenter(),
        std::optional<std::string>(pf::UIApplicationDidBecomeActiveNotification), pf::retain(self), nullptr,
        [checked](const pf::Id&) { checkStarted(*checked); });
    pf::MutexLock lock(self->mutex_);
    self->becomeActiveObserver_ = token;
  }
};

// The class is built once, at the first call. The overrides name UIApplication as the class where
// sendSuper starts, so they do not come back to themselves.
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
                    engineMsg::sendEvent(engineInstance(), event);
                  })
          .method(ui::canOpenURL,
                  [](LanternwayUIApplication* self, pf::Sel, const pf::URL& url) {
                    // A refused scheme is answered here without asking UIApplication; this step
                    // only tests the scheme, and any replacement is left to the opening methods.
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
                    // The helper's answer is what gets opened, not the URL passed in; an empty
                    // answer means refusal and falls through to the notification.
                    if (auto allowed = helper::allowedURLWithReplacedScheme(urlHelper(), url))
                      return ui::openURL.sendSuper(uiApplication(), self, *allowed);
                    engineMsg::notifyOpenURLOperationFailedWithURL(found, url);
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
                    // The block is optional, and calling an empty std::function would throw. It
                    // runs before the engine is told of the refusal.
                    if (completion) completion(false);
                    engineMsg::notifyOpenURLOperationFailedWithURL(found, url);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LanternwayUIApplication", &LanternwayUIApplication::runtimeClass);

// Once per process: only where UIApplication's instances have the method,
// so the exchange cannot fail.
PF_LOAD_CODE(exchangeOpenURLWithOptions) {
  // runtimeClass() builds the class if nothing has yet, so the exchange does not depend on
  // registration having run. Where UIApplication lacks the method, nothing is swapped.
  if (pf::classRespondsToSelector(uiApplication(), ui::openURLOptions.sel()))
    lwSwizzleMethod(LanternwayUIApplication::runtimeClass(), ui::openURLOptions.sel(), own::lwOpenURLOptions.sel());
}
