#pragma once

// One property list kept encrypted in one file, with no header: a GCM
// bundle or AES-256-ECB of its binary form, as the key provider decides.
// The store knows no key and takes no lock; its owners serialize saves and
// loads. Every write is atomic through the platform's door, so a crash
// leaves the old file or the new one, never a cut one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "keys/storage/LWAppEncryptionKeyProvider.h"
#include "platform/foundation/Plist.h"

class LW_EXPORT LWAppLocalStorage {
 public:
  LWAppLocalStorage(std::string filepath, std::shared_ptr<LWAppEncryptionKeyProvider> encryptionKeyProvider);
  // The two usual kinds: keyed from the first-unlock key under INDEX, or by
  // a key kept in the keychain under SERVICE. No path stores nothing.
  static std::shared_ptr<LWAppLocalStorage> keyedByFirstUnlockKey(const std::optional<std::string>& filepath,
                                                                  const std::string& index);
  static std::shared_ptr<LWAppLocalStorage> keyedByKeychain(const std::optional<std::string>& filepath,
                                                            const std::string& service);

  const std::string& filepath() const { return filepath_; }
  const std::shared_ptr<LWAppEncryptionKeyProvider>& encryptionKeyProvider() const { return provider_; }

  bool canSave() const;
  // Whether the file was written.
  bool storeDictionary(const pf::Plist& object);
  // The stored object, or nothing (no file, no key, wrong key, damage).
  std::optional<pf::Plist> storedDictionary();
  // The provider's cleanup, then the file goes (a missing file is fine).
  void cleanup();

  bool isEqual(const LWAppLocalStorage& other) const;
  std::size_t hash() const;

 private:
  std::optional<pf::Bytes> readCiphertext() const;
  std::optional<pf::Plist> decrypt(pf::ByteView ciphertext, const std::shared_ptr<LWSensitiveData>& key,
                                   bool logFailures) const;
  // A pending key left by an interrupted save is committed when the file
  // opens under it, else dropped.
  void settlePendingKey();

  std::string filepath_;
  std::shared_ptr<LWAppEncryptionKeyProvider> provider_;
};
