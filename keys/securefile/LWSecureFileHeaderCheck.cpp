/*
 * Keeps, per descriptor number, the last header block taken as good and the file size sealed in
 * it, so an unchanged header is accepted by comparing bytes. A block that differs must pass its
 * seal check and carry either the held header's name MAC or one computed from the descriptor's
 * current name, and then replaces the held block. One mutex guards the map; an open stores the
 * first entry and closing the context drops it.
 */
#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/host/Env.h"

namespace {

struct HeldHeader {
  std::array<unsigned char, LW_SF_BLOCK_SIZE> block{};
  std::uint64_t sealedSize = 0;
};

pf::Mutex gHeadersLock;
std::unordered_map<int, HeldHeader>& headers() PF_REQUIRES(gHeadersLock) {
  static auto* map = new std::unordered_map<int, HeldHeader>();
  return *map;
}

bool nameMatches(const unsigned char* header, const unsigned char* expected) {
  return CRYPTO_memcmp(header + kLWSFNameHMACOffset, expected, 32) == 0;
}

// Whether HEADER is bound to the name the descriptor has now.
bool boundToCurrentName(int fd, const unsigned char* header, const unsigned char* keys) {
  // The link follows renames. For an unlinked file Linux appends " (deleted)" to it, so the MAC of
  // that name no longer matches.
  auto named = pf::Env::current().readLink("/proc/self/fd/" + std::to_string(fd));
  if (!named.ok()) return false;
  unsigned char mac[32];
  const bool bound = LWSFBNameHMAC(LWSFBBaseName(named->string()), keys, mac) == 0 && nameMatches(header, mac);
  OPENSSL_cleanse(mac, sizeof mac);
  return bound;
}

}  // namespace

void lwsf::rememberHeader(int fd, const unsigned char* header, std::uint64_t sealedSize) {
  pf::MutexLock lock(gHeadersLock);
  HeldHeader& held = headers()[fd];
  std::memcpy(held.block.data(), header, held.block.size());
  held.sealedSize = sealedSize;
}

// Descriptor numbers are reused, so an entry left here would vouch for another file's header.
void lwsf::forgetHeader(int fd) {
  pf::MutexLock lock(gHeadersLock);
  headers().erase(fd);
}

bool lwsf::heldHeader(int fd, unsigned char* out) {
  pf::MutexLock lock(gHeadersLock);
  auto it = headers().find(fd);
  if (it == headers().end()) return false;
  std::memcpy(out, it->second.block.data(), it->second.block.size());
  return true;
}

int lwsf::checkHeader(LWSecureFileContext* ctx, const unsigned char* header, const unsigned char* keys,
                      std::uint64_t* sealedSize) {
  bool bound = false;
  {
    pf::MutexLock lock(gHeadersLock);
    auto it = headers().find(ctx->fd);
    if (it != headers().end()) {
      // The header this descriptor holds: nothing to compute again.
      if (std::memcmp(it->second.block.data(), header, kBlock) == 0) {
        *sealedSize = it->second.sealedSize;
        return 0;
      }
      // A write changes the sealed size but not the name MAC, so a match here spares the link
      // lookup; the seal is still checked below.
      bound = nameMatches(header, it->second.block.data() + kLWSFNameHMACOffset);
    }
  }
  // Sealed since by another descriptor, or not this file's.
  std::uint64_t size;
  if (LWSFBSealedSize(header, keys, &size) != 0) return fail(ctx, LWSFErrorIntegrity, EIO);
  if (!bound && !boundToCurrentName(ctx->fd, header, keys)) return fail(ctx, LWSFErrorIntegrity, EIO);
  // Takes gHeadersLock itself, so the scope above must have ended.
  rememberHeader(ctx->fd, header, size);
  *sealedSize = size;
  return 0;
}

std::unique_ptr<LWSecureBlock> lwsf::readCheckedHeader(LWSecureFileContext* ctx, const unsigned char* keys) {
  auto header = LWSFBReadBlock(0, ctx);
  std::uint64_t size;
  if (header && checkHeader(ctx, header->headerBlock(), keys, &size) != 0) return nullptr;
  return header;
}
