#pragma once

// Result codes of the security services (keychain items and the Secure
// Enclave), with the OS's values. 0 is success; everything else a failure.

#include <cstdint>
#include <string>

#include "platform/base/Export.h"

namespace pf {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;
// Trust evaluation.
inline constexpr OSStatus errSecHostNameMismatch = -67602;
inline constexpr OSStatus errSecCertificateExpired = -67818;
inline constexpr OSStatus errSecCertificateNotValidYet = -67819;
inline constexpr OSStatus errSecNotTrusted = -67843;

// The OS's short name of a status ("errSecItemNotFound"), or the number.
PF_EXPORT std::string secStatusName(OSStatus status);

// A failure of a security call, the counterpart of the OS's error object in
// the OS-status domain: the status as code and a failure reason.
struct PF_EXPORT SecurityError {
  static constexpr const char* kDomain = "NSOSStatusErrorDomain";
  OSStatus code = errSecSuccess;
  std::string failureReason;

  // "Error Domain=NSOSStatusErrorDomain Code=<code> \"<reason>\"".
  std::string description() const;
};

}  // namespace pf
