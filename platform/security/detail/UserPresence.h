#pragma once

// The user-presence check behind keychain items with such an access control:
// the system's local-authentication prompt (LAContext's device-owner
// authentication), whose outcome the device scripts.

#include <string>

#include "platform/device/Device.h"
#include "platform/security/SecStatus.h"

namespace pf::detail {

// Shows the prompt with `reason` and waits for its outcome: errSecSuccess,
// errSecUserCanceled (the user or the system cancelled) or errSecAuthFailed
// (wrong passcode or biometry, or the device has no passcode).
OSStatus checkUserPresence(Device& device, const std::string& reason);

}  // namespace pf::detail
