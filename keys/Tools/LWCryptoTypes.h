#pragma once

// Byte types of the crypto layer.
//
// LWBytes is ordinary data; LWByteView is a read-only view of any bytes;
// LWSecretBytes holds keys, derived keys and decrypted plaintext and wipes
// its memory when it is released or moved to a larger block.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using LWBytes = std::vector<std::uint8_t>;
using LWByteView = std::span<const std::uint8_t>;

// An owning byte buffer that cleanses every allocated byte before freeing it.
// Move-only: a secret is never duplicated by accident.
class LWSecretBuffer {
 public:
  LWSecretBuffer() noexcept = default;
  // `length` zero bytes.
  explicit LWSecretBuffer(std::size_t length);
  // A copy of `bytes`.
  explicit LWSecretBuffer(LWByteView bytes);
  ~LWSecretBuffer();

  LWSecretBuffer(LWSecretBuffer&& other) noexcept;
  LWSecretBuffer& operator=(LWSecretBuffer&& other) noexcept;
  LWSecretBuffer(const LWSecretBuffer&) = delete;
  LWSecretBuffer& operator=(const LWSecretBuffer&) = delete;

  // `length` bytes of unspecified content, for a caller that overwrites all
  // of them at once (a cipher output).
  static LWSecretBuffer forOverwrite(std::size_t length);
  // Takes over `length` bytes allocated with malloc; they are cleansed and
  // released with free.
  static LWSecretBuffer adoptMalloced(std::uint8_t* bytes, std::size_t length) noexcept;

  std::uint8_t* data() noexcept { return bytes_; }
  const std::uint8_t* data() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  LWByteView view() const noexcept { return {bytes_, length_}; }
  operator LWByteView() const noexcept { return view(); }

  // Shrinking only changes the length; growing moves the content to a new
  // block (new bytes are zero) and cleanses the old one.
  void resize(std::size_t length);

 private:
  void release() noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// The type in which every secret result of the crypto layer is handed out.
using LWSecretBytes = LWSecretBuffer;
