#pragma once

// NSData(LWSecureFile) and NSData(LWSharedSecureFile): whole secure files
// read into data and data written as a secure file, with the app keys (a
// null group id) or an encryption group's keys. Failures answer nil or NO
// with the error mapping: EACCES is LWErrorDomain 1 (keys unavailable), any
// other errno NSPOSIXErrorDomain with that code.
//
// Writing options: 1 atomic (the new file is complete and bound to its name
// before it replaces the old one), 2 without overwriting (an existing target
// is refused with EEXIST), the protection class in the bits 0xF0000000.

#include <cstdint>
#include <string>

#include "engine/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

inline constexpr std::uint64_t kLWDataWritingAtomic = 1;
inline constexpr std::uint64_t kLWDataWritingWithoutOverwriting = 2;

class LW_EXPORT LWSecureFileData {
 public:
  LWSecureFileData() = delete;

  // +dataWithContentsOfSecureFile:encryptionGroupId:options:error: (options ignored).
  static pf::Id dataWithContentsOfSecureFile(const std::string& path, const char* groupId = nullptr,
                                             std::uint64_t options = 0, pf::ErrorOut error = nullptr);
  // A file URL reads its path; any other URL gives nil and NSCocoaErrorDomain 262.
  static pf::Id dataWithContentsOfSecureURL(const pf::URL& url, const char* groupId = nullptr,
                                            std::uint64_t options = 0, pf::ErrorOut error = nullptr);
  // -writeToSecureFile:encryptionGroupId:options:error:; atomic together with
  // without-overwriting raises NSFileHandleOperationException "Invalid argument".
  static bool writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId,
                                std::uint64_t options, pf::ErrorOut error = nullptr);
  static bool writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId, bool atomically);
  // A file URL writes its path; any other URL gives NO and NSCocoaErrorDomain 518.
  static bool writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, std::uint64_t options,
                               pf::ErrorOut error = nullptr);
  // Any other URL gives NO without an error.
  static bool writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, bool atomically);
};
