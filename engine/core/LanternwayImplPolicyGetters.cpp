// The runtime class "Lanternway_impl": the policy getters (they raise before the engine is ready).

#include <mutex>

#include "base/LWInfoPlistHelper.h"
#include "engine/core/LWLibraryVersion.h"
#include "base/LWLog.h"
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

// The getters come first. The integer ones go through policy(), and those that return text, lists
// or property lists repeat its steps by hand: lock, readiness check, read. The "Applied" messages
// go the other way, from the host app to acknowledge(), each with the type number of its
// configuration. internalConfig and secureServicesAvailability skip the readiness check.
void Lanternway_impl::addPolicyGetterMethods(pf::ClassBuilder& builder) {
  builder
      .method(
          impl::managedPolicy,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::Managed, "-[Lanternway_impl managedPolicy]"); })
      .method(
          impl::authState,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::AuthState, "-[Lanternway_impl authState]"); })
      .method(
          impl::openInPolicy,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::OpenIn, "-[Lanternway_impl openInPolicy]"); })
      .method(impl::pasteboardPolicy,
              [](Self* self, pf::Sel) {
                // The text is what the exception shows to the host app's developer, so it has to
                // name this very getter.
                return self->policy(LWPolicyValue::Pasteboard, "-[Lanternway_impl pasteboardPolicy]");
              })
      .method(impl::printPolicy,
              [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::Print, "-[Lanternway_impl printPolicy]"); })
      .method(impl::secureFileIOPolicy,
              [](Self* self, pf::Sel) {
                return self->policy(LWPolicyValue::SecureFileIO, "-[Lanternway_impl secureFileIOPolicy]");
              })
      .method(impl::authMessage,
              [](Self* self, pf::Sel) {
                // policy() returns an integer only, so this getter does its steps itself. The lock
                // is taken before the check, so that the engine state cannot change under the lock
                // between the check and the read.
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl authMessage]");
                return self->configurations_->authMessage();
              })
      .method(impl::config,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                // The host app's configuration is refused before readiness, while internalConfig
                // below gives its own variant at any time.
                self->checkFirstUnlock("-[Lanternway_impl config]");
                return self->configurations_->appConfig();
              })
      .method(impl::openInWhitelist,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl openInWhitelist]");
                return self->configurations_->openInWhitelist();
              })
      .method(impl::excludedAppleActivityTypes,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl excludedAppleActivityTypes]");
                return self->configurations_->excludedAppleActivityTypes();
              })
      .method(impl::internalConfig,
              [](Self* self, pf::Sel) {
                // No readiness check here: configureLogLevel() reads this configuration before the
                // engine is ready and has a branch for that case, which an exception would keep it
                // from reaching.
                pf::Synchronized guard(self);
                return self->configurations_->internalAppConfig();
              })
      .method(impl::secureServicesAvailability,
              [](Self* self, pf::Sel) -> std::int64_t {
                pf::Synchronized guard(self);
                // Gives 0 while the keymaster is locked and 1 otherwise. It answers before
                // readiness too, and while it gives 0, deriveKey() fails with
                // LWErrorKeysUnavailable.
                return LWKeymaster::sharedInstance().isLocked() ? 0 : 1;
              })
      .method(impl::authStateApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                // Only the authentication state refuses this value. The other acknowledgements
                // pass whatever state they get on to acknowledge().
                if (state == LWPOLICY_UNSUPPORTED) {
                  LWLog::lwLogAtLevel(LWLogLevelError,
                                      "Application called -authStateApplied:message: with LWPOLICY_UNSUPPORTED. All "
                                      "applications must support all authStates.");
                  // Nothing is recorded for type 103, so the state stored earlier stays as it was.
                  return;
                }
                self->acknowledge(state, message, 103);
              })
      .method(impl::configApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 105); })
      .method(impl::openInPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                // A copy, since the prefix below must not alter the caller's message.
                std::optional<std::string> text = message;
                // Asked before acknowledge() takes the engine lock, so this message is not sent
                // with the lock held by this handler.
                if (impl::isOpenInDisabledByDeveloper(self)) {
                  // With the message "done" the recorded text ends in "enforcement. done"; with no
                  // message it is the notice alone.
                  text = "Lanternway SDK: App developer has disabled SDK enforcement. " + message.value_or("");
                }
                // Only the text differs when enforcement is disabled: the state is recorded as the
                // app gave it.
                self->acknowledge(state, text, 100);
              })
      .method(impl::pasteboardPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 101); })
      .method(impl::printPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 102); })
      .method(impl::secureFileIOPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 108); })
      .method(impl::derivedAppKeyWithIdentifier,
              [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
                // The flag picks the key family, false for the app key and true for the shared
                // key. The identifier checks and error codes are the same for both, and neither
                // call needs the engine to be ready, only the keymaster to be unlocked.
                return self->deriveKey(false, identifier, error);
              })
      .method(impl::derivedSharedKeyWithIdentifier, [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
        return self->deriveKey(true, identifier, error);
      });
}
