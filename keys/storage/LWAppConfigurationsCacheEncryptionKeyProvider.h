#pragma once

// The store key derived from the first-unlock key over an index, with a
// copy in the keychain so that the file opens before the first-unlock key
// arrives (the configuration cache of a fresh process). GCM bundle. The copy
// is replaced only once the file written under the new key is in place.

#include <string>

#include "keys/storage/LWKeychainSlotKeyProvider.h"

class LW_EXPORT LWAppConfigurationsCacheEncryptionKeyProvider : public LWKeychainSlotKeyProvider {
 public:
  LWAppConfigurationsCacheEncryptionKeyProvider(std::string index, std::string keychainService);

  const std::string& index() const { return index_; }

  bool isReady() const override;
  bool allowsSameEncryptionKeyReuse() const override { return true; }
  std::shared_ptr<LWSensitiveData> generateEncryptionKey() override;
  bool isEqual(const LWAppEncryptionKeyProvider& other) const override;
  std::size_t hash() const override;

 private:
  std::string index_;
};
