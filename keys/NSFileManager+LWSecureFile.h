#pragma once

// NSFileManager(LWSecureFile): creating, moving, copying, comparing and
// inspecting secure files with the app keys. Failures answer NO or nil with
// the error mapping of the secure-file categories; LWErrorDomain 7 when a
// path is not a regular file or a folder is in the way.

#include <optional>
#include <string>

#include "engine/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

class LW_EXPORT LWSecureFileManager {
 public:
  LWSecureFileManager() = delete;

  // NSFileType other than regular: LWErrorDomain 7. NSFileImmutable YES opens
  // read-only, so contents are refused and the new file removed.
  static bool createSecureFileAtPath(const std::string& path, const pf::Id& contents,
                                     const pf::PlistDictionary* attributes, pf::ErrorOut error = nullptr);
  static bool moveSecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error = nullptr);
  static bool moveSecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error = nullptr);
  // The copy gets a fresh header bound to the target's name.
  static bool copySecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error = nullptr);
  static bool copySecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error = nullptr);
  static pf::Id secureContentsAtPath(const std::string& path, pf::ErrorOut error = nullptr);
  static bool secureContentsEqualAtPath(const std::string& a, const std::string& b, pf::ErrorOut error = nullptr);
  // The platform's attributes with NSFileSize replaced by the logical size.
  static std::optional<pf::PlistDictionary> attributesOfSecureFileAtPath(const std::string& path,
                                                                         pf::ErrorOut error = nullptr);
};
