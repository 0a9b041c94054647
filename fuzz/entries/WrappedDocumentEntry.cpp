// Wrapped documents ("QVFE") come from other apps. The framing reader
// bounds every length by what is there: a document whose framing reads
// whole writes back to the same bytes from its parts, and a refusal names
// the first fault of the layout, which this entry finds on its own.

#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "keys/securefile/LWUnwrappedFile.h"

namespace {

void putU64(pf::Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The first fault of the documented layout, -1 for none.
int expectedFault(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto u64 = [&](std::uint64_t& value) {
    if (size - at < 8) return false;
    value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | data[at + static_cast<std::size_t>(i)];
    at += 8;
    return true;
  };
  if (size < 4 || std::memcmp(data, "QVFE", 4) != 0) return 4;
  at = 4;
  if (at == size || data[at++] != 0) return 2;
  std::uint64_t length = 0;
  if (!u64(length) || length > size - at) return 1;
  at += static_cast<std::size_t>(length);
  if (at == size || data[at++] != 0) return 3;
  if (!u64(length) || length > size - at) return 3;
  at += static_cast<std::size_t>(length);
  std::uint64_t declared = 0;
  if (!u64(declared)) return 3;
  return -1;
}

}  // namespace

int lwFuzzWrappedDocument(const std::uint8_t* data, std::size_t size) {
  const LWWrappedDocumentParts parts = LWReadWrappedDocumentParts(pf::ByteView(data, size));
  LW_FUZZ_CHECK(parts.error == expectedFault(data, size));
  if (parts.error != -1) return 0;
  pf::Bytes rebuilt = pf::Bytes::fromString("QVFE");
  rebuilt.push_back(0);
  putU64(rebuilt, parts.wrappedKeystore.size());
  rebuilt.append(parts.wrappedKeystore);
  rebuilt.push_back(0);
  putU64(rebuilt, parts.displayName.size());
  rebuilt.append(parts.displayName);
  putU64(rebuilt, parts.size);
  rebuilt.append(parts.file);
  LW_FUZZ_CHECK(rebuilt.view() == pf::ByteView(data, size));
  return 0;
}
