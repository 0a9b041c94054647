#pragma once

// A fresh random key for every save, kept in the keychain under a service:
// for the stores that must work without a client app. AES-256-ECB (each key
// encrypts one file only). The new key is committed only once its file is
// written, so the keychain never holds a key the file on disk is not under.

#include <string>

#include "keys/storage/LWKeychainSlotKeyProvider.h"

class LW_EXPORT LWAppKeychainEncryptionKeyProvider : public LWKeychainSlotKeyProvider {
 public:
  explicit LWAppKeychainEncryptionKeyProvider(std::string keychainService);

  bool isReady() const override { return true; }
  bool allowsSameEncryptionKeyReuse() const override { return false; }
  std::shared_ptr<LWSensitiveData> generateEncryptionKey() override;
  bool isEqual(const LWAppEncryptionKeyProvider& other) const override { return sameClassAndService(other); }
  std::size_t hash() const override;
};
