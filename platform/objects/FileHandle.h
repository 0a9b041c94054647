#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Status.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

class Class;

// Raised by the file handle's older calls when the host refuses them.
inline constexpr const char* NSFileHandleOperationException = "NSFileHandleOperationException";
// The exception's user info holds the host's errno under this key.
inline constexpr const char* kFileHandleErrnoKey = "NSFileHandleOperationExceptionErrno";

// The runtime class "NSFileHandle": one open descriptor with a file position.
//
// A subclassable class: every method is a message, and the class's own flows
// go through messages too. The factories send "alloc" to the receiving class
// and "initWithFileDescriptor:closeOnDealloc:" to the new object, so a
// subclass's factories make its own instances; the error-returning calls send
// the older call of the same job ("writeData:error:" sends "writeData:") and
// turn its NSFileHandleOperationException into the error, so an override of
// the older call serves both. "readDataToEndOfFile" and "availableData" send
// "readDataOfLength:".
//
// Paths are opened through the door and, while an app runs, only inside its
// sandbox; a handle for writing or updating refuses an immutable file. The
// handle keeps its own position and reads and writes at it (positioned
// calls), so several handles on one file never move each other.
class PF_EXPORT FileHandle : public Object {
 public:
  FileHandle() = default;
  ~FileHandle() override;  // closes the descriptor when the handle owns it

  static Class* runtimeClass();

  // The native primitives the runtime methods are made of; subclasses with
  // other storage override the messages instead.
  int descriptor() const;
  Status adopt(int fd, bool closeOnDealloc);
  Result<Bytes> read(std::uint64_t limit);
  Status write(ByteView bytes);
  Result<std::uint64_t> seekToEnd();
  Status seek(std::uint64_t offset);
  std::uint64_t offset() const;
  Status truncate(std::uint64_t size);
  Status synchronize();
  Status close();
  // The path the handle was opened at (empty for an adopted descriptor).
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }

 private:
  Status checkOpen() const PF_REQUIRES(mutex_);
  mutable Mutex mutex_;
  int fd_ PF_GUARDED_BY(mutex_) = -1;
  bool closeOnDealloc_ PF_GUARDED_BY(mutex_) = false;
  bool closed_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t offset_ PF_GUARDED_BY(mutex_) = 0;
  std::string path_;  // set before the handle is shared
};

}  // namespace pf

namespace pf::msg::NSFileHandle {
// Factories: nil when the file cannot be opened (the writing and updating
// ones do not create it).
inline constinit const ClassMessage<Id(const std::string&)> fileHandleForReadingAtPath{"fileHandleForReadingAtPath:"};
inline constinit const ClassMessage<Id(const std::string&)> fileHandleForWritingAtPath{"fileHandleForWritingAtPath:"};
inline constinit const ClassMessage<Id(const std::string&)> fileHandleForUpdatingAtPath{"fileHandleForUpdatingAtPath:"};
inline constinit const ClassMessage<Id(const URL&, ErrorOut)> fileHandleForReadingFromURL{
    "fileHandleForReadingFromURL:error:"};
inline constinit const ClassMessage<Id(const URL&, ErrorOut)> fileHandleForWritingToURL{
    "fileHandleForWritingToURL:error:"};
inline constinit const ClassMessage<Id(const URL&, ErrorOut)> fileHandleForUpdatingURL{
    "fileHandleForUpdatingURL:error:"};
inline constinit const Message<Id(int, bool)> initWithFileDescriptorCloseOnDealloc{
    "initWithFileDescriptor:closeOnDealloc:"};
// Does not close the descriptor when the handle goes.
inline constinit const Message<Id(int)> initWithFileDescriptor{"initWithFileDescriptor:"};
inline constinit const Message<int()> fileDescriptor{"fileDescriptor"};

// The older calls: they raise NSFileHandleOperationException on failure.
inline constinit const Message<Id(UInteger)> readDataOfLength{"readDataOfLength:"};
inline constinit const Message<Id()> readDataToEndOfFile{"readDataToEndOfFile"};
inline constinit const Message<Id()> availableData{"availableData"};
inline constinit const Message<void(const Id&)> writeData{"writeData:"};
inline constinit const Message<std::uint64_t()> offsetInFile{"offsetInFile"};
inline constinit const Message<std::uint64_t()> seekToEndOfFile{"seekToEndOfFile"};
inline constinit const Message<void(std::uint64_t)> seekToFileOffset{"seekToFileOffset:"};
// Also puts the position at the offset.
inline constinit const Message<void(std::uint64_t)> truncateFileAtOffset{"truncateFileAtOffset:"};
inline constinit const Message<void()> synchronizeFile{"synchronizeFile"};
inline constinit const Message<void()> closeFile{"closeFile"};

// The newer calls: NO or nil with the error instead of an exception.
inline constinit const Message<Id(UInteger, ErrorOut)> readDataUpToLength{"readDataUpToLength:error:"};
inline constinit const Message<Id(ErrorOut)> readDataToEndOfFileAndReturnError{"readDataToEndOfFileAndReturnError:"};
inline constinit const Message<bool(const Id&, ErrorOut)> writeDataError{"writeData:error:"};
inline constinit const Message<bool(std::uint64_t*, ErrorOut)> getOffset{"getOffset:error:"};
inline constinit const Message<bool(std::uint64_t*, ErrorOut)> seekToEndReturningOffset{
    "seekToEndReturningOffset:error:"};
inline constinit const Message<bool(std::uint64_t, ErrorOut)> seekToOffset{"seekToOffset:error:"};
inline constinit const Message<bool(std::uint64_t, ErrorOut)> truncateAtOffset{"truncateAtOffset:error:"};
inline constinit const Message<bool(ErrorOut)> synchronizeAndReturnError{"synchronizeAndReturnError:"};
inline constinit const Message<bool(ErrorOut)> closeAndReturnError{"closeAndReturnError:"};
}  // namespace pf::msg::NSFileHandle
