#pragma once

// Wrapped documents ("QVFE") from other managed apps: a wrapped keystore, a
// display name and the physical bytes of one secure file. Little-endian:
//   "QVFE" | flag 0 | u64 L1 | L1 bytes wrapped keystore | flag 0 |
//   u64 L2 | L2 bytes display name | u64 size (informational) | the file
// The bytes come from outside: every length is checked against what is
// there before it is used. Each unpacking gets a temporary folder of its
// own, where the file keeps the document's name (which the carried secure
// file is bound to); closing the handle removes both.

#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "keys/securefile/LWFileHandle.h"
#include "platform/foundation/Bytes.h"
#include "platform/objects/Data.h"

inline constexpr const char* kLWWrappedFileReadHandleErrorDomain = "kLWWrappedFileReadHandleErrorDomain";

// A read-only LWFileHandle on an unpacked secure file ("LWWrappedFileReadHandle").
class LW_EXPORT LWWrappedFileReadHandle : public LWFileHandle {
 public:
  static pf::Class* runtimeClass();
  std::string displayFileName;
  std::string tempFilePath;
};

namespace lw::msg::LWWrappedFileReadHandle {
inline constinit const pf::ClassMessage<pf::Id(const std::string&, const pf::Id&)> openAtPathKeystore{
    "openAtPath:keystore:"};
inline constinit const pf::ClassMessage<pf::Id(const std::string&, const pf::Id&)>
    fileHandleForReadingAtPathWithKeystore{"fileHandleForReadingAtPath:withKeystore:"};
inline constinit const pf::Message<std::string()> displayFileName{"displayFileName"};
inline constinit const pf::Message<std::string()> tempFilePath{"tempFilePath"};
}  // namespace lw::msg::LWWrappedFileReadHandle

// The framing of a wrapped document, read without unwrapping anything. The
// views look into the bytes read. ERROR is -1 when the framing reads whole,
// else the read-handle domain's code of its first fault: 4 magic, 2 first
// flag, 1 keystore length, 3 second flag, name or size (the keystore was
// read then).
struct LWWrappedDocumentParts {
  int error = -1;
  pf::ByteView wrappedKeystore;
  pf::ByteView displayName;
  std::uint64_t size = 0;  // informational
  pf::ByteView file;
};
LW_EXPORT LWWrappedDocumentParts LWReadWrappedDocumentParts(pf::ByteView document);

// The class "LWUnwrappedFile" (messages below); the C++ shortcuts only send
// them.
class LW_EXPORT LWUnwrappedFile {
 public:
  LWUnwrappedFile() = delete;
  static pf::Class* runtimeClass();

  // Shortcuts of the class messages; a null group id is nil.
  static pf::Id readWrappedFileAtPath(const std::string& path, const char* groupId, pf::ErrorOut error = nullptr);
  static pf::Id createSecureFileHandleForData(pf::ByteView bytes, const std::string& fileName,
                                              const std::string& displayFileName, const pf::Id& keystore,
                                              pf::ErrorOut error = nullptr);
};

namespace lw::msg::LWUnwrappedFile {
using Group = const std::optional<std::string>&;
// An open read handle (LWWrappedFileReadHandle) on the document's secure
// file, unwrapped with the shared key or, for a keystore wrapped under a
// group's key, with GROUP's; or nil with kLWWrappedFileReadHandleErrorDomain:
// 0 no file at the path, 4 not "QVFE", 2 and 3 a flag byte that is not 0 (3
// also a name or size cut short), 1 the wrapped keystore does not open, 5 the
// carried file cannot be unpacked or does not open. The handle shows the last
// path component of the name written, or no name when nothing of it is left;
// an empty carried file reads as an empty file.
inline constinit const pf::ClassMessage<pf::Id(const std::string&, Group, pf::ErrorOut)>
    readWrappedFileAtPathSharedGroupID{"readWrappedFileAtPath:sharedGroupID:error:"};
// Writes the physical bytes of a secure file (data) under FILENAME in a
// folder of its own below the temporary folder and opens it read-only with
// the keystore; the handle shows DISPLAYFILENAME. Nil with error 5.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&, const std::string&, const std::string&, const pf::Id&,
                                               pf::ErrorOut)>
    createSecureFileHandleForData{"createSecureFileHandleForData:fileName:displayFileName:withKeystore:error:"};
}  // namespace lw::msg::LWUnwrappedFile
