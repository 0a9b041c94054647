// Opening, closing and renaming secure files.

#include <fcntl.h>

#include <cstdarg>
#include <cstring>

#include "base/LWLog.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "keys/securefile/detail/LWSecureFileHeaderCheck.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/files/ConfinedPath.h"
#include "platform/host/Env.h"
#include "platform/text/Unicode.h"

using lwsf::fail;
using lwsf::failWith;
using lwsf::kBlock;

namespace {

mode_t modeFrom(int flags, va_list args) {
  return (flags & (O_CREAT | O_WRONLY)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int notRegularError(pf::FileKind kind) { return kind == pf::FileKind::Directory ? EISDIR : EINVAL; }

void forgetDescriptor(int fd) {
  LWSecureFileCloseCtxt(fd);
  LWSFKeyChainUnSetIndex(fd);
  LWSKeychainUnset(fd);
}

// Drops everything the open made for FD and closes it; errno survives. A
// refused or failed open never removes a name: another opener (another
// process of the app, its extension in a shared group) may already hold the
// file this open made, and would write into a file no name leads to. The
// keys are loaded before anything is opened, so an open refused for want of
// them makes nothing; what another failure leaves is an empty file, which
// opens as an empty secure file.
int abandon(int fd) {
  const int error = errno;
  forgetDescriptor(fd);
  (void)pf::Env::current().close(fd);
  errno = error;
  return -1;
}

// A truncating open of the non-empty file at FD (SIZE bytes) leaves the old
// file when it fails, and the old file or an empty one wherever it stops.
// Block 0 is first written again with its own bytes (a short file's padded
// with zeros): a full disk or a file-size limit below one block fails there,
// and what went in is what was there, or is cut off again. Only then is the
// file cut to nothing and given the fresh header for BASE_NAME, as an empty
// file is (a stop in between leaves an empty file, which opens as one). 0,
// or -1 with errno (EIO for the header).
int cutToFreshHeader(int fd, std::uint64_t size, const std::string& baseName, const unsigned char* keys) {
  auto& env = pf::Env::current();
  auto fresh = LWSecureBlock::make();
  auto old = LWSecureBlock::make();
  if (!fresh || !old) return fail(nullptr, 0, ENOMEM);
  auto kept = env.readAt(fd, std::span(old->headerBlock(), kBlock), 0);
  if (!kept.ok()) return failWith(nullptr, 0, kept.error());
  auto restore = [&](int error) {
    (void)env.writeAt(fd, pf::ByteView(old->headerBlock(), *kept), 0);
    if (size < kBlock) (void)env.truncate(fd, size);
    return fail(nullptr, 0, error);
  };
  if (LWSFBMakeFreshHeader(fresh->headerBlock(), baseName, keys) != 0) return fail(nullptr, 0, EIO);
  if (!env.writeAt(fd, pf::ByteView(old->headerBlock(), kBlock), 0)) return restore(EIO);
  if (auto cut = env.truncate(fd, 0); !cut) return restore(cut.error().posixError());
  if (!env.writeAt(fd, pf::ByteView(fresh->headerBlock(), kBlock), 0)) {
    (void)env.truncate(fd, 0);  // the same write just went in: only a disk filled meanwhile gets here
    return fail(nullptr, 0, EIO);
  }
  return 0;
}

// The physical file opened for the flags of a secure open. O_TRUNC is left
// for the open to apply once it holds the keys and the file's lock, and
// CREATED tells whether this very open made the file (a caller that made it
// under a private name removes it when the open then fails). NO_FOLLOW: a
// link at the name fails (ELOOP).
pf::Result<int> openPhysicalFile(const std::string& path, int flags, mode_t mode, bool noFollow, bool& created) {
  auto& env = pf::Env::current();
  int physical = flags & ~(O_APPEND | O_TRUNC);
  if (flags & (O_CREAT | O_WRONLY | O_TRUNC)) physical = (physical & ~O_ACCMODE) | O_RDWR;
  if (noFollow) physical |= O_NOFOLLOW;
  created = false;
  if (!(flags & O_CREAT) || (flags & O_EXCL)) {
    auto fd = env.open(path, physical, mode);
    created = fd.ok() && (flags & O_CREAT);
    return fd;
  }
  // Open what is there, or make it exclusively; a file made or removed in
  // between is met on the next round.
  for (int round = 0; round < 3; ++round) {
    auto fd = env.open(path, physical & ~O_CREAT, mode);
    if (fd.ok() || !fd.error().isNotFound()) return fd;
    fd = env.open(path, physical | O_EXCL, mode);
    if (fd.ok() || fd.error().posixError() != EEXIST) {
      created = fd.ok();
      return fd;
    }
  }
  return env.open(path, physical, mode);  // a link that points nowhere: open(2) makes its file
}

}  // namespace

std::optional<std::string> lwsf::fileSystemPath(const char* path) {
  if (!path) return std::nullopt;
  return pf::fileSystemRepresentation(path);
}

int lwsf::confineToSandbox(std::string& path, bool forWriting, bool* inGroup) {
  auto confined = pf::files::confinedFile(path, forWriting);
  if (!confined.ok()) return confined.error().posixError();
  path = confined->path.string();
  if (inGroup) *inGroup = confined->inGroup;
  return 0;
}

int lwsf::openConfinedFile(std::string& path, int flags, mode_t mode, bool& created) {
  created = false;
  const bool changes = (flags & (O_ACCMODE | O_CREAT | O_TRUNC)) != O_RDONLY;
  bool inGroup = false;
  if (const int refused = confineToSandbox(path, changes, &inGroup)) return fail(nullptr, 0, refused);

  // Only regular files: a folder or a device is refused before it is opened
  // (a FIFO would block the open). In a group's container a link at the name
  // is not followed.
  auto existing = pf::Env::current().stat(path, !inGroup);
  if (existing.ok() && existing->kind == pf::FileKind::SymbolicLink) return fail(nullptr, 0, ELOOP);
  if (existing.ok() && existing->kind != pf::FileKind::Regular)
    return fail(nullptr, 0, notRegularError(existing->kind));

  auto opened = openPhysicalFile(path, flags, mode, inGroup, created);
  return opened.ok() ? *opened : failWith(nullptr, 0, opened.error());
}

pf::Result<std::optional<pf::FileLock>> lwsf::lockOpenFile(int fd, pf::LockMode mode) {
  auto lock = pf::Env::current().lockFileOf(fd, mode);
  if (lock.ok()) return std::optional<pf::FileLock>(std::move(*lock));
  const int error = lock.error().posixError();
  if (error == EACCES || error == EROFS || error == EPERM) return std::optional<pf::FileLock>();
  return lock.error();
}

namespace {
// How many new files at its name a rename or a replacing write follows
// before it gives up (EAGAIN) or replaces what is there.
constexpr int kRenameTurns = 32;
}  // namespace

pf::Status lwsf::takeEmptyName(int fd, const std::string& from, const std::string& to) {
  auto& env = pf::Env::current();
  auto linked = env.linkOpenFile(fd, to);
  if (!linked.ok()) return linked;
  // A name taken is given back when the old one cannot be dropped, so a
  // failed take leaves the names as they were (an old name already gone
  // leaves the file at the new one alone).
  auto dropped = env.remove(from);
  if (dropped.ok() || dropped.error().posixError() == ENOENT) return pf::Status();
  (void)env.remove(to);
  return dropped;
}

bool lwsf::namesOpenFile(const std::string& path, int fd) {
  auto& env = pf::Env::current();
  auto named = env.stat(path, false);
  auto open = env.statDescriptor(fd);
  return named.ok() && open.ok() && named->device == open->device && named->inode == open->inode;
}

pf::Status lwsf::replaceHoldingLock(const std::string& from, const std::string& to) {
  auto& env = pf::Env::current();
  // Each turn follows one change of the name; past that many the name is
  // replaced as it stands, as it was before any lock.
  for (int turn = 0; turn < kRenameTurns; ++turn) {
    auto fd = env.open(to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.ok() && fd.error().posixError() == ENOENT) {
      // Nothing at the name: FROM's file takes it only while it stays empty
      // (a file put there meanwhile is held like any other).
      auto temporary = env.open(from, O_RDONLY | O_NOFOLLOW);
      if (!temporary.ok()) return temporary.error();
      auto taken = takeEmptyName(*temporary, from, to);
      (void)env.close(*temporary);
      if (!taken.ok() && taken.error().posixError() == EEXIST) continue;
      return taken;
    }
    if (!fd.ok()) break;
    auto info = env.statDescriptor(*fd);
    std::optional<pf::FileLock> held;
    bool named = false;
    if (info.ok() && info->kind == pf::FileKind::Regular) {
      auto lock = lockOpenFile(*fd, pf::LockMode::Exclusive);
      if (lock.ok() && *lock) held = std::move(**lock);
      named = lock.ok() && namesOpenFile(to, *fd);
    }
    if (named || !info.ok() || info->kind != pf::FileKind::Regular) {
      auto renamed = env.rename(from, to);
      (void)env.close(*fd);
      return renamed;
    }
    (void)env.close(*fd);
  }
  return env.rename(from, to);
}

int lwsf::takeUpSealedState(LWSecureFileContext* ctx, const unsigned char* keys, pf::LockMode mode,
                            pf::FileLock& held) {
  auto& env = pf::Env::current();
  auto lock = lockOpenFile(ctx->fd, mode);
  if (!lock.ok()) return failWith(ctx, LWSFErrorIO, lock.error());
  if (*lock) held = std::move(**lock);
  auto header = LWSecureBlock::make();
  if (!header) return fail(ctx, LWSFErrorNoMemory, ENOMEM);
  auto read = env.readAt(ctx->fd, std::span(header->headerBlock(), kBlock), 0);
  if (!read.ok()) return failWith(ctx, LWSFErrorIO, read.error());
  if (*read == 0) return 0;
  uint64_t size;
  if (*read != kBlock || checkHeader(ctx, header->headerBlock(), keys, &size) != 0)
    return fail(ctx, LWSFErrorIntegrity, EIO);
  ctx->logicalSize = size;
  if (ctx->flags & O_APPEND) ctx->position = size;
  return 0;
}

int lwsf::openSecureFile(const OpenRequest& request) {
  if (!driver()) return fail(nullptr, 0, EINVAL);
  auto path = fileSystemPath(request.path);
  if (!path || path->empty()) return fail(nullptr, 0, path ? ENOENT : EINVAL);
  // The keys first: an open refused for want of them makes and changes nothing.
  KeySet keys;
  const std::uint64_t wipes = keyWipes();
  if (loadKeys(driver(), keys.bytes, request.groupId, request.keystore) != 0) return fail(nullptr, 0, EACCES);
  bool madeIt = false;
  const int fd = openConfinedFile(*path, request.flags, request.mode, madeIt);
  if (request.made) *request.made = madeIt;
  if (fd < 0) return -1;
  auto& env = pf::Env::current();
  forgetDescriptor(fd);  // whatever a plain close of this number left behind

  if (request.keystore) LWSFSetKeychain(fd, request.keystore);
  else if (request.groupId) LWSFKeyChainSetIndex(fd, request.groupId);
  else LWLog::lwLogAtLevel(LWLogLevelDebug, "Opening secure file without group id or keystore");
  if (!request.keystore) holdKeys(fd, driver(), keys.bytes, wipes);  // the descriptor's calls derive nothing again

  // No other descriptor changes the file while it is cut, validated or
  // given its fresh header.
  auto lock = lockOpenFile(fd, pf::LockMode::Exclusive);
  if (!lock.ok()) {
    errno = lock.error().posixError();
    return abandon(fd);
  }
  auto info = env.statDescriptor(fd);
  if (!info.ok()) {
    errno = info.error().posixError();
    return abandon(fd);
  }
  if (info->kind != pf::FileKind::Regular) {
    errno = notRegularError(info->kind);
    return abandon(fd);
  }
  const std::string baseName = request.bindName ? *request.bindName : LWSFBBaseName(*path);
  if ((request.flags & O_TRUNC) && info->size > 0) {
    if (cutToFreshHeader(fd, info->size, baseName, keys.bytes) != 0) return abandon(fd);
    info->size = kBlock;  // validated below as any file: the fresh header alone
  }
  LWSecureFileContext* ctx = LWSecurefileOpenCtxt(fd);
  if (!ctx) {
    errno = ENOMEM;
    return abandon(fd);
  }
  ctx->flags = request.flags;

  if (info->size > 0) {
    // The header the walk validated is the one every later read checks against.
    auto header = LWSFBValidate(baseName, ctx, keys.bytes) == 0 ? LWSFBReadBlock(0, ctx) : nullptr;
    if (!header || LWSFBValidateHdr(header->headerBlock(), baseName, ctx, keys.bytes) != 0) {
      errno = EIO;
      return abandon(fd);
    }
    rememberHeader(fd, header->headerBlock(), ctx->logicalSize);
  } else {
    auto header = LWSecureBlock::make();
    if (!header) {
      fail(ctx, LWSFErrorNoMemory, ENOMEM);
      return abandon(fd);
    }
    const bool written = LWSFBMakeFreshHeader(header->headerBlock(), baseName, keys.bytes) == 0 &&
                         LWSFBWriteBlock(0, header->headerBlock(), ctx) == 0;
    if (written) rememberHeader(fd, header->headerBlock(), 0);
    if (!written) {
      // A read-only open of an empty file still serves (it reads as empty
      // and hands out its keys); a writable one must not leave a broken file.
      if ((request.flags & O_ACCMODE) != O_RDONLY || (request.flags & (O_CREAT | O_TRUNC))) {
        (void)env.truncate(fd, 0);
        errno = EIO;  // after the clean-up, which may set errno
        return abandon(fd);
      }
      ctx->lastError = LWSFErrorIO;
    }
  }
  if (request.flags & O_APPEND) ctx->position = ctx->logicalSize;
  return fd;
}

extern "C" int LWSecureFileOpen(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeFrom(flags, args);
  va_end(args);
  return lwsf::openSecureFile(lwsf::OpenRequest{path, nullptr, nullptr, flags, mode, std::nullopt});
}

extern "C" int LWSharedSecureFileOpen(const char* path, const char* groupId, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeFrom(flags, args);
  va_end(args);
  return lwsf::openSecureFile(lwsf::OpenRequest{path, groupId, nullptr, flags, mode, std::nullopt});
}

int LWFileOpenWithKeystore(const char* path, const pf::Id& keystore, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeFrom(flags, args);
  va_end(args);
  return lwsf::openSecureFile(lwsf::OpenRequest{path, nullptr, keystore, flags, mode, std::nullopt});
}

int LWSecureFileOpenInternal(const char* groupId, const pf::Id& keystore, const char* path, int flags, mode_t mode) {
  return lwsf::openSecureFile(lwsf::OpenRequest{path, groupId, keystore, flags, mode, std::nullopt});
}

extern "C" int LWSecureFileClose(int fd) {
  if (!lwsf::driver()) return fail(nullptr, 0, EINVAL);
  if (LWSecureFileCloseCtxt(fd) != 0) return fail(nullptr, 0, EBADF);
  LWSFKeyChainUnSetIndex(fd);
  LWSKeychainUnset(fd);
  (void)pf::Env::current().close(fd);
  return 0;
}

pf::Id LWSecureFileGetKeys(const char* path, const char* groupId, int flags) {
  const int fd = lwsf::openSecureFile(lwsf::OpenRequest{path, groupId, nullptr, flags, 0, std::nullopt});
  if (fd < 0) return nullptr;
  pf::Id keys = LWSFGetKeys(lwsf::driver(), fd);
  LWSecureFileClose(fd);
  return keys;
}

namespace {

std::optional<int> renameOnce(const std::string& source, const std::string& target, const char* groupId,
                              const pf::Id& keystore);

// Renames FROM to TO and binds the file to its new name; a file whose
// rebinding fails goes back under its old name, so it never lies under a
// name it does not open under.
int renameSecureFile(const char* from, const char* to, const char* groupId, const pf::Id& keystore) {
  const auto source = lwsf::fileSystemPath(from);
  auto target = lwsf::fileSystemPath(to);
  if (!source || !target || target->empty()) return fail(nullptr, 0, EINVAL);
  if (const int refused = lwsf::confineToSandbox(*target, true)) return fail(nullptr, 0, refused);
  for (int turn = 0;; ++turn) {
    const std::optional<int> done = renameOnce(*source, *target, groupId, keystore);
    if (done) return *done;
    if (turn == kRenameTurns - 1) return fail(nullptr, 0, EAGAIN);
  }
}

// One try of a rename: nullopt when the source's name no longer leads to the
// file it opened and locked (an atomic write replaced it meanwhile): that
// file is not moved, and the rename tries the one at the name now.
std::optional<int> renameOnce(const std::string& source, const std::string& target, const char* groupId,
                              const pf::Id& keystore) {
  const int fd = lwsf::openSecureFile(lwsf::OpenRequest{source.c_str(), groupId, keystore, O_RDWR, 0, std::nullopt});
  if (fd < 0) return -1;
  auto closeWith = [fd](int result) {
    const int error = errno;
    LWSecureFileClose(fd);
    errno = error;
    return result;
  };
  LWSecureFileContext* ctx = LWSecurefileLookupCtxt(fd);
  lwsf::KeySet keys;
  if (LWSFKeyChainLoad(lwsf::driver(), keys.bytes, fd) != 0) return closeWith(fail(ctx, LWSFErrorKeys, EACCES));
  pf::FileLock held;
  if (lwsf::takeUpSealedState(ctx, keys.bytes, pf::LockMode::Exclusive, held) != 0) return closeWith(-1);
  auto header = lwsf::readCheckedHeader(ctx, keys.bytes);
  if (!header) return closeWith(fail(ctx, ctx->lastError, EIO));
  auto& env = pf::Env::current();
  // A link at the source's name moves as a link: the file it leads to keeps
  // its name, and the binding to it.
  auto named = env.stat(source, false);
  if (named.ok() && named->kind == pf::FileKind::SymbolicLink) {
    auto renamed = env.rename(source, target);
    return closeWith(renamed.ok() ? 0 : lwsf::failWith(ctx, LWSFErrorIO, renamed.error()));
  }
  if (!lwsf::namesOpenFile(source, fd)) {
    closeWith(0);
    return std::nullopt;
  }
  // The file the rename replaces at the target is held too, without
  // waiting (two renames of one pair of names would wait on each other):
  // while another call holds it, this turn ends and the rename tries again.
  // A target that is the source's own file (the same name, or another link
  // to it) is held already and is not locked a second time.
  std::optional<pf::FileLock> replaced;
  bool targetEmpty = false;
  if (lwsf::namesOpenFile(target, fd)) {
  } else if (auto other = env.open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); !other.ok()) {
    targetEmpty = other.error().posixError() == ENOENT;
  } else {
    auto info = env.statDescriptor(*other);
    bool held = true;
    if (info.ok() && info->kind == pf::FileKind::Regular) {
      auto lock = env.lockOpenFile(*other, pf::LockMode::Exclusive, false);
      if (lock.ok()) replaced = std::move(*lock);
      held = lock.ok() && lwsf::namesOpenFile(target, *other);
    }
    (void)env.close(*other);
    if (!held) {
      closeWith(0);
      return std::nullopt;
    }
  }
  // A failed rename leaves both names as they were: the file is bound to its
  // new name (under its lock) before it takes that name, so a header that
  // cannot be written fails the call before anything at the target is
  // replaced, and a rename that fails puts the old binding back.
  auto old = LWSecureBlock::make();
  if (!old) return closeWith(fail(ctx, LWSFErrorNoMemory, ENOMEM));
  std::memcpy(old->headerBlock(), header->headerBlock(), kBlock);
  if (LWSFBNameHMAC(LWSFBBaseName(target), keys.bytes, header->headerBlock() + kLWSFNameHMACOffset) != 0 ||
      LWSFBUpdateHeader(header->headerBlock(), ctx, keys.bytes) != 0)
    return closeWith(fail(ctx, ctx->lastError, errno ? errno : EIO));
  auto renamed = targetEmpty ? lwsf::takeEmptyName(fd, source, target) : env.rename(source, target);
  if (!renamed.ok()) {
    if (env.writeAt(fd, pf::ByteView(old->headerBlock(), kBlock), 0).ok())
      lwsf::rememberHeader(fd, old->headerBlock(), ctx->logicalSize);
    if (targetEmpty && renamed.error().posixError() == EEXIST) {
      closeWith(0);
      return std::nullopt;  // a file was put at the target meanwhile
    }
    return closeWith(lwsf::failWith(ctx, LWSFErrorIO, renamed.error()));
  }
  return closeWith(0);
}

}  // namespace

extern "C" int LWSecureFileRename(const char* from, const char* to) {
  return renameSecureFile(from, to, nullptr, nullptr);
}

extern "C" int LWSharedSecureFileRename(const char* from, const char* to, const char* groupId) {
  return renameSecureFile(from, to, groupId, nullptr);
}

int LWSecureFileRenameWithKeystore(const char* from, const char* to, const pf::Id& keystore) {
  return renameSecureFile(from, to, nullptr, keystore);
}
