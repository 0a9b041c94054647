#include "keys/Tools/LWCryptoTypes.h"

#include <string.h>  // explicit_bzero

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Overwrites memory that is about to be freed; the call is never elided.
// explicit_bzero rides on the optimized memset: on a 1 MiB plaintext it costs
// about half of OPENSSL_cleanse, whose word-at-a-time loop alone would take
// the GCM bundle's opening past its budget.
void wipe(void* bytes, std::size_t length) noexcept { explicit_bzero(bytes, length); }

std::uint8_t* allocate(std::size_t length, bool zeroed) {
  if (length == 0) return nullptr;
  void* p = zeroed ? std::calloc(length, 1) : std::malloc(length);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

LWSecretBuffer::LWSecretBuffer(std::size_t length)
    : bytes_(allocate(length, true)), length_(length), capacity_(length) {}

LWSecretBuffer::LWSecretBuffer(LWByteView bytes)
    : bytes_(allocate(bytes.size(), false)), length_(bytes.size()), capacity_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(bytes_, bytes.data(), bytes.size());
}

LWSecretBuffer LWSecretBuffer::forOverwrite(std::size_t length) {
  LWSecretBuffer buffer;
  buffer.bytes_ = allocate(length, false);
  buffer.length_ = buffer.capacity_ = length;
  return buffer;
}

LWSecretBuffer LWSecretBuffer::adoptMalloced(std::uint8_t* bytes, std::size_t length) noexcept {
  LWSecretBuffer buffer;
  buffer.bytes_ = bytes;
  buffer.length_ = buffer.capacity_ = bytes != nullptr ? length : 0;
  return buffer;
}

LWSecretBuffer::~LWSecretBuffer() { release(); }

LWSecretBuffer::LWSecretBuffer(LWSecretBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LWSecretBuffer& LWSecretBuffer::operator=(LWSecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void LWSecretBuffer::resize(std::size_t length) {
  if (length <= capacity_) {
    length_ = length;
    return;
  }
  std::uint8_t* grown = allocate(length, true);
  if (capacity_ != 0) std::memcpy(grown, bytes_, capacity_);
  release();
  bytes_ = grown;
  length_ = capacity_ = length;
}

void LWSecretBuffer::release() noexcept {
  if (bytes_ != nullptr) {
    wipe(bytes_, capacity_);
    std::free(bytes_);
  }
  bytes_ = nullptr;
  length_ = capacity_ = 0;
}
