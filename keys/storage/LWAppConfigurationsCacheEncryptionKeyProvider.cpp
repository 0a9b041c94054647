/*
 * Supplies a storage key that is derived from the keymaster's first-unlock key and an index
 * string, and parks a copy in the keychain slot before handing it out. Identity is the pair of
 * keychain service and index.
 */
#include "keys/storage/LWAppConfigurationsCacheEncryptionKeyProvider.h"

#include <functional>
#include <utility>

#include "keys/keymaster/LWKeymaster.h"

LWAppConfigurationsCacheEncryptionKeyProvider::LWAppConfigurationsCacheEncryptionKeyProvider(
    std::string index, std::string keychainService)
    : LWKeychainSlotKeyProvider(std::move(keychainService)), index_(std::move(index)) {}

bool LWAppConfigurationsCacheEncryptionKeyProvider::isReady() const {
  return LWKeymaster::sharedInstance().haveFirstUnlockKey();
}

std::shared_ptr<LWSensitiveData> LWAppConfigurationsCacheEncryptionKeyProvider::generateEncryptionKey() {
  std::shared_ptr<LWSensitiveData> key =
      LWKeymaster::sharedInstance().derivedFirstUnlockKeyWithIdentifier(pf::ByteView(index_));
  // The null test must come first, as parking reads the key. If parking fails the key is withheld,
  // so no file is written under a key the slot lacks.
  if (!key || !slot_.park(key->view())) return nullptr;
  return key;
}

bool LWAppConfigurationsCacheEncryptionKeyProvider::isEqual(const LWAppEncryptionKeyProvider& other) const {
  // The class comparison has to run first: it makes the downcast valid.
  return sameClassAndService(other) &&
         static_cast<const LWAppConfigurationsCacheEncryptionKeyProvider&>(other).index_ == index_;
}

std::size_t LWAppConfigurationsCacheEncryptionKeyProvider::hash() const {
  // Uses the same two strings as isEqual, so equal providers hash alike.
  return std::hash<std::string>{}(keychainService()) ^ std::hash<std::string>{}(index_);
}
