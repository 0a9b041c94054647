// Wrapped keystores ("QVKI") come from other apps. A blob whose framing
// does not hold (short, another magic, a length beyond the bytes) is refused
// with error 0 before any key is looked up. The keystore list inside reads
// to three 32-byte keys or to nothing, and what it reads writes back to a
// list that reads to the same keys.

#include <cstring>
#include <optional>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "keys/securefile/detail/LWKeystorePlist.h"
#include "platform/objects/Dictionary.h"
#include "platform/runtime/RootMessages.h"

namespace {

// The length of the list when the framing holds.
std::optional<std::size_t> listLength(const std::uint8_t* data, std::size_t size) {
  if (size < 12 || std::memcmp(data, "QVKI", 4) != 0) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 11; i >= 4; --i) length = (length << 8) | data[i];
  if (length > size - 12) return std::nullopt;
  return static_cast<std::size_t>(length);
}

void checkKeystoreList(pf::ByteView list) {
  const pf::Id keystore = LWKeystoreFromPlist(list);
  if (!keystore) return;
  const auto written = LWKeystoreToPlist(keystore);
  LW_FUZZ_CHECK(written.has_value());
  const pf::Id again = LWKeystoreFromPlist(written->view());
  LW_FUZZ_CHECK(again && pf::msg::NSObject::isEqual(again, keystore));
}

}  // namespace

int lwFuzzWrappedKeystore(const std::uint8_t* data, std::size_t size) {
  const pf::ByteView blob(data, size);
  const auto length = listLength(data, size);
  if (!length) {
    std::optional<pf::Error> error;
    LW_FUZZ_CHECK(!LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(blob, nullptr, &error));
    LW_FUZZ_CHECK(error && *error == pf::Error(kLWWrappedKeyErrorDomain, 0));
    checkKeystoreList(blob);
    return 0;
  }
  // Framed: refused for a framing fault only in the list inside, or for
  // keys this process does not hold (it unlocks none).
  std::optional<pf::Error> error;
  LW_FUZZ_CHECK(!LWWrappedAppKey::retriveCryptoKeysForLWFileEncryptionFromData(blob, nullptr, &error));
  LW_FUZZ_CHECK(error && error->domain() == kLWWrappedKeyErrorDomain);
  LW_FUZZ_CHECK(error->code() == 0 || error->code() == 1 || error->code() == 4);
  checkKeystoreList(pf::ByteView(data + 12, *length));
  return 0;
}
