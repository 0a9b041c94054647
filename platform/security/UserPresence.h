#pragma once

// The user-presence check behind keychain items with such an access control:
// the system's local-authentication prompt (biometrics, falling back to the
// device passcode), whose outcome the device scripts.

#include <string>

#include "platform/device/Device.h"
#include "platform/security/SecStatus.h"

namespace pf::detail {

// Shows the prompt with `reason` and waits for its outcome: errSecSuccess,
// errSecUserCanceled (the user or the system cancelled) or errSecAuthFailed
// (wrong passcode or biometry, or the device has neither).
OSStatus checkUserPresence(Device& device, const std::string& reason);

}  // namespace pf::detail
