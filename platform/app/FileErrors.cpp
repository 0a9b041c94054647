/*
 * Turns a system error number into a Cocoa-domain error that names the path and keeps the original
 * number and message in a POSIX-domain error underneath.
 */
#include "platform/app/FileErrors.h"

#include <cerrno>

namespace pf {

Error fileError(const std::error_code& cause, const std::string& path, bool writing) {
  int code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError;
  switch (cause.value()) {
    case ENOENT: code = writing ? NSFileNoSuchFileError : NSFileReadNoSuchFileError; break;
    case EACCES:
    case EPERM: code = writing ? NSFileWriteNoPermissionError : NSFileReadNoPermissionError; break;
    // These two, and ENOSPC below, give a write code whatever the writing flag says; the other
    // cases choose by it.
    case EEXIST:
    case ENOTEMPTY: code = NSFileWriteFileExistsError; break;
    case ENOSPC: code = NSFileWriteOutOfSpaceError; break;
    case EINVAL:
    case ENAMETOOLONG: code = writing ? NSFileWriteInvalidFileNameError : NSFileReadUnknownError; break;
    default: break;
  }
  PlistDictionary info;
  info.set(NSFilePathErrorKey, path);
  Error error(NSCocoaErrorDomain, code, std::move(info));
  error.setUnderlyingError(Error::withDescription(NSPOSIXErrorDomain, cause.value(), cause.message()));
  return error;
}

}  // namespace pf
