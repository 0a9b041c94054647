#pragma once

// The store key derived from the key master's first-unlock key over an
// index: the file opens only after the client app has given that key in
// this process. One key serves every save (GCM bundle).

#include <string>

#include "keys/storage/LWAppEncryptionKeyProvider.h"

class LW_EXPORT LWAppKeymasterEncryptionKeyProvider : public LWAppEncryptionKeyProvider {
 public:
  explicit LWAppKeymasterEncryptionKeyProvider(std::string index);

  const std::string& index() const { return index_; }

  bool isReady() const override;
  bool allowsSameEncryptionKeyReuse() const override { return true; }
  void cleanup() override {}
  std::shared_ptr<LWSensitiveData> generateEncryptionKey() override { return encryptionKey(); }
  std::shared_ptr<LWSensitiveData> encryptionKey() const override;
  bool isEqual(const LWAppEncryptionKeyProvider& other) const override;
  std::size_t hash() const override;

 private:
  std::string index_;
};
