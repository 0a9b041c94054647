/*
 * Lays a secure file out as 4096-byte blocks and authenticates them from the header down. The
 * header's HMAC covers its own tables; these hold the entries of the first 30 cipher blocks, the
 * MACs of 30 IVAC blocks and the MACs of up to 64 HMAC blocks. Each HMAC block vouches for 128
 * IVAC blocks, and each IVAC block for 128 cipher blocks. A parent sits before its children on
 * disk, so LWSFBValidate can check the file in one forward walk. A change to a block must
 * therefore be carried up to the header, which is sealed last.
 */
#include "keys/securefile/LWSecureFileBlocks.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/host/Env.h"

using lwsf::fail;
using lwsf::kBlock;

// Compared over all 32 bytes before the rest of a header is examined, so changing any byte here
// makes existing files fail validation.
const unsigned char LW_SEC_FILE_VER[32] = {'F',  'P',  'E',  'N',  'C',  '1', 0x00, 0x78, 0x0D, 0x78, 0x0A,
                                           0x78, 0x0D, 0x0A, 0x78, 0x78, '_', '_',  '_',  '_',  '_',  '_',
                                           '_',  '_',  '_',  '_',  '_',  '_', '_',  '_',  '_',  '_'};

std::unique_ptr<LWSecureBlock> LWSecureBlock::make() {
  auto* bytes = static_cast<unsigned char*>(std::calloc(1, kBlock));
  if (!bytes) return nullptr;
  return std::unique_ptr<LWSecureBlock>(new (std::nothrow) LWSecureBlock(bytes));
}

LWSecureBlock::~LWSecureBlock() {
  // The buffer may hold decrypted content. OPENSSL_cleanse is used because a plain memset just
  // before free may be optimized away.
  OPENSSL_cleanse(bytes_, kBlock);
  std::free(bytes_);
}

// ---- block arithmetic ----

extern "C" int LWSFBCipherBlockNumToActual(uint64_t n, uint64_t* physical) {
  // The constants count the bookkeeping blocks that precede N: 1 is the header, 2 adds the first
  // IVAC block, and 33 is the header, 30 IVAC blocks, the first HMAC block and its first IVAC
  // block. The shifts add one for each further group. So 29 maps to 30, 30 to 32, 158 to 161 and
  // 3870 to 3903.
  if (n > LW_SF_MAX_CIPHER_BLOCK) return -1;
  if (n < 30) {
    *physical = n + 1;
  } else if (n < 3870) {
    *physical = n + ((n - 30) >> 7) + 2;
  } else {
    const uint64_t m = n - 3870;
    *physical = n + (m >> 7) + (m >> 14) + 33;
  }
  return 0;
}

extern "C" int LWSFBCipherBlockNumToOffset(uint64_t n, uint64_t* offset) {
  uint64_t physical;
  if (LWSFBCipherBlockNumToActual(n, &physical) != 0) return -1;
  *offset = physical * kBlock;
  return 0;
}

// The first 30 cipher blocks have their entries in the header, so they have no IVAC block and give
// -1. An IVAC block and its 128 cipher blocks span 129: blocks 30 to 157 share physical block 31,
// and 158 starts the group at 160.
extern "C" int LWSFBCipherBlockNumToIVACBlockNum(uint64_t n, uint64_t* physical) {
  if (n < 30 || n > LW_SF_MAX_CIPHER_BLOCK) return -1;
  if (n < 3870) {
    *physical = ((n - 30) >> 7) * 129 + 31;
  } else {
    const uint64_t m = n - 3870;
    *physical = (m >> 7) * 129 + (m >> 14) + 3902;
  }
  return 0;
}

// For N below 30 the index is a slot in the header's entry table, otherwise one in the IVAC block
// that LWSFBCipherBlockNumToIVACBlockNum gives.
extern "C" int LWSFBCipherBlockNumToIVACIdx(uint64_t n, uint64_t* index) {
  if (n > LW_SF_MAX_CIPHER_BLOCK) return -1;
  if (n < 30) *index = n;
  else if (n < 3870) *index = (n - 30) & 127;
  else *index = (n - 3870) & 127;
  return 0;
}

// A level 2 group is one HMAC block plus 128 groups of 129, which makes 16513 physical blocks for
// 16384 cipher blocks. Cipher block 20254 opens the second group, whose HMAC block is 20414.
extern "C" int LWSFBCipherBlockNumToHMACBlockNum(uint64_t n, uint64_t* physical) {
  if (n < 3870 || n > LW_SF_MAX_CIPHER_BLOCK) return -1;
  *physical = ((n - 3870) >> 14) * 16513 + 3901;
  return 0;
}

// The slot that holds the MAC of N's IVAC block: in the header's level 1 table below 3870, in the
// HMAC block from there on.
extern "C" int LWSFBCipherBlockNumToHMACIdx(uint64_t n, uint64_t* index) {
  if (n < 30 || n > LW_SF_MAX_CIPHER_BLOCK) return -1;
  *index = n < 3870 ? (n - 30) >> 7 : ((n - 3870) >> 7) & 127;
  return 0;
}

extern "C" int LWSFBHMACBlockNumToHMACIdx(uint64_t physical, uint64_t* index) {
  if (LWSFBBlockNumToType(physical) != LWSFBlockHMAC) return -1;
  *index = (physical - 3901) / 16513;
  return 0;
}

// The inverse view of the mapping above, and what steers the walk in LWSFBValidate; the two must
// change together. For example, 4031 gives r = 130, and 129 % 129 is 0, so it is an IVAC block.
extern "C" int LWSFBBlockNumToType(uint64_t b) {
  if (b == 0) return LWSFBlockHeader;
  if (b <= 30) return LWSFBlockCipher;
  if (b <= 3900) return (b - 31) % 129 == 0 ? LWSFBlockIVAC : LWSFBlockCipher;
  if (b <= LW_SF_LAST_PHYSICAL_BLOCK) {
    const uint64_t r = (b - 3901) % 16513;
    if (r == 0) return LWSFBlockHMAC;
    return (r - 1) % 129 == 0 ? LWSFBlockIVAC : LWSFBlockCipher;
  }
  return LWSFBlockNone;
}

// ---- one block ----

std::unique_ptr<LWSecureBlock> LWSFBReadBlock(uint64_t b, LWSecureFileContext* ctx) {
  auto block = LWSecureBlock::make();
  if (!block) {
    fail(ctx, LWSFErrorNoMemory, ENOMEM);
    return nullptr;
  }
  auto read = pf::Env::current().readAt(ctx->fd, std::span(block->cipherBlock(), kBlock), b * kBlock);
  // A short read is an error too, since a partial block cannot be authenticated.
  if (!read.ok() || *read != kBlock) {
    fail(ctx, LWSFErrorIO, EIO);
    return nullptr;
  }
  return block;
}

int LWSFBWriteBlock(uint64_t b, const unsigned char* block, LWSecureFileContext* ctx) {
  auto written = pf::Env::current().writeAt(ctx->fd, pf::ByteView(block, kBlock), b * kBlock);
  if (!written.ok()) return fail(ctx, LWSFErrorIO, EIO);
  return 0;
}

// ---- header ----

int LWSFBSealHeader(unsigned char* header, uint64_t logicalSize, const unsigned char* keys) {
  // The size is sealed as 16 zero-padded digits, exactly one cipher block: 5000 becomes
  // 0000000000005000. The HMAC must come last because it covers everything from byte 32 on,
  // including the new IV, the sealed size and the tables. A caller has to finish its table changes
  // before sealing.
  const auto* d = lwsf::driver();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIu64, logicalSize);
  if (d->cpGenerateRandomNum(header + kLWSFSizeIVOffset, 16) != 0) return -1;
  if (d->cpCBCEncrypt(reinterpret_cast<const unsigned char*>(text), 16, lwsf::cbcKey(keys), LW_SF_KEY_LENGTH,
                      header + kLWSFSizeIVOffset, 16, header + kLWSFSealedSizeOffset, 16) != 0)
    return -1;
  return lwsf::hmac(keys, header + 32, kBlock - 32, header + kLWSFHeaderHMACOffset);
}

// A header update that fails leaves the header that was on disk: a write
// that put only the first bytes of the new one (a file-size limit below one
// block) is undone with the header the descriptor last read or sealed.
int LWSFBUpdateHeader(unsigned char* header, LWSecureFileContext* ctx, const unsigned char* keys) {
  if (LWSFBSealHeader(header, ctx->logicalSize, keys) != 0) return fail(ctx, LWSFErrorIO);
  auto& env = pf::Env::current();
  auto written = env.writeAt(ctx->fd, pf::ByteView(header, kBlock), 0);
  if (!written.ok()) {
    std::vector<unsigned char> held(kBlock);
    // The result of the undo is ignored; the caller gets the error of the first write either way.
    if (lwsf::heldHeader(ctx->fd, held.data())) (void)env.writeAt(ctx->fd, pf::ByteView(held.data(), kBlock), 0);
    return lwsf::failWith(ctx, LWSFErrorIO, written.error());
  }
  // Reached only after a successful write, so a later failed update can fall back on this header.
  lwsf::rememberHeader(ctx->fd, header, ctx->logicalSize);
  return 0;
}

// Only the base name is bound: a file moved to another directory still validates, a renamed one
// does not until this HMAC is renewed.
int LWSFBNameHMAC(std::string_view baseName, const unsigned char* keys, unsigned char* out) {
  return lwsf::hmac(keys, reinterpret_cast<const unsigned char*>(baseName.data()), baseName.size(), out);
}

int LWSFBMakeFreshHeader(unsigned char* header, std::string_view baseName, const unsigned char* keys) {
  std::memset(header, 0, kBlock);
  std::memcpy(header + kLWSFVersionOffset, LW_SEC_FILE_VER, 32);
  if (LWSFBNameHMAC(baseName, keys, header + kLWSFNameHMACOffset) != 0) return -1;
  return LWSFBSealHeader(header, 0, keys);
}

std::string LWSFBBaseName(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  // The search starts before the trailing slashes: for "/a/b//" end is 4, the slash found is at 2,
  // and the result is "b".
  const auto slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end - start));
}

// ---- validation ----

namespace {

bool macEquals(const unsigned char* block, const unsigned char* expected, const unsigned char* keys) {
  unsigned char mac[32];
  // A MAC that cannot be computed counts as a mismatch. CRYPTO_memcmp takes the same time wherever
  // the bytes differ.
  if (lwsf::hmac(keys, block, kBlock, mac) != 0) return false;
  return CRYPTO_memcmp(mac, expected, 32) == 0;
}

}  // namespace

int LWSFBSealedSize(const unsigned char* header, const unsigned char* keys, uint64_t* size) {
  if (std::memcmp(header + kLWSFVersionOffset, LW_SEC_FILE_VER, 32) != 0) return -1;
  unsigned char mac[32];
  // Checked before decryption, so an altered size field never reaches the cipher.
  if (lwsf::hmac(keys, header + 32, kBlock - 32, mac) != 0 || CRYPTO_memcmp(mac, header, 32) != 0) return -1;
  char text[17] = {};
  if (lwsf::driver()->cpCBCDecrypt(header + kLWSFSealedSizeOffset, 16, lwsf::cbcKey(keys), LW_SF_KEY_LENGTH,
                                   header + kLWSFSizeIVOffset, 16, reinterpret_cast<unsigned char*>(text), 16) != 0)
    return -1;
  // strtoull would accept blanks, a sign or a shorter number; 16 digits also cannot overflow 64
  // bits.
  for (int i = 0; i < 16; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  const uint64_t sealed = std::strtoull(text, nullptr, 10);
  if (sealed > LW_SF_MAX_LOGICAL_SIZE) return -1;
  *size = sealed;
  return 0;
}

int LWSFBValidateHdr(const unsigned char* header, std::string_view baseName, LWSecureFileContext* ctx,
                     const unsigned char* keys) {
  auto refuse = [&] { return fail(ctx, LWSFErrorIntegrity, EIO); };
  uint64_t size;
  if (LWSFBSealedSize(header, keys, &size) != 0) return refuse();
  unsigned char mac[32];
  if (LWSFBNameHMAC(baseName, keys, mac) != 0 || CRYPTO_memcmp(mac, header + kLWSFNameHMACOffset, 32) != 0)
    return refuse();
  // Stored only once the name matches too. The context may be null.
  if (ctx) ctx->logicalSize = size;
  return 0;
}

int LWSFBValidateHMAC(const unsigned char* block, const unsigned char* expected, const unsigned char* keys) {
  return macEquals(block, expected, keys) ? 0 : -1;
}

int LWSFBValidateIVAC(const unsigned char* block, const unsigned char* expected, const unsigned char* keys) {
  return macEquals(block, expected, keys) ? 0 : -1;
}

int LWSFBValidateCipher(const unsigned char* block, const unsigned char* entry, const unsigned char* keys) {
  // GCM needs somewhere to put the plaintext; the scratch block is cleansed on return.
  auto scratch = LWSecureBlock::make();
  if (!scratch) return -1;
  return lwsf::driver()->cpGCMDecrypt(block, kBlock, lwsf::gcmKey(keys), LW_SF_KEY_LENGTH, entry, 16, entry + 16, 16,
                                      scratch->cipherBlock(), kBlock) == 0
             ? 0
             : -1;
}

int LWSFBValidate(std::string_view baseName, LWSecureFileContext* ctx, const unsigned char* keys) {
  auto& env = pf::Env::current();
  auto info = env.statDescriptor(ctx->fd);
  if (!info.ok()) return lwsf::failWith(ctx, LWSFErrorIO, info.error());
  if (info->size % kBlock != 0) return fail(ctx, LWSFErrorIntegrity, EIO);
  const uint64_t blocks = info->size / kBlock;
  // An empty file has no header to check and passes with the context's logical size untouched.
  if (blocks == 0) return 0;
  if (blocks > LW_SF_LAST_PHYSICAL_BLOCK + 1) return fail(ctx, LWSFErrorIntegrity, EIO);

  // The walk reads a batch of blocks with each positioned read; every block
  // is still authenticated on its own.
  constexpr uint64_t kBatch = 64;
  std::vector<unsigned char> batch;
  auto header = LWSecureBlock::make();
  auto hmacBlock = LWSecureBlock::make();
  auto ivacBlock = LWSecureBlock::make();
  auto scratch = LWSecureBlock::make();
  try {
    batch.resize(kBatch * kBlock);
  } catch (const std::bad_alloc&) {
    return fail(ctx, LWSFErrorNoMemory, ENOMEM);
  }
  if (!header || !hmacBlock || !ivacBlock || !scratch) return fail(ctx, LWSFErrorNoMemory, ENOMEM);

  const auto* d = lwsf::driver();
  const unsigned char* currentHmac = nullptr;  // none until the first HMAC block
  const unsigned char* currentIvac = nullptr;
  // k counts HMAC blocks in the file, j IVAC blocks under the current parent, and e cipher blocks
  // under the current entry table.
  uint64_t k = 0, j = 0, e = 0;
  auto refuse = [&] { return fail(ctx, LWSFErrorIntegrity, EIO); };
  for (uint64_t first = 0; first < blocks; first += kBatch) {
    const uint64_t count = std::min(kBatch, blocks - first);
    auto read = env.readAt(ctx->fd, std::span(batch.data(), count * kBlock), first * kBlock);
    if (!read.ok() || *read != count * kBlock) return refuse();
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t b = first + i;
      const unsigned char* block = batch.data() + i * kBlock;
      switch (LWSFBBlockNumToType(b)) {
        case LWSFBlockHeader:
          std::memcpy(header->headerBlock(), block, kBlock);
          if (LWSFBValidateHdr(header->headerBlock(), baseName, ctx, keys) != 0) return refuse();
          break;
        case LWSFBlockHMAC:
          if (k >= 64 || LWSFBValidateHMAC(block, header->headerBlock() + kLWSFHMACTableOffset + 32 * k, keys) != 0)
            return refuse();
          ++k;
          j = 0;
          // Copied out because the next batch overwrites the buffer, while this block is needed
          // for the 16512 blocks after it.
          std::memcpy(hmacBlock->hmacBlock(), block, kBlock);
          currentHmac = hmacBlock->hmacBlock();
          currentIvac = nullptr;
          break;
        case LWSFBlockIVAC: {
          const unsigned char* table = currentHmac ? currentHmac : header->headerBlock() + kLWSFLevel1TableOffset;
          if (j >= (currentHmac ? 128u : 30u) || LWSFBValidateIVAC(block, table + 32 * j, keys) != 0) return refuse();
          ++j;
          e = 0;
          std::memcpy(ivacBlock->ivacBlock(), block, kBlock);
          currentIvac = ivacBlock->ivacBlock();
          break;
        }
        case LWSFBlockCipher: {
          const unsigned char* entries = currentIvac ? currentIvac : header->headerBlock() + kLWSFIVACTableOffset;
          if (e >= (currentIvac ? 128u : 30u)) return refuse();
          const unsigned char* entry = entries + 32 * e;
          if (d->cpGCMDecrypt(block, kBlock, lwsf::gcmKey(keys), LW_SF_KEY_LENGTH, entry, 16, entry + 16, 16,
                              scratch->cipherBlock(), kBlock) != 0)
            return refuse();
          ++e;
          break;
        }
        default: return refuse();
      }
    }
  }
  // A file cut short at a block boundary passes the walk; the sealed size
  // says how many blocks it must still have.
  if (ctx->logicalSize > 0) {
    // Size 122881 ends in cipher block 30, physical block 32, so at least 33 blocks must exist.
    // Subtracting 1 keeps an exact multiple of 4096 from demanding one block more.
    uint64_t lastPhysical = 0;
    if (ctx->logicalSize > LW_SF_MAX_LOGICAL_SIZE ||
        LWSFBCipherBlockNumToActual((ctx->logicalSize - 1) / kBlock, &lastPhysical) != 0 || blocks <= lastPhysical)
      return refuse();
  }
  return 0;
}
