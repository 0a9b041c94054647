#pragma once

// The key source of an LWAppLocalStorage: asked for a key before every save
// and every load, it also decides the cipher (GCM bundle when one key serves
// many saves, AES-256-ECB under a fresh key per save otherwise).
//
// A provider that keeps its key outside the file (the keychain) replaces it
// in two steps so that no crash between the key and the file loses the
// file: generateEncryptionKey() parks the new key as pending, the store
// writes the file, then commits the pending key; a store that finds a
// pending key settles it first by trying it on the file.

#include <cstddef>
#include <memory>

#include "base/LWExport.h"
#include "keys/sensitive/LWSensitiveData.h"

class LW_EXPORT LWAppEncryptionKeyProvider {
 public:
  virtual ~LWAppEncryptionKeyProvider() = default;

  // A key can be made now; the store refuses to save otherwise.
  virtual bool isReady() const = 0;
  virtual bool allowsSameEncryptionKeyReuse() const = 0;
  // Forgets whatever the provider keeps outside the file.
  virtual void cleanup() = 0;
  // The key for the next save (32 bytes), or null.
  virtual std::shared_ptr<LWSensitiveData> generateEncryptionKey() = 0;
  // The key for a load, or null.
  virtual std::shared_ptr<LWSensitiveData> encryptionKey() const = 0;

  // The key of a save that has not been committed yet, or null.
  virtual std::shared_ptr<LWSensitiveData> pendingEncryptionKey() const { return nullptr; }
  // The file is now under the pending key: it becomes the key.
  virtual void commitPendingEncryptionKey() {}
  // The file is not under the pending key: forget it.
  virtual void discardPendingEncryptionKey() {}

  // Same class and same identifying strings.
  virtual bool isEqual(const LWAppEncryptionKeyProvider& other) const = 0;
  virtual std::size_t hash() const = 0;
};
