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

namespace m = lw::msg::Lanternway_impl;
namespace d = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = m::OptS;

void Lanternway_impl::addHostNoticeMethods(pf::ClassBuilder& builder) {
  builder
      .method(lw::msg::LWKeymasterDelegate::lwkeymasterIsLockedChangedTo,
              [](Self* self, pf::Sel, bool locked) {
                // Arrives under the key master's lock: no engine lock here.
                self->tellDelegate(d::secureServicesAvailabilityChanged.sel(),
                                   [locked](const pf::Id& delegate, const pf::Id& facade) {
                                     d::secureServicesAvailabilityChanged(delegate, facade, locked ? 0 : 1);
                                   });
              })
      .method(m::notifyOpenURLOperationFailedWithURL,
              [](Self* self, pf::Sel, const pf::URL& url) {
                self->tellDelegate(d::openURLAttemptedWhenUnauthorized.sel(),
                                   [url](const pf::Id& delegate, const pf::Id& facade) {
                                     d::openURLAttemptedWhenUnauthorized(delegate, facade, url);
                                   });
              })
      .method(m::notifyPasteboardOperationFailed,
              [](Self* self, pf::Sel) {
                self->tellDelegate(d::copyAttemptedWhenUnauthorized.sel(),
                                   [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                     d::copyAttemptedWhenUnauthorized(delegate, facade,
                                                                      self->storedPolicy(LWPolicyValue::Pasteboard));
                                   });
              })
      .method(m::notifyOpenInOperationFailed,
              [](Self* self, pf::Sel) {
                self->tellDelegate(d::openInAttemptedWhenBlocked.sel(),
                                   [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                     pf::Synchronized guard(self.get());
                                     d::openInAttemptedWhenBlocked(delegate, facade,
                                                                   self->storedPolicy(LWPolicyValue::OpenIn));
                                   });
              })
      .method(m::notifyDragnDropOperationFailed,
              [](Self* self, pf::Sel) {
                self->tellDelegate(d::dragAndDropToNonLanternwayApp.sel(),
                                   [](const pf::Id& delegate, const pf::Id& facade) {
                                     d::dragAndDropToNonLanternwayApp(delegate, facade);
                                   });
              })
      .method(m::networkingDelegate,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                return self->networkingDelegate_.lock();
              })
      .method(m::setNetworkingDelegate,
              [](Self* self, pf::Sel, const pf::Id& delegate) {
                pf::Synchronized guard(self);
                self->networkingDelegate_ = delegate;
              })
      .method(m::useCachingForURLRequests, [](Self* self, pf::Sel) { return self->useCachingForURLRequests_.load(); })
      .method(m::useCachingForSecureURLRequests,
              [](Self* self, pf::Sel, bool use) {
                pf::Synchronized guard(self);
                self->useCachingForURLRequests_ = use;
                self->companions_.networking->enableCache(use);
              })
      .method(m::isChromiumStackEnabled,
              [](Self* self, pf::Sel) { return self->companions_.networking->isChromiumEnabled(); })
      .method(m::enableChromiumHTTPStack,
              [](Self* self, pf::Sel, bool enable) {
                pf::Synchronized guard(self);
                self->enableChromium_ = enable;
                self->companions_.networking->setChromiumEnabled(enable);
              })
      .method(m::clearCookies, [](Self* self, pf::Sel) { self->companions_.networking->clearCookies(); })
      .method(m::URLIsAllowed,
              [](Self* self, pf::Sel, const pf::URL& url) { return self->companions_.networking->URLIsAllowed(url); });
}
