// The runtime class "Lanternway_impl": notices to the host app: acknowledgements and refused operations.

#include <mutex>

#include "base/LWInfoPlistHelper.h"
#include "engine/core/LWLibraryVersion.h"
#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "engine/logging/LWLogFile.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = impl::OptS;

// Tells the host app's delegate about lock changes and refused operations, and holds the
// networking switches. Each notice goes through tellDelegate, which queues it on the main queue
// and looks up the delegate only when it runs, skipping one that is gone or does not implement the
// selector. The bodies therefore run after the handler may have returned, and must own whatever
// they use. The networking setters work under the engine's monitor and pass the new value on to
// the networking companion.
void Lanternway_impl::addHostNoticeMethods(pf::ClassBuilder& builder) {
  builder
      .method(lw::msg::LWKeymasterDelegate::lwkeymasterIsLockedChangedTo,
              [](Self* self, pf::Sel, bool locked) {
                // Arrives under the key master's lock: no engine lock here.
                self->tellDelegate(sdkDelegate::secureServicesAvailabilityChanged.sel(),
                                   [locked](const pf::Id& delegate, const pf::Id& facade) {
                                     // The host is told about availability, the opposite of the
                                     // lock: locked true becomes 0, locked false becomes 1. The
                                     // value is copied when the change arrives, so two quick
                                     // changes are still reported as two different values.
                                     sdkDelegate::secureServicesAvailabilityChanged(delegate, facade, locked ? 0 : 1);
                                   });
              })
      .method(impl::notifyOpenURLOperationFailedWithURL,
              [](Self* self, pf::Sel, const pf::URL& url) {
                // The body captures the URL by value, because the caller's reference may be gone
                // by the time the main queue runs it.
                self->tellDelegate(sdkDelegate::openURLAttemptedWhenUnauthorized.sel(),
                                   [url](const pf::Id& delegate, const pf::Id& facade) {
                                     sdkDelegate::openURLAttemptedWhenUnauthorized(delegate, facade, url);
                                   });
              })
      .method(impl::notifyPasteboardOperationFailed,
              [](Self* self, pf::Sel) {
                // The engine is retained by the body, since the raw pointer could dangle by then.
                // The pasteboard policy is read at delivery, so the delegate gets the value in
                // force at that time, not the one that refused the copy.
                self->tellDelegate(sdkDelegate::copyAttemptedWhenUnauthorized.sel(),
                                   [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                     sdkDelegate::copyAttemptedWhenUnauthorized(
                                         delegate, facade, self->storedPolicy(LWPolicyValue::Pasteboard));
                                   });
              })
      .method(impl::notifyOpenInOperationFailed,
              [](Self* self, pf::Sel) {
                self->tellDelegate(sdkDelegate::openInAttemptedWhenBlocked.sel(),
                                   [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                     // Taken when the body runs on the main thread, not when the
                                     // notice is queued. The retained engine keeps the monitor's
                                     // object alive until the guard is released.
                                     pf::Synchronized guard(self.get());
                                     sdkDelegate::openInAttemptedWhenBlocked(delegate, facade,
                                                                             self->storedPolicy(LWPolicyValue::OpenIn));
                                   });
              })
      .method(impl::notifyDragnDropOperationFailed,
              [](Self* self, pf::Sel) {
                self->tellDelegate(sdkDelegate::dragAndDropToNonLanternwayApp.sel(),
                                   [](const pf::Id& delegate, const pf::Id& facade) {
                                     // This notice carries no policy or URL, so its body captures
                                     // nothing.
                                     sdkDelegate::dragAndDropToNonLanternwayApp(delegate, facade);
                                   });
              })
      .method(impl::networkingDelegate,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                // The delegate is held weakly. The caller gets a strong reference, or null once
                // the host has let its delegate go.
                return self->networkingDelegate_.lock();
              })
      .method(impl::setNetworkingDelegate,
              [](Self* self, pf::Sel, const pf::Id& delegate) {
                pf::Synchronized guard(self);
                self->networkingDelegate_ = delegate;
              })
      .method(impl::useCachingForURLRequests,
              [](Self* self, pf::Sel) { return self->useCachingForURLRequests_.load(); })
      .method(impl::useCachingForSecureURLRequests,
              [](Self* self, pf::Sel, bool use) {
                pf::Synchronized guard(self);
                // The flag and the companion's cache change together under the monitor, so two
                // callers cannot leave them disagreeing. The getter above reads the flag without
                // the monitor.
                self->useCachingForURLRequests_ = use;
                self->companions_.networking->enableCache(use);
              })
      .method(impl::isChromiumStackEnabled,
              [](Self* self, pf::Sel) { return self->companions_.networking->isChromiumEnabled(); })
      .method(impl::enableChromiumHTTPStack,
              [](Self* self, pf::Sel, bool enable) {
                pf::Synchronized guard(self);
                self->enableChromium_ = enable;
                // The field keeps what was asked for, while isChromiumStackEnabled answers from
                // the companion. Setting only the field would leave that answer unchanged.
                self->companions_.networking->setChromiumEnabled(enable);
              })
      .method(impl::clearCookies, [](Self* self, pf::Sel) { self->companions_.networking->clearCookies(); })
      .method(impl::URLIsAllowed,
              [](Self* self, pf::Sel, const pf::URL& url) { return self->companions_.networking->URLIsAllowed(url); });
}
