/*
 * Saves a property list by encrypting its binary form under a key from the provider and replacing
 * the file, and does the reverse on load. The provider picks the cipher and may hold a second,
 * pending key during a save. The new key is generated first, the file is written next and the
 * commit comes last, so an interruption can leave a pending key without telling which key the file
 * is under. The next load or save settles that by trying the pending key on the file.
 */
#include "keys/storage/LWAppLocalStorage.h"

#include <functional>
#include <string>
#include <utility>

#include "base/LWLog.h"
#include "keys/storage/LWAppKeychainEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeymasterEncryptionKeyProvider.h"
#include "keys/Tools/LWDataCrypto.h"
#include "platform/host/Env.h"

LWAppLocalStorage::LWAppLocalStorage(std::string filepath,
                                     std::shared_ptr<LWAppEncryptionKeyProvider> encryptionKeyProvider)
    : filepath_(std::move(filepath)), provider_(std::move(encryptionKeyProvider)) {}

bool LWAppLocalStorage::canSave() const { return provider_ && provider_->isReady(); }

bool LWAppLocalStorage::storeDictionary(const pf::Plist& object) {
  if (!canSave()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not serialize - encryptionKeyProvider not ready");
    return false;
  }
  std::string error;
  // Serializing comes before any key work, so an object that cannot be written leaves the
  // provider's keys untouched.
  std::optional<pf::Bytes> cleartext = object.write(pf::PlistFormat::Binary, &error);
  if (!cleartext) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not serialize - cannot create cleartext data, error: %@", error);
    return false;
  }
  // A leftover pending key may be the one that opens the file now on disk, so it is settled before
  // a new key is generated.
  settlePendingKey();
  std::shared_ptr<LWSensitiveData> key = provider_->generateEncryptionKey();
  std::optional<pf::Bytes> ciphertext;
  // A null key falls through with no ciphertext, and so shares the overwrite and the discard below
  // with a failed encryption.
  if (key) {
    if (provider_->allowsSameEncryptionKeyReuse()) {
      if (auto sealed = lw_aes256gcmEncryptBundleWithKey(*cleartext, key->view()))
        ciphertext = pf::Bytes(sealed->data(), sealed->size());
    } else {
      ciphertext = lw_aesEncryptWithKey(*cleartext, key->view());
    }
  }
  std::fill(cleartext->data(), cleartext->data() + cleartext->size(), std::uint8_t{0});
  if (!ciphertext) {
    provider_->discardPendingEncryptionKey();
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not serialize - cannot create cyphertext");
    return false;
  }
  if (!pf::Env::current().writeFileAtomically(filepath_, *ciphertext).ok()) {
    // The old file is intact and still under the old key.
    provider_->discardPendingEncryptionKey();
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not serialize - cannot write cyphertext to file");
    return false;
  }
  // The commit waits for a successful write: committing first and then failing to write would
  // leave the old file under a key that is no longer current.
  provider_->commitPendingEncryptionKey();
  return true;
}

std::optional<pf::Bytes> LWAppLocalStorage::readCiphertext() const {
  pf::Result<pf::Bytes> read = pf::Env::current().readFile(filepath_);
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// The provider and KEY must both be non-null; the callers check that first. LOGFAILURES is false
// while a pending key is only being tried, since a failure is then an expected answer.
std::optional<pf::Plist> LWAppLocalStorage::decrypt(pf::ByteView ciphertext,
                                                    const std::shared_ptr<LWSensitiveData>& key,
                                                    bool logFailures) const {
  std::optional<LWSecretBytes> cleartext = provider_->allowsSameEncryptionKeyReuse()
                                               ? lw_aes256gcmDecryptBundleWithKey(ciphertext, key->view())
                                               : lw_aesDecryptWithKey(ciphertext, key->view());
  if (!cleartext) {
    if (logFailures) LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not decrypt the cyphertext in deserialize");
    return std::nullopt;
  }
  std::string error;
  // ECB has no authentication tag, so decryption under a wrong key is not sure to fail; the parse
  // is then the check that turns the result away.
  std::optional<pf::Plist> object = pf::Plist::read(cleartext->view(), &error);
  if (!object && logFailures)
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not deserialize the cleartext, error: %@", error);
  return object;
}

std::optional<pf::Plist> LWAppLocalStorage::storedDictionary() {
  std::optional<pf::Bytes> ciphertext = readCiphertext();
  if (!ciphertext) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not get the cyphertext, nothing to deserialize");
    return std::nullopt;
  }
  // Without a provider both keys are null, which ends the load before decrypt() could reach for
  // the provider.
  std::shared_ptr<LWSensitiveData> key = provider_ ? provider_->encryptionKey() : nullptr;
  std::shared_ptr<LWSensitiveData> pending = provider_ ? provider_->pendingEncryptionKey() : nullptr;
  if (!key && !pending) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Cannot decrypt the cyphertext: encryption key is unavailable");
    return std::nullopt;
  }
  if (pending) {
    // A save stopped after its file was written and before its key was
    // committed: the file may already be under the pending key.
    if (std::optional<pf::Plist> object = decrypt(*ciphertext, pending, false)) {
      provider_->commitPendingEncryptionKey();
      return object;
    }
    provider_->discardPendingEncryptionKey();
    if (!key) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Could not decrypt the cyphertext in deserialize");
      return std::nullopt;
    }
  }
  return decrypt(*ciphertext, key, true);
}

// Runs after canSave() has shown the provider to be non-null. A file that cannot be read counts as
// one that does not open, so the pending key is dropped.
void LWAppLocalStorage::settlePendingKey() {
  std::shared_ptr<LWSensitiveData> pending = provider_->pendingEncryptionKey();
  if (!pending) return;
  std::optional<pf::Bytes> ciphertext = readCiphertext();
  if (ciphertext && decrypt(*ciphertext, pending, false)) provider_->commitPendingEncryptionKey();
  else provider_->discardPendingEncryptionKey();
}

void LWAppLocalStorage::cleanup() {
  if (provider_) provider_->cleanup();
  (void)pf::Env::current().remove(filepath_);
}

bool LWAppLocalStorage::isEqual(const LWAppLocalStorage& other) const {
  if (filepath_ != other.filepath_) return false;
  // At least one provider is null here, so the pointers match only when both are.
  if (!provider_ || !other.provider_) return provider_ == other.provider_;
  return provider_->isEqual(*other.provider_);
}

// Providers are left out: equal stores share a path and so a hash, while stores that differ only
// in provider merely collide.
std::size_t LWAppLocalStorage::hash() const { return std::hash<std::string>{}(filepath_); }

std::shared_ptr<LWAppLocalStorage> LWAppLocalStorage::keyedByFirstUnlockKey(const std::optional<std::string>& filepath,
                                                                            const std::string& index) {
  return std::make_shared<LWAppLocalStorage>(filepath.value_or(""),
                                             std::make_shared<LWAppKeymasterEncryptionKeyProvider>(index));
}

std::shared_ptr<LWAppLocalStorage> LWAppLocalStorage::keyedByKeychain(const std::optional<std::string>& filepath,
                                                                      const std::string& service) {
  return std::make_shared<LWAppLocalStorage>(filepath.value_or(""),
                                             std::make_shared<LWAppKeychainEncryptionKeyProvider>(service));
}
