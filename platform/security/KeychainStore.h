#pragma once

// The keychain's items on disk: one file below the device's keychain folder,
// read and rewritten whole under an exclusive file lock, so that app
// processes in several OS processes can share it. The folder is private to
// its owner and the file 0600.
//
// File layout: the magic "PFKC2\n", then one record per item: the fields
// service, account, access group, data (each a 32-bit little-endian length
// and the bytes), three bytes (accessibility, user presence, synchronizable)
// and the first 8 bytes of SHA-256 over the record before them, so that a
// torn write or a stray byte shows as damage instead of as other items.
//
// Damage: decoding stops at the first record that does not decode; the
// records before it stay readable. A damaged or unreadable store is never
// written over, since every item of every app on the device lives in it.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/Keychain.h"

namespace pf::detail {

// What the store holds as far as it can be read.
struct KeychainContents {
  std::vector<KeychainItem> items;  // the well-formed records before any damage, in file order
  // errSecSuccess: that is all; errSecDecode: more follows that does not
  // decode; errSecIO: the file cannot be read.
  OSStatus damage = errSecSuccess;
};

class KeychainStore {
 public:
  explicit KeychainStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  std::filesystem::path itemsPath() const { return directory_ / "items.db"; }

  // Reads the items (none when the file is missing).
  KeychainContents read() const;
  // Reads the items and lets `change` edit them, all under the lock; writes
  // them back atomically when `change` answers errSecSuccess and answers
  // what it answered. A damaged or unreadable store answers its damage
  // without calling `change`; a failed write answers errSecIO. In every
  // failure the file stays byte for byte as it was.
  OSStatus update(const std::function<OSStatus(std::vector<KeychainItem>&)>& change) const;

 private:
  KeychainContents readLocked() const;

  std::filesystem::path directory_;
};

// Encoding of the file (nothing when OpenSSL fails), for tests of damaged files.
PF_EXPORT std::optional<SecretBytes> encodeKeychainItems(const std::vector<KeychainItem>& items);
PF_EXPORT KeychainContents decodeKeychainItems(ByteView bytes);

}  // namespace pf::detail
