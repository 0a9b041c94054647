#pragma once

#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Status.h"

namespace pf {

// File error codes of NSCocoaErrorDomain.
enum CocoaFileErrorCode : int {
  NSFileNoSuchFileError = 4,
  NSFileReadUnknownError = 256,
  NSFileReadNoPermissionError = 257,
  NSFileReadNoSuchFileError = 260,
  NSFileWriteUnknownError = 512,
  NSFileWriteNoPermissionError = 513,
  NSFileWriteInvalidFileNameError = 514,
  NSFileWriteFileExistsError = 516,
  NSFileWriteOutOfSpaceError = 640,
};

// The OS's error for a failed file operation: NSCocoaErrorDomain with the code
// that matches the failure's errno, the path under "NSFilePath" and the POSIX
// error as the underlying error.
PF_EXPORT Error fileError(const Failure& cause, const std::string& path, bool writing);

}  // namespace pf
