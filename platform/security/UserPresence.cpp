#include "platform/security/UserPresence.h"

#include "platform/security/Keychain.h"

namespace pf::detail {

OSStatus checkUserPresence(Device& device, const std::string& reason) {
  Keychain::of(device)->recordPrompt(reason);
  if (!device.passcodeSet() && !device.biometricsSet()) return errSecAuthFailed;
  switch (device.authenticationOutcome()) {
    case AuthenticationOutcome::Success: return errSecSuccess;
    case AuthenticationOutcome::UserCancelled:
    case AuthenticationOutcome::SystemCancelled: return errSecUserCanceled;
    case AuthenticationOutcome::Failed:
    case AuthenticationOutcome::PasscodeNotSet: return errSecAuthFailed;
  }
  return errSecAuthFailed;
}

}  // namespace pf::detail
