// The host's own file calls. Each answers the errno of the call that failed,
// retries interrupted calls and catches allocation failures, so nothing here
// throws.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/host/Env.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// Must be called before anything else that can change errno, such as a close.
Failure lastError(const char* call) { return Failure::io(errno, call); }

// A path holding NUL would reach the host cut short, naming another item.
bool holdsNul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// For times before 1970 the seconds are negative and the nanoseconds still count forward: -1 s and
// 500000000 ns give -500000000. timespecOf() is the inverse.
std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileInfo infoFrom(const struct statx& sx) {
  FileInfo info;
  info.kind = S_ISREG(sx.stx_mode)   ? FileKind::Regular
              : S_ISDIR(sx.stx_mode) ? FileKind::Directory
              : S_ISLNK(sx.stx_mode) ? FileKind::SymbolicLink
                                     : FileKind::Other;
  info.size = sx.stx_size;
  // Drops the file type and keeps the permissions with the set-user-ID, set-group-ID and sticky
  // bits: 0100644 becomes 0644.
  info.mode = sx.stx_mode & 07777;
  // Major number in the upper half, minor in the lower: device 8:1 becomes 0x800000001. Together
  // with the inode it tells whether two paths are the same file.
  info.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  info.inode = sx.stx_ino;
  info.links = sx.stx_nlink;
  info.modifiedNs = nanoseconds(sx.stx_mtime);
  // Not every file system records a birth time; the mask tells whether the kernel filled it in.
  // Otherwise bornNs keeps its initial value.
  if (sx.stx_mask & STATX_BTIME) info.bornNs = nanoseconds(sx.stx_btime);
  return info;
}

struct timespec timespecOf(std::int64_t ns) {
  struct timespec t = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // Division rounds towards zero, so a negative time leaves negative nanoseconds, which the kernel
  // rejects. Here -1500000000 first gives -1 s and -500000000 ns, then -2 s and 500000000 ns.
  if (t.tv_nsec < 0) {
    t.tv_sec -= 1;
    t.tv_nsec += 1000000000;
  }
  return t;
}

// An extended attribute's value through GET (getxattr(2) or a twin: NULL and
// 0 ask for the size); none when absent.
template <typename Get>
Result<std::optional<std::string>> readAttribute(Get get) {
  return guardStatus("getxattr", [&]() -> Result<std::optional<std::string>> {
    // The value can change between asking for its size and fetching it. A shorter one is cut to
    // the length fetched, a longer one starts the loop again, and one removed meanwhile counts as
    // absent.
    for (;;) {
      ssize_t size = get(nullptr, 0);
      if (size < 0) {
        if (errno == ENODATA) return std::optional<std::string>();
        return lastError("getxattr");
      }
      std::string value(static_cast<std::size_t>(size), '\0');
      ssize_t n = get(value.data(), value.size());
      if (n >= 0) {
        value.resize(static_cast<std::size_t>(n));
        return std::optional<std::string>(std::move(value));
      }
      if (errno == ENODATA) return std::optional<std::string>();
      if (errno != ERANGE) return lastError("getxattr");  // ERANGE: it grew meanwhile
    }
  });
}

// Serves both stat calls: with AT_EMPTY_PATH and an empty path, dirfd is itself the item
// described.
Result<FileInfo> statAt(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return lastError("stat");
  return infoFrom(sx);
}

// Holds no fields, so one object can serve all threads. Calls that take a path refuse one holding
// NUL with EINVAL before reaching the host.
class PosixEnv final : public Env {
 public:
  Result<int> open(const fs::path& path, int flags, std::uint32_t mode) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    for (;;) {
      // O_CLOEXEC is added to each open, so a program started later does not inherit the
      // descriptor; lockTaking() lifts this for a lock that is to outlive exec.
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd >= 0) return fd;
      if (errno != EINTR) return lastError("open");
    }
  }

  Result<std::size_t> readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) override {
    for (;;) {
      ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
      // One successful pread is the answer, even if it is short, and 0 means the end of the file.
      // A caller wanting everything must loop, as readOpenFile() does.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return lastError("read");
    }
  }

  Status writeAt(int fd, ByteView bytes, std::uint64_t offset) override {
    std::size_t done = 0;
    // A write may be partial: if 4096 of 10000 bytes go in, the next round writes the other 5904
    // at offset + 4096. After a failure, the bytes of earlier rounds stay in the file.
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError("write");
      }
      done += static_cast<std::size_t>(n);
    }
    return Status();
  }

  Status truncate(int fd, std::uint64_t size) override {
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0)
      if (errno != EINTR) return lastError("truncate");
    return Status();
  }

  Result<FileInfo> statDescriptor(int fd) override { return statAt(fd, "", AT_EMPTY_PATH); }

  // Moves the descriptor's own offset, which no call here reads: each read
  // and write names its offset.
  Result<std::optional<DataExtent>> nextData(int fd, std::uint64_t offset) override {
    const off_t begin = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (begin < 0) {
      if (errno == ENXIO) return std::optional<DataExtent>();  // a hole, or the end, to the end
      if (errno == EINVAL) return Env::nextData(fd, offset);   // the file system keeps no holes
      return lastError("seek");
    }
    // The end of the file counts as a hole, so data reaching the end gives the file's size. The
    // extent excludes its end: with data from 4096 to 8192, offset 0 gives {4096, 8192}, and a
    // caller can go on from 8192.
    const off_t end = ::lseek(fd, begin, SEEK_HOLE);
    if (end < 0) return lastError("seek");
    return std::optional<DataExtent>(DataExtent{static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)});
  }

  Status sync(int fd) override {
    while (::fsync(fd) != 0)
      if (errno != EINTR) return lastError("sync");
    return Status();
  }

  // Not retried on EINTR: Linux releases the descriptor whatever close answers.
  Status close(int fd) override { return ::close(fd) == 0 || errno == EINTR ? Status() : Status(lastError("close")); }

  Result<FileInfo> stat(const fs::path& path, bool followLinks) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    // Without followLinks a symbolic link is itself described, which is how FileKind::SymbolicLink
    // comes about.
    return statAt(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (holdsNul(from) || holdsNul(to)) return Failure::io(EINVAL, "path");
    // Replaces an existing target file in one step, and fails with EXDEV across file systems.
    return ::rename(from.c_str(), to.c_str()) == 0 ? Status() : Status(lastError("rename"));
  }

  Status remove(const fs::path& path) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    // Removes a file or an empty folder; a symbolic link goes itself, not what it points to.
    return ::remove(path.c_str()) == 0 ? Status() : Status(lastError("remove"));
  }

  Result<std::vector<std::string>> list(const fs::path& folder) override {
    if (holdsNul(folder)) return Failure::io(EINVAL, "path");
    return guardStatus("list", [&]() -> Result<std::vector<std::string>> {
      // The pointer closes the folder on each way out, also when adding a name throws.
      std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
      if (!dir) return lastError("list");
      std::vector<std::string> names;
      for (;;) {
        // readdir answers null both at the end and on an error; only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
          if (errno) return lastError("list");
          break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
      }
      // The host gives names in no fixed order; sorting by bytes makes the result repeatable.
      std::sort(names.begin(), names.end());
      return names;
    });
  }

  Status makeDirectory(const fs::path& path, std::uint32_t mode) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    // An existing item gives EEXIST, which HeldFolder::openBelow() relies on. The process's umask
    // still takes bits from the mode.
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? Status() : Status(lastError("mkdir"));
  }

  Status setMode(const fs::path& path, std::uint32_t mode) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    // Follows a symbolic link to its target, unlike setModificationTime(), and the umask plays no
    // part.
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? Status() : Status(lastError("chmod"));
  }

  Status setModificationTime(const fs::path& path, std::int64_t ns) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, timespecOf(ns)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? Status()
                                                                                : Status(lastError("utimes"));
  }

  Result<fs::path> resolve(const fs::path& path) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    return guardStatus("resolve", [&]() -> Result<fs::path> {
      // The kernel resolves the whole path in one open, and the descriptor's
      // name is the result: three calls, where realpath(3) reads every
      // component's link. Without /proc (or for an item gone meanwhile)
      // realpath answers.
      const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
      // O_PATH asks for no read permission on the item and does not wait on a FIFO.
      if (fd < 0) return lastError("resolve");
      char link[32];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      char name[PATH_MAX];
      const ssize_t n = ::readlink(link, name, sizeof name);
      ::close(fd);
      // readlink cuts a long name without saying so, so a completely filled buffer is not trusted.
      // It adds no NUL either, hence the view built from n.
      if (n > 0 && n < static_cast<ssize_t>(sizeof name) && name[0] == '/') {
        std::string_view resolved(name, static_cast<std::size_t>(n));
        // The kernel adds this ending once the item is unlinked. A living item whose real name
        // ends so also goes to realpath, which answers correctly for it.
        if (!resolved.ends_with(" (deleted)")) return fs::path(resolved);
      }
      // Given a null buffer, realpath allocates the result with malloc, so it must be released
      // with free.
      std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
      if (!real) return lastError("resolve");
      return fs::path(real.get());
    });
  }

  Result<fs::path> readLink(const fs::path& link) override {
    if (holdsNul(link)) return Failure::io(EINVAL, "path");
    return guardStatus("readlink", [&]() -> Result<fs::path> {
      std::string buffer(256, '\0');
      for (;;) {
        ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return lastError("readlink");
        // A full buffer may mean a cut target, so only a shorter answer is accepted. A target of
        // exactly 256 bytes therefore takes a second round with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) return fs::path(buffer.substr(0, static_cast<std::size_t>(n)));
        buffer.resize(buffer.size() * 2);
      }
    });
  }

  Status makeLink(const fs::path& target, const fs::path& link) override {
    if (holdsNul(target) || holdsNul(link)) return Failure::io(EINVAL, "path");
    // The target is stored as text and need not exist; a relative one is later resolved from the
    // link's folder.
    return ::symlink(target.c_str(), link.c_str()) == 0 ? Status() : Status(lastError("symlink"));
  }

  // The descriptor's own entry in /proc, followed: the file it holds, not a name.
  Status linkOpenFile(int fd, const fs::path& link) override {
    if (holdsNul(link)) return Failure::io(EINVAL, "path");
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    // Fails with EEXIST if the name is in use, unlike rename(), which replaces it.
    return ::linkat(AT_FDCWD, own, AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) == 0 ? Status()
                                                                                   : Status(lastError("link"));
  }

  Status setModeOf(int fd, std::uint32_t mode) override {
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? Status() : Status(lastError("chmod"));
  }

  Status setModificationTimeOf(int fd, std::int64_t ns) override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, timespecOf(ns)};
    return ::futimens(fd, times) == 0 ? Status() : Status(lastError("utimes"));
  }

  Result<std::optional<std::string>> attributeOf(int fd, const std::string& name) override {
    return readAttribute([&](void* into, std::size_t size) { return ::fgetxattr(fd, name.c_str(), into, size); });
  }

  Status setAttributeOf(int fd, const std::string& name, std::string_view value) override {
    // Flags of 0 create the attribute or replace its value.
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? Status() : Status(lastError("setxattr"));
  }

  Status removeAttributeOf(int fd, const std::string& name) override {
    // An attribute that is already absent counts as removed, so the call can be repeated.
    if (::fremovexattr(fd, name.c_str()) == 0 || errno == ENODATA) return Status();
    return lastError("removexattr");
  }

  Result<std::optional<std::string>> attribute(const fs::path& path, const std::string& name) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    return readAttribute(
        [&](void* into, std::size_t size) { return ::lgetxattr(path.c_str(), name.c_str(), into, size); });
  }

  Status setAttribute(const fs::path& path, const std::string& name, std::string_view value) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? Status()
                                                                                       : Status(lastError("setxattr"));
  }

  Status removeAttribute(const fs::path& path, const std::string& name) override {
    if (holdsNul(path)) return Failure::io(EINVAL, "path");
    if (::lremovexattr(path.c_str(), name.c_str()) == 0 || errno == ENODATA) return Status();
    return lastError("removexattr");
  }

  Result<FileLock> lock(const fs::path& lockFile, LockMode mode) override {
    auto held = take(lockFile, mode, 0, LockScope::ThisProgram);
    if (!held) return held.error();
    // The outer test covers failure; the inner optional has a value because without LOCK_NB flock
    // waits instead of finding the lock taken.
    return std::move(**held);
  }

  Result<std::optional<FileLock>> tryLock(const fs::path& lockFile, LockMode mode, LockScope scope) override {
    return take(lockFile, mode, LOCK_NB, scope);
  }

  Result<FileLock> lockFileOf(int fd, LockMode mode) override {
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    // A flock belongs to the open file description. Opening the file anew gives a separate one, so
    // this lock is independent of any held through fd and conflicts with it even within this
    // process. O_NONBLOCK and O_NOCTTY keep the reopening free of side effects on a FIFO or
    // terminal.
    auto reopened = open(own, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
    if (!reopened) return reopened.error();
    auto held = lockTaking(*reopened, mode, 0, LockScope::ThisProgram);
    if (!held) return held.error();
    return std::move(**held);
  }

  Result<FileLock> lockOpenFile(int fd, LockMode mode, bool wait) override {
    // A duplicate shares fd's open file description, so this is the same flock as fd's own, and
    // locking again converts its mode instead of conflicting. The duplicate gives the FileLock a
    // descriptor to own while the caller keeps fd.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return lastError("lock");
    auto held = lockTaking(own, mode, wait ? 0 : LOCK_NB, LockScope::ThisProgram);
    if (!held) return held.error();
    // The return type has no room for "none", so a taken lock becomes an EWOULDBLOCK failure here.
    if (!*held) return Failure::io(EWOULDBLOCK, "lock");
    return std::move(**held);
  }

 private:
  // flock(2) on LOCKFILE with FLAGS added; none when LOCK_NB finds the lock taken.
  Result<std::optional<FileLock>> take(const fs::path& lockFile, LockMode mode, int flags, LockScope scope) {
    if (holdsNul(lockFile)) return Failure::io(EINVAL, "path");
    // Creates the lock file when it is missing, for its owner alone.
    auto fd = open(lockFile, O_RDWR | O_CREAT, 0600);
    if (!fd) return fd.error();
    return lockTaking(*fd, mode, flags, scope);
  }

  // The lock on FD, which the lock then holds (FD is closed when the lock fails or is taken).
  Result<std::optional<FileLock>> lockTaking(int fd, LockMode mode, int flags, LockScope scope) {
    while (::flock(fd, (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | flags) != 0) {
      if (errno == EINTR) continue;
      // Both this test and the failure are taken from errno before the close below can change it.
      const bool taken = errno == EWOULDBLOCK;
      Failure failure = lastError("lock");
      ::close(fd);
      if (taken) return std::optional<FileLock>();
      return failure;
    }
    // The descriptor was opened close-on-exec; a lock for the next program too keeps it open.
    if (scope == LockScope::AcrossExec && ::fcntl(fd, F_SETFD, 0) != 0) {
      Failure failure = lastError("fcntl");
      ::close(fd);
      return failure;
    }
    // From here on the FileLock has charge of the descriptor, so no path after this one may close
    // it.
    return std::optional<FileLock>(FileLock(this, fd));
  }
};

}  // namespace

Env& Env::posix() {
  // Made once, on first use, and never deleted, so that objects destroyed during program exit can
  // still close their descriptors through it.
  static auto* env = new PosixEnv();
  return *env;
}

}  // namespace pf
