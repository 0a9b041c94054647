/*
 * Creates, adopts and resizes the sensitive buffer behind a secret; uninitialised blocks enter
 * through the same adoption step as malloc'ed ones.
 */
#include "keys/Tools/LWCryptoTypes.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "keys/sensitive/LWSensitiveDataMemory.h"

LWSecretBuffer::LWSecretBuffer(std::size_t length) : data_(LWSensitiveMutableData::dataWithLength(length)) {}

LWSecretBuffer::LWSecretBuffer(pf::ByteView bytes)
    : data_(LWSensitiveMutableData::dataWithBytes(bytes.data(), bytes.size())) {}

LWSecretBuffer LWSecretBuffer::forOverwrite(std::size_t length) {
  if (length == 0) return LWSecretBuffer(std::size_t{0});
  return adoptMalloced(static_cast<std::uint8_t*>(LWAllocateBufferForOverwrite(length)), length);
}

LWSecretBuffer LWSecretBuffer::adoptMalloced(std::uint8_t* bytes, std::size_t length) {
  // A null pointer gives an empty handle without a buffer, whatever length says.
  if (bytes == nullptr) return LWSecretBuffer();
  try {
    return LWSecretBuffer(LWSensitiveMutableData::dataWithBytesNoCopy(bytes, length, LWFree()));
  } catch (...) {
    // Not taken over: wipe and free it here.
    OPENSSL_cleanse(bytes, length);
    std::free(bytes);
    throw;
  }
}

void LWSecretBuffer::resize(std::size_t length) {
  // Without a buffer there is nothing to grow: a non-zero length creates a zeroed one, and
  // resize(0) leaves the handle null.
  if (!data_) {
    if (length != 0) data_ = LWSensitiveMutableData::dataWithLength(length);
    return;
  }
  data_->setLength(length);
}
