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
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"

// The categories' methods, added to NSData when the SDK loads. A nil group id
// means the app keys.
namespace lw::msg::NSData {
using S = const std::string&;
using Group = const std::optional<std::string>&;
using pf::ClassMessage;
using pf::ErrorOut;
using pf::Id;
using pf::Message;
using pf::URL;
// NSData(LWSharedSecureFile).
inline constinit const ClassMessage<Id(S, Group)> dataWithContentsOfSecureFileGroup{
    "dataWithContentsOfSecureFile:encryptionGroupId:"};
inline constinit const ClassMessage<Id(S, Group, std::uint64_t, ErrorOut)> dataWithContentsOfSecureFileGroupOptions{
    "dataWithContentsOfSecureFile:encryptionGroupId:options:error:"};
inline constinit const ClassMessage<Id(const URL&, Group)> dataWithContentsOfSecureURLGroup{
    "dataWithContentsOfSecureURL:encryptionGroupId:"};
inline constinit const ClassMessage<Id(const URL&, Group, std::uint64_t, ErrorOut)>
    dataWithContentsOfSecureURLGroupOptions{"dataWithContentsOfSecureURL:encryptionGroupId:options:error:"};
// Initializers, sent to a new object from alloc: the receiver's class holding
// the whole file, or nil.
inline constinit const Message<Id(S, Group)> initWithContentsOfSecureFileGroup{
    "initWithContentsOfSecureFile:encryptionGroupId:"};
inline constinit const Message<Id(S, Group, std::uint64_t, ErrorOut)> initWithContentsOfSecureFileGroupOptions{
    "initWithContentsOfSecureFile:encryptionGroupId:options:error:"};
inline constinit const Message<Id(const URL&, Group)> initWithContentsOfSecureURLGroup{
    "initWithContentsOfSecureURL:encryptionGroupId:"};
inline constinit const Message<Id(const URL&, Group, std::uint64_t, ErrorOut)> initWithContentsOfSecureURLGroupOptions{
    "initWithContentsOfSecureURL:encryptionGroupId:options:error:"};
inline constinit const Message<bool(S, Group, bool)> writeToSecureFileGroupAtomically{
    "writeToSecureFile:encryptionGroupId:atomically:"};
inline constinit const Message<bool(S, Group, std::uint64_t, ErrorOut)> writeToSecureFileGroupOptions{
    "writeToSecureFile:encryptionGroupId:options:error:"};
inline constinit const Message<bool(const URL&, Group, bool)> writeToSecureURLGroupAtomically{
    "writeToSecureURL:encryptionGroupId:atomically:"};
inline constinit const Message<bool(const URL&, Group, std::uint64_t, ErrorOut)> writeToSecureURLGroupOptions{
    "writeToSecureURL:encryptionGroupId:options:error:"};
// NSData(LWSecureFile): the same with the app keys.
inline constinit const ClassMessage<Id(S)> dataWithContentsOfSecureFile{"dataWithContentsOfSecureFile:"};
inline constinit const ClassMessage<Id(S, std::uint64_t, ErrorOut)> dataWithContentsOfSecureFileOptions{
    "dataWithContentsOfSecureFile:options:error:"};
inline constinit const ClassMessage<Id(const URL&)> dataWithContentsOfSecureURL{"dataWithContentsOfSecureURL:"};
inline constinit const ClassMessage<Id(const URL&, std::uint64_t, ErrorOut)> dataWithContentsOfSecureURLOptions{
    "dataWithContentsOfSecureURL:options:error:"};
inline constinit const Message<Id(S)> initWithContentsOfSecureFile{"initWithContentsOfSecureFile:"};
inline constinit const Message<Id(S, std::uint64_t, ErrorOut)> initWithContentsOfSecureFileOptions{
    "initWithContentsOfSecureFile:options:error:"};
inline constinit const Message<Id(const URL&)> initWithContentsOfSecureURL{"initWithContentsOfSecureURL:"};
inline constinit const Message<Id(const URL&, std::uint64_t, ErrorOut)> initWithContentsOfSecureURLOptions{
    "initWithContentsOfSecureURL:options:error:"};
inline constinit const Message<bool(S, bool)> writeToSecureFileAtomically{"writeToSecureFile:atomically:"};
inline constinit const Message<bool(S, std::uint64_t, ErrorOut)> writeToSecureFileOptions{
    "writeToSecureFile:options:error:"};
inline constinit const Message<bool(const URL&, bool)> writeToSecureURLAtomically{"writeToSecureURL:atomically:"};
inline constinit const Message<bool(const URL&, std::uint64_t, ErrorOut)> writeToSecureURLOptions{
    "writeToSecureURL:options:error:"};
}  // namespace lw::msg::NSData

inline constexpr std::uint64_t kLWDataWritingAtomic = 1;
inline constexpr std::uint64_t kLWDataWritingWithoutOverwriting = 2;

// C++ shortcuts: each sends its category message to NSData or to new data
// holding the bytes. The class readers send alloc and the matching init.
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
  static bool writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId, std::uint64_t options,
                                pf::ErrorOut error = nullptr);
  static bool writeToSecureFile(pf::ByteView data, const std::string& path, const char* groupId, bool atomically);
  // A file URL writes its path; any other URL gives NO and NSCocoaErrorDomain 518.
  static bool writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, std::uint64_t options,
                               pf::ErrorOut error = nullptr);
  // Any other URL gives NO without an error.
  static bool writeToSecureURL(pf::ByteView data, const pf::URL& url, const char* groupId, bool atomically);
};
