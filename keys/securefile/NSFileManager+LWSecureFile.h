#pragma once

// NSFileManager(LWSecureFile): creating, moving, copying, comparing and
// inspecting secure files with the app keys. Failures answer NO or nil with
// the error mapping of the secure-file categories; LWErrorDomain 7 when a
// path is not a regular file or a folder is in the way.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

// The category's methods, added to NSFileManager when the SDK loads.
namespace lw::msg::NSFileManager {
using S = const std::string&;
using pf::ErrorOut;
using pf::Message;
using pf::URL;
// NSFileType other than regular: LWErrorDomain 7. NSFileImmutable YES opens
// read-only, so contents are refused and the new file removed. Empty
// attributes set nothing.
inline constinit const Message<bool(S, const pf::Id&, const pf::PlistDictionary&, ErrorOut)> createSecureFileAtPath{
    "createSecureFileAtPath:contents:attributes:error:"};
inline constinit const Message<bool(S, S, ErrorOut)> moveSecureFileAtPath{"moveSecureFileAtPath:toPath:error:"};
inline constinit const Message<bool(const URL&, const URL&, ErrorOut)> moveSecureFileAtURL{
    "moveSecureFileAtURL:toURL:error:"};
// The copy gets a fresh header bound to the target's name.
inline constinit const Message<bool(S, S, ErrorOut)> copySecureFileAtPath{"copySecureFileAtPath:toPath:error:"};
inline constinit const Message<bool(const URL&, const URL&, ErrorOut)> copySecureFileAtURL{
    "copySecureFileAtURL:toURL:error:"};
inline constinit const Message<pf::Id(S, ErrorOut)> secureContentsAtPath{"secureContentsAtPath:error:"};
inline constinit const Message<bool(S, S, ErrorOut)> secureContentsEqualAtPath{
    "secureContentsEqualAtPath:andPath:error:"};
// The platform's attributes with NSFileSize replaced by the logical size.
inline constinit const Message<std::optional<pf::PlistDictionary>(S, ErrorOut)> attributesOfSecureFileAtPath{
    "attributesOfSecureFileAtPath:error:"};
}  // namespace lw::msg::NSFileManager

// C++ shortcuts that send the messages above to the default manager.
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
