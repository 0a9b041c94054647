/*
 * Keeps each mark as text in one extended attribute of the item. The public functions build on
 * readAttr, writeAttr and removeAttr, whose system calls act on a symbolic link itself, not its
 * target. A flag is the attribute holding "1", while a creation date is a decimal count of
 * nanoseconds, with the file system's own times as fallback. Nothing is cached, so each read sees
 * what is on disk.
 */
#include "platform/app/FileMarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <vector>

namespace pf {

namespace fs = std::filesystem;

bool isFileProtectionClass(const std::string& value) {
  return value == kFileProtectionNone || value == kFileProtectionComplete ||
         value == kFileProtectionCompleteUnlessOpen || value == kFileProtectionCompleteUntilFirstUserAuthentication;
}

namespace filemarks {
namespace {

constexpr const char* kProtectionAttr = "user.pf.protection";
constexpr const char* kBackupAttr = "user.pf.excluded-from-backup";
constexpr const char* kImmutableAttr = "user.pf.immutable";
constexpr const char* kCreationAttr = "user.pf.creation-ns";
constexpr const char* kAllAttrs[] = {kProtectionAttr, kBackupAttr, kImmutableAttr, kCreationAttr};

// A value longer than the buffer makes the call fail and reads as absent. The length comes from
// the call, since the stored value has no terminating zero.
std::optional<std::string> readAttr(const fs::path& path, const char* name) {
  char buffer[256];
  ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

bool writeAttr(const fs::path& path, const char* name, const std::string& value, std::error_code& error) {
  if (::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  error.clear();
  return true;
}

// ENODATA counts as success, so clearing a mark that was never set succeeds.
bool removeAttr(const fs::path& path, const char* name, std::error_code& error) {
  if (::lremovexattr(path.c_str(), name) != 0 && errno != ENODATA) {
    error.assign(errno, std::generic_category());
    return false;
  }
  error.clear();
  return true;
}

// Off removes the attribute instead of writing "0", so a cleared item looks the same as one never
// marked; the flag readers accept only "1".
bool setFlag(const fs::path& path, const char* name, bool on, std::error_code& error) {
  return on ? writeAttr(path, name, "1", error) : removeAttr(path, name, error);
}

}  // namespace

std::optional<std::string> protectionClass(const fs::path& path) { return readAttr(path, kProtectionAttr); }

bool setProtectionClass(const fs::path& path, const std::string& value, std::error_code& error) {
  if (!isFileProtectionClass(value)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return writeAttr(path, kProtectionAttr, value, error);
}

bool excludedFromBackup(const fs::path& path) { return readAttr(path, kBackupAttr) == "1"; }
bool setExcludedFromBackup(const fs::path& path, bool excluded, std::error_code& error) {
  return setFlag(path, kBackupAttr, excluded, error);
}

bool immutable(const fs::path& path) { return readAttr(path, kImmutableAttr) == "1"; }
bool setImmutable(const fs::path& path, bool on, std::error_code& error) { return setFlag(path, kImmutableAttr, on, error); }

std::optional<Clock::time_point> creationDate(const fs::path& path) {
  if (auto stored = readAttr(path, kCreationAttr)) {
    // Text that stoll cannot parse, or a number beyond its range, throws and falls through to the
    // file system's times.
    try {
      return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::stoll(*stored))));
    } catch (...) {
    }
  }
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  // The returned mask tells whether the file system reported a birth time; stx_btime may be used
  // only then.
  auto stamp = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  auto ns = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(ns));
}

bool setCreationDate(const fs::path& path, Clock::time_point date, std::error_code& error) {
  // A date 1.5 seconds past the epoch is stored as "1500000000", which creationDate parses back.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  return writeAttr(path, kCreationAttr, std::to_string(ns), error);
}

// Only adds or overwrites: a mark that `from` lacks stays as it is on `to`.
void copyMarks(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  for (const char* name : kAllAttrs)
    if (auto value = readAttr(from, name)) writeAttr(to, name, *value, ignored);
}

}  // namespace filemarks
}  // namespace pf
