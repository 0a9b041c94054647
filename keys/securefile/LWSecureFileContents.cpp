#include "keys/securefile/LWSecureFileContents.h"

#include <fcntl.h>

#include <cerrno>

#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "platform/app/ProcessInfo.h"
#include "platform/host/Env.h"

namespace {

// Writes all of BYTES through FD; 0 or -1 with errno.
int writeAll(int fd, pf::ByteView bytes) {
  if (bytes.empty()) return 0;
  const ssize_t wrote = LWSecureFileWrite(fd, bytes.data(), bytes.size());
  if (wrote == static_cast<ssize_t>(bytes.size())) return 0;
  if (wrote >= 0) errno = EIO;
  return -1;
}

int closeKeepingErrno(int fd) {
  const int error = errno;
  LWSecureFileClose(fd);
  errno = error;
  return -1;
}

void removeKeepingErrno(const std::string& path) {
  const int error = errno;
  (void)pf::Env::current().remove(path);
  errno = error;
}

}  // namespace

int LWSecureFileWriteContents(const char* path, const LWSecureFileKeySource& keys, pf::ByteView bytes, unsigned options,
                              unsigned mode, const LWSecureFileFinish& finish) {
  auto target = lwsf::fileSystemPath(path);
  if (!target || target->empty()) {
    errno = EINVAL;
    return -1;
  }
  if (const int refused = lwsf::confineToSandbox(*target, true)) {
    errno = refused;
    return -1;
  }
  const bool atomic = options & LWSecureFileWriteAtomic;
  const bool exclusive = options & LWSecureFileWriteWithoutOverwriting;
  if (atomic && exclusive) {
    errno = EINVAL;
    return -1;
  }
  if (!atomic) {
    // A failure removes the file only when this write made it; a file that
    // was there stays, changed as a write in place leaves it.
    const int flags = O_CREAT | O_RDWR | (exclusive ? O_EXCL : O_TRUNC);
    bool created = false;
    const int fd = lwsf::openSecureFile(lwsf::OpenRequest{target->c_str(), keys.groupId, keys.keystore, flags,
                                                          static_cast<mode_t>(mode), std::nullopt, &created});
    if (fd < 0) return -1;
    if (writeAll(fd, bytes) != 0) {
      closeKeepingErrno(fd);
      if (created) removeKeepingErrno(*target);
      return -1;
    }
    LWSecureFileClose(fd);
    if (finish && !finish(*target)) {
      if (created) (void)pf::Env::current().remove(*target);
      errno = 0;
      return -1;
    }
    return 0;
  }

  // The temporary file lies beside the target and is bound to its name.
  const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  const std::string temporary = *target + unique;
  const int fd =
      lwsf::openSecureFile(lwsf::OpenRequest{temporary.c_str(), keys.groupId, keys.keystore, O_CREAT | O_EXCL | O_RDWR,
                                             static_cast<mode_t>(mode), LWSFBBaseName(*target)});
  if (fd < 0) return -1;
  auto& env = pf::Env::current();
  if (writeAll(fd, bytes) != 0) {
    closeKeepingErrno(fd);
    removeKeepingErrno(temporary);
    return -1;
  }
  auto synced = env.sync(fd);
  LWSecureFileClose(fd);
  if (!synced.ok()) {
    errno = synced.error().posixError();
    removeKeepingErrno(temporary);
    return -1;
  }
  if (finish && !finish(temporary)) {
    (void)env.remove(temporary);
    errno = 0;
    return -1;
  }
  auto renamed = env.rename(temporary, *target);
  if (!renamed.ok()) {
    errno = renamed.error().posixError();
    removeKeepingErrno(temporary);
    return -1;
  }
  (void)env.syncDirectory(std::filesystem::path(*target).parent_path());
  return 0;
}

std::optional<pf::Bytes> LWSecureFileReadContents(const char* path, const LWSecureFileKeySource& keys) {
  const int fd = lwsf::openSecureFile(lwsf::OpenRequest{path, keys.groupId, keys.keystore, O_RDONLY, 0, std::nullopt});
  if (fd < 0) return std::nullopt;
  struct stat record {};
  if (LWSecureFstat(fd, &record) != 0) {
    closeKeepingErrno(fd);
    return std::nullopt;
  }
  pf::Bytes content;
  try {
    content.resize(static_cast<std::size_t>(record.st_size));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    closeKeepingErrno(fd);
    return std::nullopt;
  }
  const ssize_t got = content.size() == 0 ? 0 : LWSecureFileRead(fd, content.data(), content.size());
  if (got != static_cast<ssize_t>(content.size())) {
    if (got >= 0) errno = EIO;
    closeKeepingErrno(fd);
    return std::nullopt;
  }
  LWSecureFileClose(fd);
  return content;
}
