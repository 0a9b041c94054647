#pragma once

// A fresh random key for every save, kept in the keychain under a service:
// for the stores that must work without a client app. AES-256-ECB (each key
// encrypts one file only). The new key is committed only once its file is
// written, so the keychain never holds a key the file on disk is not under.

#include <string>

#include "keys/LWAppEncryptionKeyProvider.h"
#include "keys/LWAppKeychainKeySlot.h"

class LW_EXPORT LWAppKeychainEncryptionKeyProvider : public LWAppEncryptionKeyProvider {
 public:
  explicit LWAppKeychainEncryptionKeyProvider(std::string keychainService);

  const std::string& keychainService() const { return slot_.service(); }

  bool isReady() const override { return true; }
  bool allowsSameEncryptionKeyReuse() const override { return false; }
  void cleanup() override { slot_.remove(); }
  std::shared_ptr<LWSensitiveData> generateEncryptionKey() override;
  std::shared_ptr<LWSensitiveData> encryptionKey() const override { return slot_.key(); }
  std::shared_ptr<LWSensitiveData> pendingEncryptionKey() const override { return slot_.pendingKey(); }
  void commitPendingEncryptionKey() override { slot_.commit(); }
  void discardPendingEncryptionKey() override { slot_.discard(); }
  bool isEqual(const LWAppEncryptionKeyProvider& other) const override;
  std::size_t hash() const override;

 private:
  LWKeychainKeySlot slot_;
};
