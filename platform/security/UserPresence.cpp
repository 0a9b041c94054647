#include "platform/security/detail/UserPresence.h"

#include "platform/app/LocalAuthentication.h"
#include "platform/dispatch/Sync.h"
#include "platform/security/Keychain.h"

namespace pf::detail {

OSStatus checkUserPresence(Device& device, const std::string& reason) {
  Keychain::of(device)->recordPrompt(reason);
  // The system's prompt: device-owner authentication, whose reply arrives on
  // another thread while this one waits (a keychain read blocks its caller).
  auto context = make<AuthenticationContext>();
  Semaphore replied;
  auto outcome = std::make_shared<std::optional<Error>>();
  auto success = std::make_shared<bool>(false);
  context->evaluatePolicy(LAPolicyDeviceOwnerAuthentication, reason,
                          [replied, outcome, success](bool ok, const std::optional<Error>& error) mutable {
                            *success = ok;
                            *outcome = error;
                            replied.signal();
                          });
  replied.wait();
  if (*success) return errSecSuccess;
  const std::int64_t code = *outcome ? (*outcome)->code() : LAErrorAuthenticationFailed;
  return code == LAErrorUserCancel || code == LAErrorSystemCancel ? errSecUserCanceled : errSecAuthFailed;
}

}  // namespace pf::detail
