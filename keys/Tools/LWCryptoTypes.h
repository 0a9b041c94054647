#pragma once

// Byte types of the crypto layer.
//
// pf::Bytes is ordinary data; pf::ByteView is a read-only view of any bytes;
// LWSecretBytes holds keys, derived keys and decrypted plaintext in a
// sensitive buffer (keys/sensitive/LWSensitiveData.h), which wipes its memory when it
// is released or moved to a larger block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/foundation/Bytes.h"


// std::allocator, except that an element made without a value (the n of
// vector(n) and resize(n)) is left uninitialised instead of being zeroed.
template <class T>
struct LWUninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = LWUninitializedAllocator<U>;
  };
  LWUninitializedAllocator() noexcept = default;
  template <class U>
  LWUninitializedAllocator(const LWUninitializedAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A GCM bundle as sealing makes it. The generator and the cipher write every
// byte of it, so its buffer is not zero-filled first: at a megabyte that pass
// would cost close to a tenth of the encryption. Ordinary data otherwise.
using LWSealedBytes = std::vector<std::uint8_t, LWUninitializedAllocator<std::uint8_t>>;

// An owning handle on one LWSensitiveMutableData: the bytes live in a
// sensitive buffer, which cleanses every allocated byte before freeing it
// (on release and when it moves to a larger block). Move-only: a secret is
// never duplicated by accident. sensitiveData() hands the buffer itself to
// code that takes the platform's data objects.
class LW_EXPORT LWSecretBuffer {
 public:
  LWSecretBuffer() noexcept = default;
  // `length` zero bytes.
  explicit LWSecretBuffer(std::size_t length);
  // A copy of `bytes`.
  explicit LWSecretBuffer(pf::ByteView bytes);
  // Takes the sensitive buffer itself (null: empty).
  explicit LWSecretBuffer(std::shared_ptr<LWSensitiveMutableData> data) noexcept : data_(std::move(data)) {}

  LWSecretBuffer(LWSecretBuffer&& other) noexcept = default;
  LWSecretBuffer& operator=(LWSecretBuffer&& other) noexcept = default;
  LWSecretBuffer(const LWSecretBuffer&) = delete;
  LWSecretBuffer& operator=(const LWSecretBuffer&) = delete;

  // `length` bytes for a caller that overwrites all of them at once (a
  // cipher or generator output). They are not zero-filled first: nobody
  // reads them before they are written, and they are cleansed on release
  // all the same. The buffer's capacity is exactly `length`.
  static LWSecretBuffer forOverwrite(std::size_t length);
  // Takes over `length` bytes allocated with malloc; they are cleansed and
  // released with free.
  static LWSecretBuffer adoptMalloced(std::uint8_t* bytes, std::size_t length);

  std::uint8_t* data() noexcept { return data_ ? data_->mutableBytes() : nullptr; }
  const std::uint8_t* data() const noexcept { return data_ ? data_->data() : nullptr; }
  std::size_t size() const noexcept { return data_ ? data_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  pf::ByteView view() const noexcept { return {data(), size()}; }
  operator pf::ByteView() const noexcept { return view(); }

  // Shrinking only changes the length; growing zero-fills the new bytes (and
  // moves the content to a larger block when needed, cleansing the old one).
  void resize(std::size_t length);

  // The sensitive buffer (null when empty and never allocated).
  const std::shared_ptr<LWSensitiveMutableData>& sensitiveData() const noexcept { return data_; }

 private:
  std::shared_ptr<LWSensitiveMutableData> data_;
};

// The type in which every secret result of the crypto layer is handed out.
using LWSecretBytes = LWSecretBuffer;
