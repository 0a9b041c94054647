/*
 * Makes a fresh 32-byte random key on each request and parks it as pending in the keychain slot,
 * where the caller's later commit or discard settles its fate.
 */
#include "keys/LWAppKeychainEncryptionKeyProvider.h"

#include <functional>
#include <utility>

#include "keys/Tools/LWCryptoPrimitives.h"
#include "keys/Tools/LWCryptoTypes.h"

LWAppKeychainEncryptionKeyProvider::LWAppKeychainEncryptionKeyProvider(std::string keychainService)
    : slot_(std::move(keychainService)) {}

std::shared_ptr<LWSensitiveData> LWAppKeychainEncryptionKeyProvider::generateEncryptionKey() {
  LWSecretBuffer key = LWSecretBuffer::forOverwrite(32);
  if (qvRandBytes(key.data(), key.size()) != 1) return nullptr;
  // A key that could not be parked is not handed out, since a file written under it could not be
  // opened from the slot.
  if (!slot_.park(key.view())) return nullptr;
  return key.sensitiveData();
}

bool LWAppKeychainEncryptionKeyProvider::isEqual(const LWAppEncryptionKeyProvider& other) const {
  auto* same = dynamic_cast<const LWAppKeychainEncryptionKeyProvider*>(&other);
  // The exact type must match too, so a subclass with the same service is not equal.
  return same && typeid(*same) == typeid(*this) && same->keychainService() == keychainService();
}

std::size_t LWAppKeychainEncryptionKeyProvider::hash() const {
  return std::hash<std::string>{}(keychainService());
}
