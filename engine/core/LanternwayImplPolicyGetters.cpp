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

namespace m = lw::msg::Lanternway_impl;
namespace d = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = m::OptS;

void Lanternway_impl::addPolicyGetterMethods(pf::ClassBuilder& builder) {
  builder
      .method(
          m::managedPolicy,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::Managed, "-[Lanternway_impl managedPolicy]"); })
      .method(
          m::authState,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::AuthState, "-[Lanternway_impl authState]"); })
      .method(
          m::openInPolicy,
          [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::OpenIn, "-[Lanternway_impl openInPolicy]"); })
      .method(m::pasteboardPolicy,
              [](Self* self, pf::Sel) {
                return self->policy(LWPolicyValue::Pasteboard, "-[Lanternway_impl pasteboardPolicy]");
              })
      .method(m::printPolicy,
              [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::Print, "-[Lanternway_impl printPolicy]"); })
      .method(m::secureFileIOPolicy,
              [](Self* self, pf::Sel) {
                return self->policy(LWPolicyValue::SecureFileIO, "-[Lanternway_impl secureFileIOPolicy]");
              })
      .method(m::authMessage,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl authMessage]");
                return self->configurations_->authMessage();
              })
      .method(m::config,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl config]");
                return self->configurations_->appConfig();
              })
      .method(m::openInWhitelist,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl openInWhitelist]");
                return self->configurations_->openInWhitelist();
              })
      .method(m::excludedAppleActivityTypes,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl excludedAppleActivityTypes]");
                return self->configurations_->excludedAppleActivityTypes();
              })
      .method(m::internalConfig,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                return self->configurations_->internalAppConfig();
              })
      .method(m::secureServicesAvailability,
              [](Self* self, pf::Sel) -> std::int64_t {
                pf::Synchronized guard(self);
                return LWKeymaster::sharedInstance().isLocked() ? 0 : 1;
              })
      .method(m::authStateApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                if (state == LWPOLICY_UNSUPPORTED) {
                  LWLog::lwLogAtLevel(LWLogLevelError,
                                      "Application called -authStateApplied:message: with LWPOLICY_UNSUPPORTED. All "
                                      "applications must support all authStates.");
                  return;
                }
                self->acknowledge(state, message, 103);
              })
      .method(m::configApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 105); })
      .method(m::openInPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                std::optional<std::string> text = message;
                if (m::isOpenInDisabledByDeveloper(self)) {
                  text = "Lanternway SDK: App developer has disabled SDK enforcement. " + message.value_or("");
                }
                self->acknowledge(state, text, 100);
              })
      .method(m::pasteboardPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 101); })
      .method(m::printPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 102); })
      .method(m::secureFileIOPolicyApplied,
              [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 108); })
      .method(m::derivedAppKeyWithIdentifier,
              [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
                return self->deriveKey(false, identifier, error);
              })
      .method(m::derivedSharedKeyWithIdentifier, [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
        return self->deriveKey(true, identifier, error);
      });
}
