#pragma once

// The keychain's items on disk: one file below the device's keychain folder,
// read and rewritten whole under an exclusive file lock, so that app
// processes in several OS processes can share it. The folder is 0700 and the
// file 0600.
//
// File layout: the magic "PFKC1\n", then per item the fields service,
// account, access group, data (each a 32-bit little-endian length and the
// bytes) and three bytes: accessibility, user presence, synchronizable.

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/security/Keychain.h"

namespace pf::detail {

class KeychainStore {
 public:
  explicit KeychainStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  std::filesystem::path itemsPath() const { return directory_ / "items.db"; }

  // Reads the items (none when the file is missing or unreadable).
  std::vector<KeychainItem> read() const;
  // Reads, lets `change` edit, and writes back atomically when `change`
  // answers true; all under the lock. Answers what `change` answered.
  bool update(const std::function<bool(std::vector<KeychainItem>&)>& change) const;

 private:
  std::vector<KeychainItem> readLocked() const;

  std::filesystem::path directory_;
};

// Encoding of the file body, for tests of malformed input.
std::vector<std::uint8_t> encodeKeychainItems(const std::vector<KeychainItem>& items);
// False (and `items` untouched) when the bytes are not a well-formed file.
bool decodeKeychainItems(const std::vector<std::uint8_t>& bytes, std::vector<KeychainItem>& items);

}  // namespace pf::detail
