#include "keys/securefile/LWSecureFileEngine.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/host/Env.h"

using lwsf::fail;
using lwsf::kBlock;

namespace {

// A table block (IVAC or HMAC) of a run, with its bytes before the run for
// putting it back when the run fails.
struct TableBlock {
  uint64_t physical = 0;
  bool present = false;  // lies inside the physical file
  std::unique_ptr<LWSecureBlock> now;
  std::unique_ptr<LWSecureBlock> before;
};

// Reads a table block; one beyond the end of the physical file is a new,
// zero-filled block. A failed read is a failure, never a zero block.
int loadTable(LWSecureFileContext* ctx, uint64_t physical, uint64_t physicalBlocks, TableBlock& table) {
  table.physical = physical;
  table.now = LWSecureBlock::make();
  table.before = LWSecureBlock::make();
  if (!table.now || !table.before) return fail(ctx, LWSFErrorNoMemory, ENOMEM);
  table.present = physical < physicalBlocks;
  if (table.present) {
    auto read = pf::Env::current().readAt(ctx->fd, std::span(table.now->ivacBlock(), kBlock), physical * kBlock);
    if (!read.ok() || *read != kBlock) return fail(ctx, LWSFErrorIO, EIO);
    std::memcpy(table.before->ivacBlock(), table.now->ivacBlock(), kBlock);
  }
  return 0;
}

// One write call: the header in memory, the physical size as it stands.
struct WriteState {
  LWSecureFileContext* ctx;
  const unsigned char* keys;
  unsigned char* header;
  uint64_t physicalBlocks;
};

// Writes one run of cipher blocks (all under one IVAC location) from SOURCE
// (null: zeros) at the position. On failure every block the run touched is
// put back as it was, blocks it appended are cut off and the header's tables
// are restored, so the file still opens under the last sealed header.
int64_t writeRun(WriteState& state, const unsigned char* source, uint64_t length) {
  LWSecureFileContext* ctx = state.ctx;
  auto& env = pf::Env::current();
  const auto* d = lwsf::driver();
  const uint64_t n = ctx->position / kBlock;
  const uint64_t end = std::min(lwsf::runEnd(n), lwsf::blocksFor(ctx->position + length));
  const uint64_t count = end - n;
  uint64_t firstPhysical;
  if (LWSFBCipherBlockNumToActual(n, &firstPhysical) != 0) return fail(ctx, LWSFErrorIO, EIO);
  const uint64_t dataBlocks = lwsf::blocksFor(ctx->logicalSize);

  TableBlock hmacTable, ivacTable;
  uint64_t hmacPhysical = 0, ivacPhysical = 0;
  if (n >= kLWSFLevel2FirstBlock) {
    LWSFBCipherBlockNumToHMACBlockNum(n, &hmacPhysical);
    if (loadTable(ctx, hmacPhysical, state.physicalBlocks, hmacTable) != 0) return -1;
  }
  if (n >= kLWSFHeaderEntries) {
    LWSFBCipherBlockNumToIVACBlockNum(n, &ivacPhysical);
    if (loadTable(ctx, ivacPhysical, state.physicalBlocks, ivacTable) != 0) return -1;
  }
  uint64_t firstIndex;
  LWSFBCipherBlockNumToIVACIdx(n, &firstIndex);
  unsigned char* entries =
      (n < kLWSFHeaderEntries ? state.header + kLWSFIVACTableOffset : ivacTable.now->ivacBlock()) + 32 * firstIndex;

  // The ciphertext already on disk in the run's range: merged into partly
  // written blocks and put back if the run fails.
  const uint64_t presentBlocks =
      state.physicalBlocks > firstPhysical ? std::min(count, state.physicalBlocks - firstPhysical) : 0;
  std::vector<unsigned char> before, after, headerBefore(state.header, state.header + kBlock);
  try {
    before.resize(presentBlocks * kBlock);
    after.resize(count * kBlock);
  } catch (const std::bad_alloc&) {
    return fail(ctx, LWSFErrorNoMemory, ENOMEM);
  }
  if (presentBlocks > 0) {
    auto read = env.readAt(ctx->fd, std::span(before.data(), before.size()), firstPhysical * kBlock);
    if (!read.ok() || *read != before.size()) return fail(ctx, LWSFErrorIO, EIO);
  }
  auto plain = LWSecureBlock::make();
  if (!plain) return fail(ctx, LWSFErrorNoMemory, ENOMEM);

  auto restoreHeader = [&] { std::memcpy(state.header, headerBefore.data(), kBlock); };
  uint64_t taken = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t blockNumber = n + i;
    const uint64_t offset = i == 0 ? ctx->position % kBlock : 0;
    const uint64_t take = std::min<uint64_t>(length - taken, kBlock - offset);
    unsigned char* entry = entries + 32 * i;
    const unsigned char* input = plain->cipherBlock();
    if (take == kBlock && source) {
      input = source + taken;  // a whole block replaces the old one unread
    } else {
      if (blockNumber < dataBlocks && take < kBlock) {
        if (i >= presentBlocks) return restoreHeader(), fail(ctx, LWSFErrorIO, EIO);
        if (d->cpGCMDecrypt(before.data() + i * kBlock, kBlock, lwsf::gcmKey(state.keys), LW_SF_KEY_LENGTH, entry, 16,
                            entry + 16, 16, plain->cipherBlock(), kBlock) != 0)
          return restoreHeader(), fail(ctx, LWSFErrorIntegrity, EIO);
      } else {
        std::memset(plain->cipherBlock(), 0, kBlock);
      }
      if (source) std::memcpy(plain->cipherBlock() + offset, source + taken, take);
      else std::memset(plain->cipherBlock() + offset, 0, take);
    }
    if (d->cpGenerateRandomNum(entry, 16) != 0 ||
        d->cpGCMEncrypt(input, kBlock, lwsf::gcmKey(state.keys), LW_SF_KEY_LENGTH, entry, 16, entry + 16, 16,
                        after.data() + i * kBlock, kBlock) != 0)
      return restoreHeader(), fail(ctx, LWSFErrorIO, EIO);
    taken += take;
  }

  // The tables that authenticate the run.
  if (ivacTable.now) {
    uint64_t slot;
    LWSFBCipherBlockNumToHMACIdx(n, &slot);
    unsigned char* target =
        (hmacTable.now ? hmacTable.now->hmacBlock() : state.header + kLWSFLevel1TableOffset) + 32 * slot;
    if (lwsf::hmac(state.keys, ivacTable.now->ivacBlock(), kBlock, target) != 0)
      return restoreHeader(), fail(ctx, LWSFErrorIO, EIO);
  }
  if (hmacTable.now) {
    uint64_t slot;
    LWSFBHMACBlockNumToHMACIdx(hmacPhysical, &slot);
    if (lwsf::hmac(state.keys, hmacTable.now->hmacBlock(), kBlock, state.header + kLWSFHMACTableOffset + 32 * slot) !=
        0)
      return restoreHeader(), fail(ctx, LWSFErrorIO, EIO);
  }

  // On disk: HMAC block, IVAC block, then the run's cipher blocks.
  pf::Status written;
  if (hmacTable.now)
    written = env.writeAt(ctx->fd, pf::ByteView(hmacTable.now->hmacBlock(), kBlock), hmacPhysical * kBlock);
  if (written.ok() && ivacTable.now)
    written = env.writeAt(ctx->fd, pf::ByteView(ivacTable.now->ivacBlock(), kBlock), ivacPhysical * kBlock);
  if (written.ok()) written = env.writeAt(ctx->fd, pf::ByteView(after.data(), after.size()), firstPhysical * kBlock);
  if (!written.ok()) {
    const int error = written.error().posixError();
    restoreHeader();
    // Best effort: what cannot be put back is reported by the next open.
    if (presentBlocks > 0)
      (void)env.writeAt(ctx->fd, pf::ByteView(before.data(), before.size()), firstPhysical * kBlock);
    if (ivacTable.present)
      (void)env.writeAt(ctx->fd, pf::ByteView(ivacTable.before->ivacBlock(), kBlock), ivacPhysical * kBlock);
    if (hmacTable.present)
      (void)env.writeAt(ctx->fd, pf::ByteView(hmacTable.before->hmacBlock(), kBlock), hmacPhysical * kBlock);
    (void)env.truncate(ctx->fd, state.physicalBlocks * kBlock);
    return fail(ctx, LWSFErrorIO, error);
  }

  state.physicalBlocks = std::max(state.physicalBlocks, firstPhysical + count);
  ctx->position += taken;
  ctx->logicalSize = std::max(ctx->logicalSize, ctx->position);
  return static_cast<int64_t>(taken);
}

int sealHeader(WriteState& state) {
  if (LWSFBUpdateHeader(state.header, state.ctx, state.keys) != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// Writes LENGTH bytes run by run; answers the bytes written before the first
// failure (the failure's codes stay in the context). The header is sealed
// after every run but the last (the caller seals that one), so a stop in the
// middle of a long write leaves a file that opens with the runs done so far.
uint64_t writeRuns(WriteState& state, const unsigned char* source, uint64_t length, bool& failed) {
  uint64_t done = 0;
  while (done < length) {
    const int64_t wrote = writeRun(state, source ? source + done : nullptr, length - done);
    if (wrote <= 0) {
      failed = true;
      break;
    }
    done += static_cast<uint64_t>(wrote);
    if (done < length && sealHeader(state) != 0) {
      failed = true;
      break;
    }
  }
  return done;
}

// Reads the header and the physical size for a write.
int beginWrite(LWSecureFileContext* ctx, const unsigned char* keys, std::unique_ptr<LWSecureBlock>& header,
               WriteState& state) {
  header = lwsf::readCheckedHeader(ctx, keys);
  if (!header) return -1;
  auto info = pf::Env::current().statDescriptor(ctx->fd);
  if (!info.ok()) return lwsf::failWith(ctx, LWSFErrorIO, info.error());
  state = WriteState{ctx, keys, header->headerBlock(), info->size / kBlock};
  return 0;
}

}  // namespace

int64_t LWSFWrite(LWSecureFileContext* ctx, const unsigned char* keys, const void* buffer, uint64_t length) {
  if (length > LW_SF_MAX_LOGICAL_SIZE || ctx->position > LW_SF_MAX_LOGICAL_SIZE - length)
    return fail(ctx, LWSFErrorSizeLimit, EFBIG);
  std::unique_ptr<LWSecureBlock> header;
  WriteState state{};
  if (beginWrite(ctx, keys, header, state) != 0) return -1;

  bool failed = false;
  // A gap after the end is filled with zeros first.
  if (ctx->position > ctx->logicalSize) {
    const uint64_t target = ctx->position;
    ctx->position = ctx->logicalSize;
    const uint64_t gap = target - ctx->logicalSize;
    if (writeRuns(state, nullptr, gap, failed) != gap) {
      ctx->position = target;
      (void)sealHeader(state);
      return -1;
    }
  }
  const uint64_t written = writeRuns(state, static_cast<const unsigned char*>(buffer), length, failed);
  const int savedErrno = errno;
  const int savedError = ctx->lastError;
  if (sealHeader(state) != 0) return -1;
  if (failed) {
    ctx->lastError = savedError;
    errno = savedErrno;
    if (written == 0) return -1;
  }
  return static_cast<int64_t>(written);
}

int64_t LWSFRead(LWSecureFileContext* ctx, const unsigned char* keys, void* buffer, uint64_t length) {
  if (length == 0 || ctx->position >= ctx->logicalSize) return 0;
  auto& env = pf::Env::current();
  const auto* d = lwsf::driver();
  auto* out = static_cast<unsigned char*>(buffer);
  const uint64_t dataBlocks = lwsf::blocksFor(ctx->logicalSize);
  std::unique_ptr<LWSecureBlock> header, ivac;
  auto plain = LWSecureBlock::make();
  if (!plain) return fail(ctx, LWSFErrorNoMemory, ENOMEM);
  std::vector<unsigned char> cipher;
  uint64_t done = 0;
  while (done < length && ctx->position < ctx->logicalSize) {
    const uint64_t want = std::min(length - done, ctx->logicalSize - ctx->position);
    const uint64_t n = ctx->position / kBlock;
    const uint64_t end = std::min({lwsf::runEnd(n), lwsf::blocksFor(ctx->position + want)});
    if (end > dataBlocks) return fail(ctx, LWSFErrorIO, EIO);
    const uint64_t count = end - n;
    uint64_t physical, index;
    if (LWSFBCipherBlockNumToActual(n, &physical) != 0) return fail(ctx, LWSFErrorIO, EIO);
    LWSFBCipherBlockNumToIVACIdx(n, &index);
    const unsigned char* entries;
    if (n < kLWSFHeaderEntries) {
      if (!header && !(header = lwsf::readCheckedHeader(ctx, keys))) return fail(ctx, ctx->lastError, EIO);
      entries = header->headerBlock() + kLWSFIVACTableOffset;
    } else {
      uint64_t ivacPhysical;
      LWSFBCipherBlockNumToIVACBlockNum(n, &ivacPhysical);
      if (!(ivac = LWSFBReadBlock(ivacPhysical, ctx))) return -1;
      entries = ivac->ivacBlock();
    }
    try {
      cipher.resize(count * kBlock);
    } catch (const std::bad_alloc&) {
      return fail(ctx, LWSFErrorNoMemory, ENOMEM);
    }
    auto read = env.readAt(ctx->fd, std::span(cipher.data(), count * kBlock), physical * kBlock);
    if (!read.ok() || *read != count * kBlock) return fail(ctx, LWSFErrorIO, EIO);
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned char* entry = entries + 32 * (index + i);
      const uint64_t offset = ctx->position % kBlock;
      const uint64_t take = std::min({length - done, ctx->logicalSize - ctx->position, kBlock - offset});
      // A whole block decrypts straight into the caller's buffer.
      unsigned char* target = take == kBlock ? out + done : plain->cipherBlock();
      if (d->cpGCMDecrypt(cipher.data() + i * kBlock, kBlock, lwsf::gcmKey(keys), LW_SF_KEY_LENGTH, entry, 16,
                          entry + 16, 16, target, kBlock) != 0) {
        if (take == kBlock) OPENSSL_cleanse(target, kBlock);
        return fail(ctx, LWSFErrorIO, EIO);
      }
      if (take != kBlock) std::memcpy(out + done, plain->cipherBlock() + offset, take);
      done += take;
      ctx->position += take;
    }
  }
  return static_cast<int64_t>(done);
}

int64_t LWSFLseek(LWSecureFileContext* ctx, int64_t offset, int whence) {
  if (ctx->flags & O_APPEND) return static_cast<int64_t>(ctx->position);
  constexpr uint64_t kMax = LW_SF_MAX_LOGICAL_SIZE;
  switch (whence) {
    case SEEK_SET:
      if (offset < 0 || static_cast<uint64_t>(offset) > kMax) return fail(ctx, LWSFErrorSizeLimit, EINVAL);
      ctx->position = static_cast<uint64_t>(offset);
      break;
    case SEEK_CUR:
    case SEEK_END: {
      const uint64_t base = whence == SEEK_CUR ? ctx->position : ctx->logicalSize;
      if (offset >= 0 && static_cast<uint64_t>(offset) > kMax - std::min(base, kMax))
        return fail(ctx, LWSFErrorSizeLimit, EINVAL);
      if (offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base) return fail(ctx, LWSFErrorBeforeStart, EINVAL);
      ctx->position =
          offset >= 0 ? base + static_cast<uint64_t>(offset) : base - (static_cast<uint64_t>(-(offset + 1)) + 1);
      break;
    }
    default: return fail(ctx, LWSFErrorBadWhence, EINVAL);
  }
  return static_cast<int64_t>(ctx->position);
}

int LWSFFstat(LWSecureFileContext* ctx, struct stat* record) {
  auto info = pf::Env::current().statDescriptor(ctx->fd);
  if (!info.ok()) return lwsf::failWith(ctx, LWSFErrorIO, info.error());
  struct stat out {};
  out.st_mode = S_IFREG | info->mode;
  out.st_dev = static_cast<dev_t>(info->device);
  out.st_ino = static_cast<ino_t>(info->inode);
  out.st_nlink = 1;
  out.st_mtim.tv_sec = info->modifiedNs / 1000000000;
  out.st_mtim.tv_nsec = info->modifiedNs % 1000000000;
  out.st_blksize = kBlock;
  out.st_blocks = static_cast<blkcnt_t>(info->size / 512);
  out.st_size = static_cast<off_t>(ctx->logicalSize);
  *record = out;
  return 0;
}

namespace {

// Cuts the file after cipher block LAST (or to the header alone when the file
// becomes empty) in steps, so that a stop between them leaves a file that
// holds every block its sealed size needs: the header names the new size
// (all entries kept), the cut, then the kept IVAC and HMAC blocks of the new
// last block with their entries after it cleared and their HMACs renewed,
// and last the header without the entries of the blocks cut off (unused
// entries are zero).
int shrink(LWSecureFileContext* ctx, const unsigned char* keys, uint64_t length) {
  auto header = lwsf::readCheckedHeader(ctx, keys);
  if (!header) return -1;
  unsigned char* h = header->headerBlock();
  const uint64_t oldSize = ctx->logicalSize;
  ctx->logicalSize = length;
  if (LWSFBUpdateHeader(h, ctx, keys) != 0) {
    ctx->logicalSize = oldSize;
    return -1;
  }
  uint64_t keepBlocks = 1;  // the header
  if (length > 0) {
    LWSFBCipherBlockNumToActual((length - 1) / kBlock, &keepBlocks);
    ++keepBlocks;
  }
  auto cut = pf::Env::current().truncate(ctx->fd, keepBlocks * kBlock);
  if (!cut.ok()) {
    const int result = lwsf::failWith(ctx, LWSFErrorIO, cut.error());
    ctx->logicalSize = oldSize;
    (void)LWSFBUpdateHeader(h, ctx, keys);  // best effort; either size opens
    return result;
  }
  std::unique_ptr<LWSecureBlock> hmacBlock, ivacBlock;
  uint64_t hmacPhysical = 0, ivacPhysical = 0;
  if (length == 0) {
    std::memset(h + kLWSFIVACTableOffset, 0, kBlock - kLWSFIVACTableOffset);
  } else {
    const uint64_t last = (length - 1) / kBlock;
    const bool sameLastBlock = (oldSize - 1) / kBlock == last;
    if (!sameLastBlock && last < kLWSFHeaderEntries) {
      std::memset(h + kLWSFIVACTableOffset + 32 * (last + 1), 0, 32 * (kLWSFHeaderEntries - last - 1));
      std::memset(h + kLWSFLevel1TableOffset, 0, kBlock - kLWSFLevel1TableOffset);
    } else if (!sameLastBlock) {
      if (last >= kLWSFLevel2FirstBlock) {
        LWSFBCipherBlockNumToHMACBlockNum(last, &hmacPhysical);
        if (!(hmacBlock = LWSFBReadBlock(hmacPhysical, ctx))) return -1;
      }
      LWSFBCipherBlockNumToIVACBlockNum(last, &ivacPhysical);
      if (!(ivacBlock = LWSFBReadBlock(ivacPhysical, ctx))) return -1;
      uint64_t entry, slot;
      LWSFBCipherBlockNumToIVACIdx(last, &entry);
      LWSFBCipherBlockNumToHMACIdx(last, &slot);
      std::memset(ivacBlock->ivacBlock() + 32 * (entry + 1), 0, 32 * (127 - entry));
      unsigned char* slots = hmacBlock ? hmacBlock->hmacBlock() : h + kLWSFLevel1TableOffset;
      const uint64_t slotCount = hmacBlock ? 128 : 30;
      if (lwsf::hmac(keys, ivacBlock->ivacBlock(), kBlock, slots + 32 * slot) != 0) return fail(ctx, LWSFErrorIO, EIO);
      std::memset(slots + 32 * (slot + 1), 0, 32 * (slotCount - slot - 1));
      if (!hmacBlock) {
        std::memset(h + kLWSFHMACTableOffset, 0, kBlock - kLWSFHMACTableOffset);
      } else {
        uint64_t k;
        LWSFBHMACBlockNumToHMACIdx(hmacPhysical, &k);
        if (lwsf::hmac(keys, hmacBlock->hmacBlock(), kBlock, h + kLWSFHMACTableOffset + 32 * k) != 0)
          return fail(ctx, LWSFErrorIO, EIO);
        std::memset(h + kLWSFHMACTableOffset + 32 * (k + 1), 0, 32 * (64 - k - 1));
      }
    }
  }
  if (hmacBlock && LWSFBWriteBlock(hmacPhysical, hmacBlock->hmacBlock(), ctx) != 0) return -1;
  if (ivacBlock && LWSFBWriteBlock(ivacPhysical, ivacBlock->ivacBlock(), ctx) != 0) return -1;
  return LWSFBUpdateHeader(h, ctx, keys);
}

}  // namespace

int LWSFFtruncate(LWSecureFileContext* ctx, const unsigned char* keys, int64_t length) {
  if (length < 0) return fail(ctx, ctx->lastError, EINVAL);
  const auto target = static_cast<uint64_t>(length);
  if (target > LW_SF_MAX_LOGICAL_SIZE) return fail(ctx, LWSFErrorSizeLimit, EFBIG);
  if (target == ctx->logicalSize) return 0;
  const uint64_t saved = ctx->position;
  int result;
  if (target < ctx->logicalSize) {
    result = shrink(ctx, keys, target);
  } else {
    // Growing writes zeros through the write engine, sealed once at the end.
    std::unique_ptr<LWSecureBlock> header;
    WriteState state{};
    result = beginWrite(ctx, keys, header, state);
    if (result == 0) {
      ctx->position = ctx->logicalSize;
      bool failed = false;
      const uint64_t gap = target - ctx->logicalSize;
      const uint64_t wrote = writeRuns(state, nullptr, gap, failed);
      const int savedErrno = errno;
      result = sealHeader(state);
      if (result == 0 && wrote != gap) {
        errno = savedErrno;
        result = -1;
      }
    }
  }
  ctx->position = saved;
  return result;
}
