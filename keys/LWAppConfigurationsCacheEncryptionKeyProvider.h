#pragma once

// The store key derived from the first-unlock key over an index, with a
// copy in the keychain so that the file opens before the first-unlock key
// arrives (the configuration cache of a fresh process). GCM bundle. The copy
// is replaced only once the file written under the new key is in place.

#include <string>

#include "keys/LWAppEncryptionKeyProvider.h"
#include "keys/LWAppKeychainKeySlot.h"

class LW_EXPORT LWAppConfigurationsCacheEncryptionKeyProvider : public LWAppEncryptionKeyProvider {
 public:
  LWAppConfigurationsCacheEncryptionKeyProvider(std::string index, std::string keychainService);

  const std::string& keychainService() const { return slot_.service(); }
  const std::string& index() const { return index_; }

  bool isReady() const override;
  bool allowsSameEncryptionKeyReuse() const override { return true; }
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
  std::string index_;
};
