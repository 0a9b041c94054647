#pragma once

// The error mapping of the secure-file categories: keys that cannot be
// loaded (EACCES) are LWErrorDomain 1, anything else the POSIX error.

#include <cerrno>

#include "base/LWErrorDomain.h"
#include "platform/foundation/Error.h"

namespace lwsf {

inline const char* const& kErrorDomain = LWErrorDomain;
inline constexpr int kErrorKeysUnavailable = 1;
inline constexpr int kErrorNotRegularFile = 7;

inline pf::Error errorForErrno(int error) {
  if (error == EACCES) return pf::Error(kErrorDomain, kErrorKeysUnavailable);
  return pf::Error(pf::NSPOSIXErrorDomain, error ? error : EIO);
}

inline void report(std::optional<pf::Error>* out, pf::Error error) {
  if (out) *out = std::move(error);
}

}  // namespace lwsf
