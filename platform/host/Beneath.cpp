#include "platform/host/detail/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pf {
namespace {

namespace fs = std::filesystem;

// The descriptor of `base` itself, for an empty relative path: a copy the
// caller closes like any other.
Result<int> sameFolder(int base) {
  const int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Failure::io(errno, "open");
  return fd;
}

bool staysBeneath(const fs::path& relative) {
  if (relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

#ifdef SYS_openat2
std::atomic<bool> gKernelLacksOpenat2{false};

// 0 and ENOSYS when the kernel (or a filter in front of it) has no openat2.
int openat2Beneath(int base, const fs::path& relative) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename elsewhere on the file system raced the lookup.
    if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
    return -1;
  }
}
#endif

}  // namespace

Result<int> openFolderBeneathByWalk(int base, const fs::path& relative) {
  if (!staysBeneath(relative)) return Failure::io(EXDEV, "open");
  auto folder = sameFolder(base);
  if (!folder) return folder;
  int current = *folder;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    const int next = ::openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(current);
    if (next < 0) return Failure::io(error, "open");
    struct stat st {};
    if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
      const int kind = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      ::close(next);
      return Failure::io(kind, "open");
    }
    current = next;
  }
  return current;
}

Result<int> openFolderBeneath(int base, const fs::path& relative) {
  if (relative.empty() || relative == ".") return sameFolder(base);
#ifdef SYS_openat2
  if (!gKernelLacksOpenat2.load(std::memory_order_relaxed)) {
    const int fd = openat2Beneath(base, relative);
    if (fd >= 0) return fd;
    if (errno != ENOSYS) return Failure::io(errno, "open");
    gKernelLacksOpenat2.store(true, std::memory_order_relaxed);
  }
#endif
  return openFolderBeneathByWalk(base, relative);
}

}  // namespace pf
