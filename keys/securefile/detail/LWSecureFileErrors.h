#pragma once

// The error mapping of the secure-file categories: keys that cannot be
// loaded (EACCES) are LWErrorDomain 1, anything else the POSIX error. The
// three a developer meets first say what happened in their description.

#include <cerrno>

#include "base/LWErrorDomain.h"
#include "platform/foundation/Error.h"

namespace lwsf {

inline const char* const& kErrorDomain = LWErrorDomain;
inline constexpr int kErrorKeysUnavailable = 1;
inline constexpr int kErrorNotRegularFile = 7;

inline constexpr const char* kKeysUnavailableDescription =
    "The secure file's keys are not available: the app has them once Lanternway is ready (lanternwayIsReady:) "
    "and no longer after it was retired.";
inline constexpr const char* kOutsideContainersDescription =
    "Operation not permitted: a secure file lies in the app's container or in one of its app groups' containers.";

inline constexpr const char* kLinkAtGroupNameDescription =
    "Too many levels of symbolic links: a symbolic link stands at this name in an app group's container, and a "
    "secure file is never reached through one there.";

inline pf::Error errorForErrno(int error) {
  if (error == EACCES)
    return pf::Error::withDescription(kErrorDomain, kErrorKeysUnavailable, kKeysUnavailableDescription);
  // The app's file door refuses a path outside its containers with EPERM.
  if (error == EPERM) return pf::Error::withDescription(pf::NSPOSIXErrorDomain, EPERM, kOutsideContainersDescription);
  // A link at a group name is refused (ELOOP): the troubleshooting row quotes the system's text.
  if (error == ELOOP) return pf::Error::withDescription(pf::NSPOSIXErrorDomain, ELOOP, kLinkAtGroupNameDescription);
  return pf::Error(pf::NSPOSIXErrorDomain, error ? error : EIO);
}

inline void report(std::optional<pf::Error>* out, pf::Error error) {
  if (out) *out = std::move(error);
}

}  // namespace lwsf
