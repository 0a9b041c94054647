#pragma once

// Bytes that hold a secret outside the SDK's sensitive buffers: keychain
// items on their way to and from the store, the plaintext and key material of
// the Secure Enclave's sealing. Move-only, so a secret is never copied by
// accident (`assign` and the ByteView constructor copy on purpose).
//
// Every byte of its memory is cleansed before the memory goes back to the
// allocator or is handed on: on destruction, when assigned over, when a
// shrink drops bytes and when a growth moves them to a larger block. A
// moved-from object owns nothing. The allocation always comes first, so an
// allocation that throws leaves the object as it was, still to be cleansed.
//
// The wipe is explicit_bzero, which the compiler may not remove as a dead
// store the way it may remove a memset before a free.

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "platform/foundation/Bytes.h"

namespace pf {

// Overwrites `count` bytes at `bytes` with zeros; never optimized away.
inline void cleanseBytes(void* bytes, std::size_t count) noexcept {
  if (count != 0) ::explicit_bzero(bytes, count);
}

template <class Allocator = std::allocator<std::uint8_t>>
class BasicSecretBytes {
  using Traits = std::allocator_traits<Allocator>;
  // Moves hand memory from one object to another without copying it.
  static_assert(Traits::is_always_equal::value, "SecretBytes needs an allocator whose instances are interchangeable");

 public:
  BasicSecretBytes() noexcept = default;
  // `count` zero bytes.
  explicit BasicSecretBytes(std::size_t count) { resize(count); }
  // A copy of `bytes`.
  explicit BasicSecretBytes(ByteView bytes) { assign(bytes); }
  BasicSecretBytes(std::initializer_list<std::uint8_t> bytes) { assign(ByteView(bytes.begin(), bytes.size())); }

  BasicSecretBytes(BasicSecretBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  BasicSecretBytes& operator=(BasicSecretBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  BasicSecretBytes(const BasicSecretBytes&) = delete;
  BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;
  ~BasicSecretBytes() { release(); }

  // Takes the bytes of an ordinary buffer that a library handed over (a
  // writer's output), cleansing that buffer's memory.
  static BasicSecretBytes takeOver(Bytes&& bytes) {
    BasicSecretBytes taken(bytes.view());
    cleanseBytes(bytes.data(), bytes.size());
    bytes.clear();
    return taken;
  }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* begin() noexcept { return data_; }
  std::uint8_t* end() noexcept { return data_ + size_; }
  const std::uint8_t* begin() const noexcept { return data_; }
  const std::uint8_t* end() const noexcept { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }

  ByteView view() const noexcept { return ByteView(data_, size_); }
  operator ByteView() const noexcept { return view(); }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  // Replaces the contents with a copy of `bytes` (which may lie inside them).
  void assign(ByteView bytes) {
    if (bytes.size() > capacity_) {
      BasicSecretBytes fresh;
      fresh.reallocate(bytes.size());
      std::memcpy(fresh.data_, bytes.data(), bytes.size());
      fresh.size_ = bytes.size();
      *this = std::move(fresh);
      return;
    }
    // Here bytes fit the capacity, so data_ is set whenever bytes is not
    // empty; the test says so to GCC 12, whose -O3 nonnull check cannot see it.
    if (!bytes.empty() && data_ != nullptr) std::memmove(data_, bytes.data(), bytes.size());
    dropFrom(bytes.size());
  }

  // Shrinking cleanses the dropped bytes; growing adds zero bytes.
  void resize(std::size_t count) {
    if (count <= size_) return dropFrom(count);
    if (count > capacity_) reallocate(count);
    std::memset(data_ + size_, 0, count - size_);
    size_ = count;
  }

  void reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
  }

  // Appends `bytes` (which may lie inside this object).
  void append(ByteView bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > capacity_ - size_) {
      // Copies before the old block goes: `bytes` may point into it.
      BasicSecretBytes grown;
      grown.reallocate(std::max(size_ + bytes.size(), 2 * capacity_));
      if (size_ != 0) std::memcpy(grown.data_, data_, size_);
      std::memcpy(grown.data_ + size_, bytes.data(), bytes.size());
      grown.size_ = size_ + bytes.size();
      *this = std::move(grown);
      return;
    }
    std::memmove(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void push_back(std::uint8_t byte) { append(ByteView(&byte, 1)); }

  // Cleanses the bytes; the memory stays for reuse.
  void clear() noexcept { dropFrom(0); }

  friend bool operator==(const BasicSecretBytes& a, const BasicSecretBytes& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const BasicSecretBytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const BasicSecretBytes& a, ByteView b) noexcept { return a.view() == b; }

 private:
  void dropFrom(std::size_t count) noexcept {
    if (count < size_) cleanseBytes(data_ + count, size_ - count);
    size_ = std::min(size_, count);
  }

  // Moves the contents into a block of `capacity` bytes; the old block is
  // cleansed and freed only after the new one was allocated.
  void reallocate(std::size_t capacity) {
    std::uint8_t* fresh = Traits::allocate(allocator_, capacity);
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    std::uint8_t* old = std::exchange(data_, fresh);
    const std::size_t oldCapacity = std::exchange(capacity_, capacity);
    cleanseAndFree(old, oldCapacity);
  }

  void release() noexcept {
    cleanseAndFree(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // The whole block, the bytes past the size included: one rule that holds
  // whatever a shrink, a growth or the allocator left there.
  void cleanseAndFree(std::uint8_t* block, std::size_t capacity) noexcept {
    if (!block) return;
    cleanseBytes(block, capacity);
    Traits::deallocate(allocator_, block, capacity);
  }

  [[no_unique_address]] Allocator allocator_{};
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using SecretBytes = BasicSecretBytes<>;

}  // namespace pf
