#pragma once

// LWFileHandle: a file handle over one secure-file descriptor, a runtime
// subclass of NSFileHandle ("LWFileHandle"). Every method is a message; the
// factories open with the app keys or, in the LWSharedSecureFile forms, an
// encryption group's keys (an empty group id means the app keys), never
// creating the file. A failed open answers nil with the error mapping.
//
// Errors of the calling code raise NSFileHandleOperationException: reading
// a handle made for writing or writing one made for reading ("Bad File
// Descriptor"), a seek or truncation the file refuses ("Invalid argument").
// A handle released without closeFile leaves its descriptor open.

#include <cstdint>
#include <string>

#include "base/LWExport.h"
#include "platform/objects/FileHandle.h"

class LW_EXPORT LWFileHandle : public pf::FileHandle {
 public:
  enum Type : std::int32_t { None = 0, Reading = 1, Updating = 2, Writing = 3 };

  static pf::Class* runtimeClass();

  std::int32_t fd = -1;
  std::int32_t type = None;
};

namespace lw::msg::LWFileHandle {
using pf::ErrorOut;
using pf::Id;
using S = const std::string&;
inline constinit const pf::ClassMessage<Id(S, int, ErrorOut)> openAtPathWithFlags{"openAtPath:withFlags:error:"};
inline constinit const pf::ClassMessage<Id(S, S, int, ErrorOut)> openAtPathWithEncryptionGroupId{
    "openAtPath:withEncryptionGroupId:withFlags:error:"};
inline constinit const pf::ClassMessage<Id(S, ErrorOut)> fileHandleForReadingAtPathError{
    "fileHandleForReadingAtPath:error:"};
inline constinit const pf::ClassMessage<Id(S, ErrorOut)> fileHandleForUpdatingAtPathError{
    "fileHandleForUpdatingAtPath:error:"};
inline constinit const pf::ClassMessage<Id(S, ErrorOut)> fileHandleForWritingAtPathError{
    "fileHandleForWritingAtPath:error:"};
inline constinit const pf::ClassMessage<Id(S, S)> fileHandleForReadingAtPathWithGroup{
    "fileHandleForReadingAtPath:withEncryptionGroupId:"};
inline constinit const pf::ClassMessage<Id(S, S)> fileHandleForUpdatingAtPathWithGroup{
    "fileHandleForUpdatingAtPath:withEncryptionGroupId:"};
inline constinit const pf::ClassMessage<Id(S, S)> fileHandleForWritingAtPathWithGroup{
    "fileHandleForWritingAtPath:withEncryptionGroupId:"};
inline constinit const pf::ClassMessage<Id(S, S, ErrorOut)> fileHandleForReadingAtPathWithGroupError{
    "fileHandleForReadingAtPath:withEncryptionGroupId:error:"};
inline constinit const pf::ClassMessage<Id(S, S, ErrorOut)> fileHandleForUpdatingAtPathWithGroupError{
    "fileHandleForUpdatingAtPath:withEncryptionGroupId:error:"};
inline constinit const pf::ClassMessage<Id(S, S, ErrorOut)> fileHandleForWritingAtPathWithGroupError{
    "fileHandleForWritingAtPath:withEncryptionGroupId:error:"};
inline constinit const pf::ClassMessage<Id(const pf::URL&, S, ErrorOut)> fileHandleForReadingFromURLWithGroup{
    "fileHandleForReadingFromURL:withEncryptionGroupId:error:"};
inline constinit const pf::ClassMessage<Id(const pf::URL&, S, ErrorOut)> fileHandleForUpdatingURLWithGroup{
    "fileHandleForUpdatingURL:withEncryptionGroupId:error:"};
inline constinit const pf::ClassMessage<Id(const pf::URL&, S, ErrorOut)> fileHandleForWritingToURLWithGroup{
    "fileHandleForWritingToURL:withEncryptionGroupId:error:"};

inline constinit const pf::Message<std::uint64_t()> bytesRemaining{"bytesRemaining"};
inline constinit const pf::Message<Id(ErrorOut)> availableDataWithError{"availableDataWithError:"};
inline constinit const pf::Message<Id(ErrorOut)> readDataToEndOfFileWithError{"readDataToEndOfFileWithError:"};
inline constinit const pf::Message<Id(pf::UInteger, ErrorOut)> readDataOfLengthError{"readDataOfLength:error:"};
inline constinit const pf::Message<int()> fd{"fd"};
inline constinit const pf::Message<void(int)> setFd{"setFd:"};
}  // namespace lw::msg::LWFileHandle
