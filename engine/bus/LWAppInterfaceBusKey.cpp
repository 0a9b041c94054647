/*
 * Derives the symmetric bus key and makes the executable digest that can be mixed into it. The
 * derivation is a pure chain over the caller's inputs: shared secret, stretched key and, with app
 * verification, a keyed hash of the digest. The digest comes from streaming the main executable
 * through the Env in pieces. A step that fails yields nullopt, not a partial result.
 */
#include "engine/bus/LWAppInterfaceBusKey.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>
#include <span>
#include <vector>

#include "base/LWLog.h"
#include "base/LWLog.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/host/Env.h"

namespace {
constexpr std::size_t kBusKeyLength = 32;
constexpr std::size_t kSharedSecretLength = 32;
}  // namespace

std::optional<LWSecretBytes> LWDeriveBusKey(const LWBusKeyInputs& inputs) {
  if (inputs.privateKey.empty() || inputs.clientPublicKey.empty() || inputs.salt.empty()) return std::nullopt;
  std::optional<LWSecretBytes> secret = LWECDHGenSecret(inputs.clientPublicKey, inputs.privateKey);
  if (!secret || secret->size() != kSharedSecretLength) return std::nullopt;
  // The iteration count, the salt and the 32-byte length are part of the agreement with the client
  // app: changing one here alone gives the two sides different keys.
  std::optional<LWSecretBytes> intermediate = LWPBKDF2(secret->view(), inputs.salt, 1, kBusKeyLength);
  if (!intermediate || !inputs.appVerification) return intermediate;
  // The stretched key is the HMAC key and the digest the message; swapping them would give another
  // bus key.
  return LWSHA256HMAC(intermediate->view(), inputs.executableDigest);
}

// Hashes the whole file on each call; nothing is kept here between calls.
std::optional<pf::Bytes> LWMainExecutableDigest() {
  std::shared_ptr<pf::Bundle> bundle = pf::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const std::string path = bundle->executablePath().string();
  if (path.empty() || !pf::FileManager::defaultManager()->fileExists(path)) return std::nullopt;
  return LWFileDigest(path, EVP_sha256());
}

std::optional<pf::Bytes> LWFileDigest(const std::string& path, const evp_md_st* algorithm) {
  pf::Env& env = pf::Env::current();
  pf::Result<int> fd = env.open(path, O_RDONLY);
  if (!fd.ok()) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot open main executable due to error: %@", fd.error().description());
    return std::nullopt;
  }
  // Closes the descriptor on each return below, the error ones included.
  struct Closer {
    pf::Env& env;
    int fd;
    ~Closer() { (void)env.close(fd); }
  } closer{env, *fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || !algorithm || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot initialize SHA256.");
    return std::nullopt;
  }
  // Read in 64 KiB pieces, so memory use does not grow with the executable.
  std::vector<std::uint8_t> piece(1 << 16);
  for (std::uint64_t offset = 0;;) {
    pf::Result<std::size_t> read = env.readAt(*fd, std::span(piece.data(), piece.size()), offset);
    if (!read.ok()) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Cannot open main executable due to error: %@", read.error().description());
      return std::nullopt;
    }
    if (*read == 0) break;
    // A digest of part of the file would be a wrong digest: none is kept.
    if (EVP_DigestUpdate(context.get(), piece.data(), *read) != 1) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Cannot compute SHA256 digest.");
      return std::nullopt;
    }
    // Advances by what was really read, so a short read loses nothing: after 1000 bytes the next
    // read starts at 1000. A read of 0 bytes marks the end.
    offset += *read;
  }
  // Sized for the longest digest OpenSSL can write, since ALGORITHM may be another than SHA-256. A
  // length other than 32, such as the 64 of SHA-512, is then refused without overrunning the
  // buffer.
  pf::Bytes digest(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Cannot compute SHA256 digest.");
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}
