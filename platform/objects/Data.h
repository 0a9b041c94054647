#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// Writing options of the data type's write methods, with the OS's values.
enum DataWritingOptions : std::uint64_t {
  NSDataWritingAtomic = 1,
  NSDataWritingWithoutOverwriting = 2,
  NSDataWritingFileProtectionNone = 0x10000000,
  NSDataWritingFileProtectionComplete = 0x20000000,
  NSDataWritingFileProtectionCompleteUnlessOpen = 0x30000000,
  NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication = 0x40000000,
  NSDataWritingFileProtectionMask = 0xf0000000,
};

// The error out-parameter of the platform's "...error:" methods: null when the
// caller does not want the error, else filled on failure.
using ErrorOut = std::optional<Error>*;

// The runtime class "NSData": an immutable run of bytes (messages below).
//
// The bytes live behind virtual storage hooks: a C++ subclass (a buffer for
// secrets) overrides storageView() (and, for the mutable kind, the mutating
// hooks of MutableData) to keep them elsewhere.
class PF_EXPORT Data : public Object {
 public:
  Data() = default;
  explicit Data(Bytes bytes) : storage_(std::move(bytes)) {}
  ~Data() override;

  static Class* runtimeClass();

  // The bytes, through the storage hook.
  ByteView bytes() const { return storageView(); }
  std::size_t length() const { return storageView().size(); }

  // The write methods, sent through the runtime so that exchanged methods run.
  bool writeToFile(const std::string& path, std::uint64_t options, ErrorOut error = nullptr);
  bool writeToFile(const std::string& path, bool atomically);
  bool writeToURL(const URL& url, std::uint64_t options, ErrorOut error = nullptr);

  // The platform's write, without the runtime: what the OS's own method does.
  // Protection classes in the options mark the written file.
  static bool writeBytesToFile(ByteView bytes, const std::string& path, std::uint64_t options, ErrorOut error);
  // False, with NSFileWriteUnsupportedSchemeError, for a URL that is not a file URL.
  static bool checkFileURL(const URL& url, ErrorOut error);
  static bool writeBytesToURL(ByteView bytes, const URL& url, std::uint64_t options, ErrorOut error);

 protected:
  virtual ByteView storageView() const { return storage_.view(); }
  Bytes storage_;
};

// The runtime class "NSMutableData" (subclass of "NSData").
class PF_EXPORT MutableData : public Data {
 public:
  MutableData() = default;
  explicit MutableData(Bytes bytes) : Data(std::move(bytes)) {}

  static Class* runtimeClass();

  void append(ByteView more) { storageAppend(more); }
  void setLength(std::size_t length) { storageResize(length); }
  std::uint8_t* mutableBytes() { return storageMutable(); }

 protected:
  virtual void storageAppend(ByteView more) { storage_.append(more); }
  virtual void storageResize(std::size_t length) { storage_.resize(length); }
  virtual std::uint8_t* storageMutable() { return storage_.data(); }
};

}  // namespace pf

namespace pf::msg::NSData {
inline constinit const Message<std::size_t()> length{"length"};
inline constinit const Message<ByteView()> bytes{"bytes"};
inline constinit const Message<bool(const Id&)> isEqualToData{"isEqualToData:"};
// Initializers, sent to a new object from alloc: a mutable receiver is filled
// and answered, an immutable one answers a new object of its class holding a
// copy of the bytes. Kinds that keep their bytes elsewhere answer nil.
inline constinit const Message<Id(const void*, std::size_t)> initWithBytesLength{"initWithBytes:length:"};
inline constinit const Message<Id(const Id&)> initWithData{"initWithData:"};
inline constinit const Message<bool(const std::string&, bool)> writeToFileAtomically{"writeToFile:atomically:"};
inline constinit const Message<bool(const std::string&, std::uint64_t, ErrorOut)> writeToFileOptions{
    "writeToFile:options:error:"};
// File URLs only; other schemes fail with NSFileWriteUnsupportedSchemeError.
inline constinit const Message<bool(const URL&, bool)> writeToURLAtomically{"writeToURL:atomically:"};
inline constinit const Message<bool(const URL&, std::uint64_t, ErrorOut)> writeToURLOptions{
    "writeToURL:options:error:"};
// Nil when the file cannot be read.
inline constinit const ClassMessage<Id(const std::string&)> dataWithContentsOfFile{"dataWithContentsOfFile:"};
inline constinit const ClassMessage<Id(const std::string&, std::uint64_t, ErrorOut)> dataWithContentsOfFileOptions{
    "dataWithContentsOfFile:options:error:"};
}  // namespace pf::msg::NSData

namespace pf::msg::NSMutableData {
inline constinit const Message<void(std::size_t)> setLength{"setLength:"};
// appendBytes:length: with the view.
inline constinit const Message<void(ByteView)> appendBytes{"appendBytes:"};
inline constinit const Message<void(const Id&)> appendData{"appendData:"};
inline constinit const Message<std::uint8_t*()> mutableBytes{"mutableBytes"};
}  // namespace pf::msg::NSMutableData
