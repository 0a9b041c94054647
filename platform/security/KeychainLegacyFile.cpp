/*
 * Turns keychain items into self-checking binary records and back. Encoding and the standalone
 * checksum share one record writer, so a record's bytes, and hence its checksum, are the same on
 * both paths. Decoding walks the input with a bounds-checked cursor, recomputes each checksum from
 * the bytes just passed, and reports damage beside the items already read.
 */
#include "platform/security/KeychainLegacyFile.h"

#include <cstring>
#include <string>

#include <openssl/evp.h>

namespace pf::detail {
namespace {

constexpr char kMagic[] = "PFKC2\n";
// Leaves out the terminating zero: 7 - 1 = 6 bytes.
constexpr std::size_t kMagicLength = sizeof(kMagic) - 1;
constexpr std::size_t kChecksumLength = std::tuple_size_v<KeychainChecksum>;

// The first bytes of SHA-256 over one record; false when OpenSSL fails.
bool checksum(ByteView record, KeychainChecksum& out) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(record.data(), record.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length < kChecksumLength)
    return false;
  std::copy_n(digest.begin(), kChecksumLength, out.begin());
  return true;
}

// Least significant byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
void putBlob(SecretBytes& out, ByteView bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.append(bytes);
}

// One record without its checksum.
void putRecord(SecretBytes& out, const KeychainItem& item) {
  putBlob(out, ByteView(std::string_view(item.service)));
  putBlob(out, ByteView(std::string_view(item.account)));
  putBlob(out, ByteView(std::string_view(item.accessGroup)));
  putBlob(out, item.data);
  out.push_back(static_cast<std::uint8_t>(item.accessibility));
  out.push_back(item.userPresence ? 1 : 0);
  out.push_back(item.synchronizable ? 1 : 0);
}

// Keeps `at` <= in.size(), so in.size() - at cannot wrap; every read checks what is left before it
// advances.
struct Reader {
  ByteView in;
  std::size_t at = 0;

  bool blob(ByteView& out) {
    if (in.size() - at < 4) return false;
    std::uint32_t n = 0;
    // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    if (in.size() - at < n) return false;
    out = in.subview(at, n);
    at += n;
    return true;
  }
  bool string(std::string& out) {
    ByteView bytes;
    if (!blob(bytes)) return false;
    out.assign(bytes.asStringView());
    return true;
  }
  bool byte(std::uint8_t& out) {
    if (at >= in.size()) return false;
    out = in[at++];
    return true;
  }
};

// One record at the reader's position; false when it does not decode.
bool decodeRecord(Reader& r, KeychainItem& item) {
  const std::size_t start = r.at;
  ByteView data;
  std::uint8_t accessibility = 0, presence = 0, sync = 0;
  if (!r.string(item.service) || !r.string(item.account) || !r.string(item.accessGroup) || !r.blob(data) ||
      !r.byte(accessibility) || !r.byte(presence) || !r.byte(sync))
    return false;
  KeychainChecksum expected;
  // The length test comes first, so that the comparison never reads past the input.
  if (r.in.size() - r.at < kChecksumLength || !checksum(r.in.subview(start, r.at - start), expected) ||
      std::memcmp(expected.data(), r.in.data() + r.at, kChecksumLength) != 0)
    return false;
  r.at += kChecksumLength;
  // A matching checksum shows only that the bytes are unchanged; this range check must precede the
  // cast to Accessibility.
  if (accessibility < static_cast<std::uint8_t>(Accessibility::WhenUnlocked) ||
      accessibility > static_cast<std::uint8_t>(Accessibility::AlwaysThisDeviceOnly) || presence > 1 || sync > 1)
    return false;
  item.data.assign(data);
  item.accessibility = static_cast<Accessibility>(accessibility);
  item.userPresence = presence == 1;
  item.synchronizable = sync == 1;
  return true;
}

}  // namespace

// KeychainTable stores this sum with each row and readRow compares it again, so changing the
// record layout would make existing rows read as damaged.
std::optional<KeychainChecksum> keychainItemChecksum(const KeychainItem& item) {
  SecretBytes record;
  putRecord(record, item);
  KeychainChecksum sum;
  if (!checksum(record, sum)) return std::nullopt;
  return sum;
}

std::optional<SecretBytes> encodeKeychainItems(const std::vector<KeychainItem>& items) {
  SecretBytes out(ByteView(std::string_view(kMagic, kMagicLength)));
  for (const auto& item : items) {
    const std::size_t start = out.size();
    putRecord(out, item);
    KeychainChecksum sum;
    // Covers this record alone, from `start`, not the magic or earlier records.
    if (!checksum(out.view().subview(start), sum)) return std::nullopt;
    out.append(ByteView(sum));
  }
  return out;
}

KeychainContents decodeKeychainItems(ByteView bytes) {
  KeychainContents contents;
  if (bytes.size() < kMagicLength || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) {
    contents.damage = errSecDecode;
    return contents;
  }
  Reader r{bytes, kMagicLength};
  // A file with only the magic yields no items and no damage. Each decoded record advances by at
  // least 27 bytes (four lengths, three flag bytes, the checksum), so the loop ends.
  while (r.at < bytes.size()) {
    KeychainItem item;
    if (!decodeRecord(r, item)) {
      contents.damage = errSecDecode;
      // The next record's start is known only from this one's lengths, so there is nowhere to
      // resume.
      break;
    }
    contents.items.push_back(std::move(item));
  }
  return contents;
}

}  // namespace pf::detail
