/*
 * Makes a random 32-byte key for each save and parks it in the keychain slot, where it waits for
 * the store to commit or discard it.
 */
#include "keys/storage/LWAppKeychainEncryptionKeyProvider.h"

#include <functional>
#include <utility>

#include "keys/Tools/LWCryptoPrimitives.h"
#include "keys/Tools/LWCryptoTypes.h"

LWAppKeychainEncryptionKeyProvider::LWAppKeychainEncryptionKeyProvider(std::string keychainService)
    : LWKeychainSlotKeyProvider(std::move(keychainService)) {}

std::shared_ptr<LWSensitiveData> LWAppKeychainEncryptionKeyProvider::generateEncryptionKey() {
  LWSecretBuffer key = LWSecretBuffer::forOverwrite(32);
  if (qvRandBytes(key.data(), key.size()) != 1) return nullptr;
  // A key that could not be parked is not returned, or a file could be written under a key kept
  // nowhere.
  if (!slot_.park(key.view())) return nullptr;
  return key.sensitiveData();
}

std::size_t LWAppKeychainEncryptionKeyProvider::hash() const { return std::hash<std::string>{}(keychainService()); }
