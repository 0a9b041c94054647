// Keychain file bodies from outside. The store only reads them from its file
// under a lock; decodeKeychainItems is the part that reads the bytes. A
// refusal leaves the caller's items alone; the layout has one encoding, so
// whatever decodes encodes back to the input.

#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/security/KeychainStore.h"

int lwFuzzKeychain(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<pf::KeychainItem> items(1);
  items[0].service = "untouched";
  if (!pf::detail::decodeKeychainItems(bytes, items)) {
    LW_FUZZ_CHECK(items.size() == 1 && items[0].service == "untouched");
    return 0;
  }
  LW_FUZZ_CHECK(pf::detail::encodeKeychainItems(items) == bytes);
  return 0;
}
