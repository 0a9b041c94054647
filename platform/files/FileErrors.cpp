/*
 * Turns a failed file operation into a Cocoa error, choosing the code from the errno and from
 * whether the access was a write.
 */
#include "platform/files/FileErrors.h"

#include <cerrno>
#include <system_error>

namespace pf {

Error fileError(const Failure& cause, const std::string& path, bool writing) {
  // An errno without a case below keeps this code: EIO on a read gives 256.
  int code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError;
  const int posixError = cause.posixError();
  switch (posixError) {
    case ENOENT: code = writing ? NSFileNoSuchFileError : NSFileReadNoSuchFileError; break;
    case EACCES:
    case EPERM: code = writing ? NSFileWriteNoPermissionError : NSFileReadNoPermissionError; break;
    case EEXIST:
    // Like ENOSPC below, this gives a write code even when writing is false.
    case ENOTEMPTY: code = NSFileWriteFileExistsError; break;
    case ENOSPC: code = NSFileWriteOutOfSpaceError; break;
    case EINVAL:
    case ENAMETOOLONG: code = writing ? NSFileWriteInvalidFileNameError : NSFileReadUnknownError; break;
    default: break;
  }
  PlistDictionary info;
  info.set(NSFilePathErrorKey, path);
  Error error(NSCocoaErrorDomain, code, std::move(info));
  error.setUnderlyingError(
      Error::withDescription(NSPOSIXErrorDomain, posixError, std::generic_category().message(posixError)));
  return error;
}

}  // namespace pf
