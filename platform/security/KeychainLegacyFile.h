#pragma once

// The keychain file of earlier releases ("items.db", version 2), read once to
// move its items into the database, and the record encoding the database
// still checks its rows with.
//
// File layout: the magic "PFKC2\n", then one record per item: the fields
// service, account, access group, data (each a 32-bit little-endian length
// and the bytes), three bytes (accessibility, user presence, synchronizable)
// and the first 8 bytes of SHA-256 over the record before them, so that a
// torn write or a stray byte shows as damage instead of as other items.
// Decoding stops at the first record that does not decode; the records
// before it stay readable.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/security/Keychain.h"

namespace pf::detail {

// What a file holds as far as it can be read.
struct KeychainContents {
  std::vector<KeychainItem> items;  // the well-formed records before any damage, in file order
  // errSecSuccess: that is all; errSecDecode: more follows that does not
  // decode; errSecIO: the file cannot be read.
  OSStatus damage = errSecSuccess;
};

using KeychainChecksum = std::array<std::uint8_t, 8>;

// The checksum of one item's record (nothing when OpenSSL fails).
std::optional<KeychainChecksum> keychainItemChecksum(const KeychainItem& item);

// Encoding of the file (nothing when OpenSSL fails), for tests of damaged files.
PF_EXPORT std::optional<SecretBytes> encodeKeychainItems(const std::vector<KeychainItem>& items);
PF_EXPORT KeychainContents decodeKeychainItems(ByteView bytes);

}  // namespace pf::detail
