// The runtime class "Lanternway_impl": the host app's and the wrapper's calls.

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

// Passes a few calls from the host app on to the bus and to the interface protection. The bus is
// held weakly, so each call that needs it takes a strong reference first and copes with its
// absence.
void Lanternway_impl::addHostCallMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::displayMessage,
              [](Self* self, pf::Sel, OptS message) {
                pf::Synchronized guard(self);
                auto bus = self->bus_.lock();
                // The message is dropped silently when it is empty of a value or the bus is gone.
                // Nothing is queued for later.
                if (message && bus) bus->displayMessage(*message);
              })
      .method(impl::enableAppExtensionSupport,
              [](Self* self, pf::Sel) {
                // Comes before access control is switched on, and passes the method's name along
                // to the check.
                self->checkFirstUnlock("-[Lanternway_impl enableAppExtensionSupport]");
                LWLog::lwLogAtLevel(LWLogLevelDebug, "Enable extension access control requested.");
                self->companions_.interfaceProtection->enableAccessControl();
              })
      .method(impl::isCheckInRequested, [](Self* self, pf::Sel) {
        auto bus = self->bus_.lock();
        // The local reference keeps the bus alive during the call. Without a bus, no check-in
        // counts as pending.
        return bus && bus->isCheckInPending();
      });
}
