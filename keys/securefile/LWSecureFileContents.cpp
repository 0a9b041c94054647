#include "keys/securefile/LWSecureFileContents.h"

#include <fcntl.h>

#include <cerrno>

#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/detail/LWSecureFileInPlace.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "platform/app/ProcessInfo.h"
#include "platform/files/FileOps.h"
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

enum class Filled { Written, NotOpened, Failed };

// Opens AT for WRITE with FLAGS added, fills it, runs the finish on it and,
// given PUBLISH, gives the complete file its name through the descriptor
// before closing it; errno set when not written (0 when the finish failed).
Filled fillFile(const std::string& at, int flags, const lwsf::InPlaceWrite& write,
                std::optional<std::string> bindName = std::nullopt, const std::function<int(int fd)>& publish = nullptr,
                bool* made = nullptr) {
  const int fd = lwsf::openSecureFile(lwsf::OpenRequest{at.c_str(), write.groupId, write.keystore, flags | write.access,
                                                        write.mode, std::move(bindName), made});
  if (fd < 0) return Filled::NotOpened;
  int failed = write.fill ? write.fill(fd) : 0;
  if (failed == 0 && write.finish && !write.finish(at)) {
    errno = 0;
    failed = -1;
  }
  if (failed == 0 && publish) failed = publish(fd);
  const int error = errno;
  LWSecureFileClose(fd);
  errno = error;
  return failed == 0 ? Filled::Written : Filled::Failed;
}

// A private name beside TARGET never exceeds the longest name a folder
// takes: TARGET's name with a unique suffix, the name cut where needed.
std::string uniqueBeside(const std::string& target) {
  const std::string unique = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  const std::size_t slash = target.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, start) + pf::files::nameLeavingRoom(target.substr(start), unique.size()) + unique;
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
    lwsf::InPlaceWrite write{keys.groupId, keys.keystore,
                             O_RDWR,       static_cast<mode_t>(mode),
                             exclusive,    [&](int fd) { return writeAll(fd, bytes); },
                             finish};
    return lwsf::writeInPlace(*target, write);
  }

  // The temporary file lies beside the target and is bound to its name.
  const std::string temporary = uniqueBeside(*target);
  bool made = false;
  const int fd =
      lwsf::openSecureFile(lwsf::OpenRequest{temporary.c_str(), keys.groupId, keys.keystore, O_CREAT | O_EXCL | O_RDWR,
                                             static_cast<mode_t>(mode), LWSFBBaseName(*target), &made});
  if (fd < 0) {
    if (made) removeKeepingErrno(temporary);  // the open made it and failed: nobody else knows this name
    return -1;
  }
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
  auto renamed = lwsf::replaceHoldingLock(temporary, *target);
  if (!renamed.ok()) {
    errno = renamed.error().posixError();
    removeKeepingErrno(temporary);
    return -1;
  }
  (void)env.syncDirectory(std::filesystem::path(*target).parent_path());
  return 0;
}

// A refused or failed write never removes a name another call may hold:
// another process of the app (or its extension) may have opened the file at
// the name, or written it whole, meanwhile. So a new file is written under a
// private name and linked to its name only when complete.
int lwsf::writeInPlace(const std::string& target, const InPlaceWrite& write) {
  if (!write.exclusive) {
    switch (fillFile(target, O_TRUNC, write)) {
      case Filled::Written: return 0;
      case Filled::Failed: return -1;
      case Filled::NotOpened:
        if (errno != ENOENT) return -1;
    }
  }
  auto& env = pf::Env::current();
  // The very file written takes the name, whatever its private name shows by
  // now; EEXIST when anything took the name meanwhile.
  int linkError = 0;
  auto publish = [&](int fd) {
    const pf::Status linked = env.linkOpenFile(fd, target);
    linkError = linked ? 0 : linked.error().posixError();
    return 0;
  };
  const std::string temporary = uniqueBeside(target);
  bool made = false;
  const Filled staged = fillFile(temporary, O_CREAT | O_EXCL, write, LWSFBBaseName(target), publish, &made);
  if (staged == Filled::NotOpened) {
    if (made) removeKeepingErrno(temporary);  // made by this call, under a name no other call holds
    return -1;
  }
  removeKeepingErrno(temporary);
  if (staged == Filled::Failed) return -1;
  if (linkError == 0) return 0;
  if (linkError == EEXIST && write.exclusive) {
    errno = EEXIST;
    return -1;
  }
  // Something took the name meanwhile (a file another call wrote, or a link
  // of the app's own that leads nowhere yet), or the file system keeps one
  // name a file: written in place, through such a link; a failure leaves it.
  return fillFile(target, O_CREAT | (write.exclusive ? O_EXCL : O_TRUNC), write) == Filled::Written ? 0 : -1;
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
