// The header of a secure file is the first thing its open checks. Input: a
// flag byte, a name length byte, the name, then the header (cut or padded
// with zeros to one block). Flags help the fuzzer past the checks it cannot
// guess: 1 puts the version constant in, 2 the name HMAC, 4 recomputes the
// header HMAC. The keys are fixed. Whatever the header validation accepts
// must hold when checked here with OpenSSL on its own: the version, the
// header HMAC and a sealed size of sixteen decimal digits within the
// format's limit; a header it accepts, sealed again for the size it read,
// is accepted again with that size.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "keys/securefile/LWSecureFileBlocks.h"

namespace {

constexpr std::size_t kBlock = LW_SF_BLOCK_SIZE;

struct Keys {
  unsigned char bytes[LW_SF_KEYSET_LENGTH];
  Keys() {
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 5 + 3);
  }
};
const Keys kKeys;

void headerHMAC(const unsigned char* header, unsigned char* out) {
  unsigned int length = 32;
  HMAC(EVP_sha256(), kKeys.bytes, LW_SF_KEY_LENGTH, header + 32, kBlock - 32, out, &length);
}

// The sealed size as OpenSSL reads it; nullopt when it is not a size.
std::optional<std::uint64_t> sealedSize(const unsigned char* header) {
  unsigned char text[32];
  int length = 0;
  int last = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKeys.bytes + 64, header + kLWSFSizeIVOffset) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, text, &length, header + kLWSFSealedSizeOffset, 16) == 1 &&
      EVP_DecryptFinal_ex(ctx, text + length, &last) == 1 && length + last == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 0; i < 16; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (value > LW_SF_MAX_LOGICAL_SIZE) return std::nullopt;
  return value;
}

}  // namespace

int lwFuzzSecureFileHeader(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned flags = data[0];
  const std::size_t nameLength = std::min<std::size_t>(data[1], size - 2);
  const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
  std::vector<unsigned char> header(kBlock, 0);
  const std::size_t rest = std::min(kBlock, size - 2 - nameLength);
  std::memcpy(header.data(), data + 2 + nameLength, rest);
  if (flags & 1) std::memcpy(header.data() + kLWSFVersionOffset, LW_SEC_FILE_VER, 32);
  if (flags & 2) LW_FUZZ_CHECK(LWSFBNameHMAC(name, kKeys.bytes, header.data() + kLWSFNameHMACOffset) == 0);
  if (flags & 4) headerHMAC(header.data(), header.data());

  LWSecureFileContext ctx{};
  const bool accepted = LWSFBValidateHdr(header.data(), name, &ctx, kKeys.bytes) == 0;
  unsigned char mac[32];
  headerHMAC(header.data(), mac);
  const bool framed = std::memcmp(header.data() + kLWSFVersionOffset, LW_SEC_FILE_VER, 32) == 0 &&
                      std::memcmp(mac, header.data(), 32) == 0;
  const auto declared = sealedSize(header.data());
  if (accepted) {
    LW_FUZZ_CHECK(framed && declared && *declared == ctx.logicalSize);
    std::vector<unsigned char> resealed = header;
    LW_FUZZ_CHECK(LWSFBSealHeader(resealed.data(), ctx.logicalSize, kKeys.bytes) == 0);
    LWSecureFileContext again{};
    LW_FUZZ_CHECK(LWSFBValidateHdr(resealed.data(), name, &again, kKeys.bytes) == 0);
    LW_FUZZ_CHECK(again.logicalSize == ctx.logicalSize);
  } else if (flags & 2) {
    // With the version, the name HMAC and the header HMAC in place, only the
    // sealed size can be at fault.
    LW_FUZZ_CHECK(!framed || !declared);
  }
  return 0;
}
