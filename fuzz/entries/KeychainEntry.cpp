// Keychain file bodies from outside. The store only reads them from its file
// under a lock; decodeKeychainItems is the part that reads the bytes. The
// layout has one encoding: a body that decodes whole encodes back to itself,
// and the records read before any damage encode to a prefix of the body.

#include <algorithm>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/security/KeychainLegacyFile.h"

int lwFuzzKeychain(const std::uint8_t* data, std::size_t size) {
  const pf::ByteView bytes(data, size);
  const pf::detail::KeychainContents contents = pf::detail::decodeKeychainItems(bytes);
  LW_FUZZ_CHECK(contents.damage == pf::errSecSuccess || contents.damage == pf::errSecDecode);
  const auto encoded = pf::detail::encodeKeychainItems(contents.items);
  LW_FUZZ_CHECK(encoded.has_value());
  if (contents.damage == pf::errSecSuccess) {
    LW_FUZZ_CHECK(encoded->view() == bytes);
  } else if (!contents.items.empty()) {
    LW_FUZZ_CHECK(encoded->size() < size && std::equal(encoded->begin(), encoded->end(), data));
  }
  return 0;
}
