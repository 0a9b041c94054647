// The runtime class "Lanternway_impl": notes from the configuration classes.

#include <mutex>

#include "engine/interfaces/LWSecureOpenInHelperMessages.h"
#include "base/LWInfoPlistHelper.h"
#include "engine/core/LWLibraryVersion.h"
#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "base/LanternwayDelegate.h"
#include "engine/logging/LWLogFile.h"
#include "engine/interfaces/LanternwayValues.h"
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

// Records what the configuration classes report back to the engine. Policy notes end up as a state
// and a text per configuration type in the configuration store, written under the engine's
// monitor. A change of authorization can lock the key master and remove keys, and on retirement
// the log files go too. The open-in check joins the developer's switch with the wrapper state and
// reports an error state when open-in is switched off.
void Lanternway_impl::addConfigurationNoteMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::setStateAppliedInternallyForPolicyClass,
              [](Self* self, pf::Sel, pf::Class* configurationClass) {
                namespace configClass = lw::msg::LWConfigurationClass;
                // Asked of the class before the monitor is taken, since it needs no engine state.
                const std::int32_t type = configClass::typeID(configurationClass);
                pf::Synchronized guard(self);
                self->configurations_->setState(
                    LWPOLICY_APPLIED,
                    pf::format("Lanternway will enforce %@ (%i) for %@", configClass::policyName(configurationClass),
                               type, mainBundleIdentifier()),
                    type);
              })
      .method(impl::setStateUnsupportedForConfigurationOfType,
              [](Self* self, pf::Sel, std::int32_t type) {
                pf::Synchronized guard(self);
                self->configurations_->setState(
                    LWPOLICY_UNSUPPORTED, std::string("The application does not support this configuration."), type);
              })
      .method(impl::authConfigChangedTo,
              [](Self* self, pf::Sel, const pf::Id& authConfig) {
                const std::int64_t state = impl::authState(authConfig);
                // Every other state leaves before the monitor is taken and touches neither keys
                // nor logs.
                if (state != LWAUTHSTATE_UNAUTHORIZED && state != LWAUTHSTATE_RETIRED) return;
                pf::Synchronized guard(self);
                LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                // The engine's monitor is already held here, so the order is engine first, key
                // master second. The handler for the lock change notice takes no engine lock, as
                // the reverse order could deadlock.
                if (!keymaster.isLocked()) keymaster.lock();
                // Done even when the key master was locked already, because locking alone does not
                // take the keys out of the keychain.
                keymaster.removeSecureServicesKeysFromKeychain();
                // A retired app leaves no log lines behind.
                if (state == LWAUTHSTATE_RETIRED) {
                  // Switched off before the deletion. The other way round, a line logged in
                  // between could create a file again.
                  LWLogFile::disableLoggingToFile();
                  LWLogFile::deleteLogFilesOfSharedInstance();
                }
              })
      .method(
          impl::appConfigChangedTo,
          [](Self* self, pf::Sel, const pf::Id&) { self->companions_.interfaceProtection->updateAccessControlState(); })
      .method(impl::isOpenInDisabledByDeveloper,
              [](Self* self, pf::Sel) {
                // The open-in rules of the user-interface protections hold the
                // developer's switch; a library without them provides nothing to disable.
                pf::Class* openIn = pf::lookUpClass("LWSecureOpenInHelper");
                // Looked up by name, so the engine runs without that class. Either a missing class
                // or a switch that is left on means not disabled.
                if (!openIn || lw::msg::LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn(openIn)) return false;
                // The switch counts only in an app without a wrapper version. With the switch off,
                // a wrapped app still gets false and an unwrapped one true.
                return !self->wrapperVersion_.has_value();
              })
      .method(impl::checkOpenInPolicyState, [](Self* self, pf::Sel) {
        // Reported as an error state with no text of its own. If open-in is not disabled, nothing
        // is reported.
        if (impl::isOpenInDisabledByDeveloper(self)) impl::openInPolicyApplied(self, LWPOLICY_ERROR, std::nullopt);
      });
}
