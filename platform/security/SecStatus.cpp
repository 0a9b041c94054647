/*
 * Turns security status codes and errors into readable text, without changing or interpreting
 * them.
 */
#include "platform/security/SecStatus.h"

namespace pf {

std::string secStatusName(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "errSecSuccess";
    case errSecUnimplemented: return "errSecUnimplemented";
    case errSecIO: return "errSecIO";
    case errSecParam: return "errSecParam";
    case errSecUserCanceled: return "errSecUserCanceled";
    case errSecNotAvailable: return "errSecNotAvailable";
    case errSecAuthFailed: return "errSecAuthFailed";
    case errSecDuplicateItem: return "errSecDuplicateItem";
    case errSecItemNotFound: return "errSecItemNotFound";
    case errSecInteractionNotAllowed: return "errSecInteractionNotAllowed";
    case errSecDecode: return "errSecDecode";
    case errSecMissingEntitlement: return "errSecMissingEntitlement";
    case errSecHostNameMismatch: return "errSecHostNameMismatch";
    case errSecCertificateExpired: return "errSecCertificateExpired";
    case errSecCertificateNotValidYet: return "errSecCertificateNotValidYet";
    case errSecNotTrusted: return "errSecNotTrusted";
  }
  // A code without a case above leaves the switch and comes back as decimal text, so -1 gives
  // "-1". A new constant needs its own case to get a name.
  return std::to_string(status);
}

std::string SecurityError::description() const {
  // The code appears as a number, not by name: -50 with reason "bad tag" ends in Code=-50 "bad
  // tag".
  return std::string("Error Domain=") + kDomain + " Code=" + std::to_string(code) + " \"" + failureReason + "\"";
}

}  // namespace pf
