#pragma once

// Byte buffers for secrets: keys, derived keys, private keys, shared secrets
// and decrypted plaintext.
//
// LWSensitiveData (runtime class below "NSData") and its mutable subclass
// LWSensitiveMutableData are ordinary data objects to their users, with
// three differences:
//  1. a buffer always owns its memory: it refuses memory it may not free;
//  2. on release every allocated byte is cleansed before the memory is freed,
//     and growing a mutable buffer cleanses the old memory before freeing it;
//  3. the data class's file methods and its copy-from-ordinary-data
//     constructors are refused (unrecognized selector), so a secret is never
//     written to or read from a file, or made from ordinary data, by accident.
//
// Their runtime messages are declared in LWSensitiveDataMessages.h.
//
// Misuse raises pf::Exception: unowned memory (freeWhenDone NO, a null
// deallocator) NSInternalInconsistencyException, a null pointer with a
// non-zero length NSInvalidArgumentException, a range beyond the content
// NSRangeException, a failed allocation NSMallocException.
// LWSensitiveDataDebug.h has the debugging checks on buffers that live long.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveDataMemory.h"
#include "platform/foundation/Bytes.h"
#include "platform/objects/Data.h"

class LWSensitiveMutableData;

// A range of bytes (the platform's range notation is "{location, length}").
struct LW_EXPORT LWRange {
  std::size_t location = 0;
  std::size_t length = 0;
};

class LW_EXPORT LWSensitiveData : public pf::Data {
 public:
  LWSensitiveData() = default;
  // Cleanses the whole buffer, then hands it to the deallocator.
  ~LWSensitiveData() override;

  static pf::Class* runtimeClass();

  // alloc + the initializer of the same name, through the runtime.
  static std::shared_ptr<LWSensitiveData> makeEmpty();  // data
  static std::shared_ptr<LWSensitiveData> dataWithBytes(const void* bytes, std::size_t length);
  static std::shared_ptr<LWSensitiveData> dataWithBytes(pf::ByteView bytes) {
    return dataWithBytes(bytes.data(), bytes.size());
  }
  // Takes over memory from the C allocator (freeWhenDone NO is refused).
  static std::shared_ptr<LWSensitiveData> dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                              bool freeWhenDone = true);
  // Takes over memory that DEALLOCATOR frees (the designated initializer).
  static std::shared_ptr<LWSensitiveData> dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                              const LWDeallocator& deallocator);

  const std::uint8_t* data() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  pf::ByteView view() const noexcept { return pf::ByteView(bytes_, length_); }
  operator pf::ByteView() const noexcept { return view(); }
  // Bytes allocated (all of them are cleansed on release).
  std::size_t bufferSize() const noexcept { return bufferSize_; }

  // "copy": the buffer itself when immutable, a new immutable buffer with the
  // same bytes when mutable.
  std::shared_ptr<LWSensitiveData> copy() const;
  // "mutableCopy": a new mutable buffer with the same bytes.
  std::shared_ptr<LWSensitiveMutableData> mutableCopy() const;
  // "subdataWithRange:": a new buffer with a copy of the range.
  std::shared_ptr<LWSensitiveData> subdataWithRange(LWRange range) const;

 protected:
  pf::ByteView storageView() const override { return view(); }

  // Installs a buffer (after releasing any previous one).
  void adopt(void* bytes, std::size_t length, std::size_t bufferSize, LWDeallocator deallocator);
  // Cleanses and deallocates the buffer; leaves the object empty.
  void releaseBuffer() noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::size_t bufferSize_ = 0;
  std::size_t length_ = 0;
  LWDeallocator deallocator_;

 private:
  friend struct LWSensitiveDataMethods;
};

class LW_EXPORT LWSensitiveMutableData : public LWSensitiveData {
 public:
  static pf::Class* runtimeClass();

  static std::shared_ptr<LWSensitiveMutableData> makeEmpty();  // data: an empty buffer of 32 bytes
  static std::shared_ptr<LWSensitiveMutableData> dataWithBytes(const void* bytes, std::size_t length);
  static std::shared_ptr<LWSensitiveMutableData> dataWithBytes(pf::ByteView bytes) {
    return dataWithBytes(bytes.data(), bytes.size());
  }
  static std::shared_ptr<LWSensitiveMutableData> dataWithBytesNoCopy(void* bytes, std::size_t length,
                                                                     const LWDeallocator& deallocator);
  // An empty buffer with the capacity rule's room for CAPACITY bytes.
  static std::shared_ptr<LWSensitiveMutableData> dataWithCapacity(std::size_t capacity);
  // LENGTH zero bytes.
  static std::shared_ptr<LWSensitiveMutableData> dataWithLength(std::size_t length);

  using LWSensitiveData::data;
  std::uint8_t* data() noexcept { return bytes_; }
  std::uint8_t* mutableBytes() noexcept { return bytes_; }
  std::size_t capacity() const noexcept { return bufferSize_; }

  // Within the capacity only the length changes (bytes that come back into
  // the content are zeroed); beyond it the content moves to a buffer of the
  // capacity rule's size and the old one is cleansed and freed. New bytes
  // are zero either way.
  void setLength(std::size_t length);
  void append(pf::ByteView more);

 private:
  friend struct LWSensitiveMutableDataMethods;
};
