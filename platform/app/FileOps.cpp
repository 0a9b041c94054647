/*
 * Carries out file operations on plain paths with POSIX and std::filesystem calls, and keeps the
 * marks of filemarks in step with them. The changing operations check their preconditions first,
 * such as existence and immutability, and then touch the disk. createFile and createDirectory make
 * the item and hand its attributes to setAttributesOfItem; createFile writes through writeFile,
 * and moveItem falls back on copyItem and removeItem. Immutability is a mark that this code itself
 * enforces, so a new operation that changes items has to check it too.
 */
#include "platform/app/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace pf::files {
namespace {

namespace fs = std::filesystem;

// Returns false so that a caller can store an errno value and leave in one statement.
bool fail(std::error_code& error, int code) {
  error.assign(code, std::generic_category());
  return false;
}

bool isImmutable(const fs::path& path) { return filemarks::immutable(path); }

// Tests the item itself, then walks a real folder. symlink_status keeps a link to a folder from
// being entered, so marks behind links do not count.
bool anyImmutableBelow(const fs::path& path) {
  if (isImmutable(path)) return true;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (isImmutable(it->path())) return true;
  return false;
}

// write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at offset 4
// with 6 left. A call interrupted by a signal is repeated. On failure errno is left for the
// caller, and an empty span succeeds without a write.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}


}  // namespace

const char* fileTypeName(FileType type) {
  switch (type) {
    case FileType::Regular: return "NSFileTypeRegular";
    case FileType::Directory: return "NSFileTypeDirectory";
    case FileType::SymbolicLink: return "NSFileTypeSymbolicLink";
    case FileType::Other: return "NSFileTypeUnknown";
  }
  return "NSFileTypeUnknown";
}

// Follows links, so a dangling link does not exist here, while the symlink_status checks of the
// other operations count it as present.
bool itemExists(const fs::path& path, bool* isDirectory) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  bool found = !ec && fs::exists(st);
  if (isDirectory) *isDirectory = found && fs::is_directory(st);
  return found;
}

bool writeFile(const fs::path& path, std::span<const uint8_t> bytes, const WriteOptions& options,
               std::error_code& error) {
  error.clear();
  if (path.empty()) return fail(error, ENOENT);
  if (options.protectionClass && !isFileProtectionClass(*options.protectionClass)) return fail(error, EINVAL);
  // The rename that ends an atomic write replaces its target, so it cannot honour
  // withoutOverwriting.
  if (options.atomic && options.withoutOverwriting) return fail(error, EINVAL);
  std::error_code ec;
  bool present = fs::exists(fs::symlink_status(path, ec));
  if (present && options.withoutOverwriting) return fail(error, EEXIST);
  if (present && isImmutable(path)) return fail(error, EPERM);

  if (options.atomic) {
    // The temporary file sits beside the target because rename works only within one file system.
    // For "notes.txt" the parent is empty, so the name becomes "./.notes.txt." plus 12 random
    // characters and ".tmp".
    fs::path tmp = uniquePath(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                              "." + path.filename().string() + ".", ".tmp");
    // uniquePath only looks for a free name and does not reserve it; O_EXCL makes the open fail if
    // the name was taken since.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, errno);
    bool ok = writeAll(fd, bytes);
    // Saved at once, because close and copyMarks may overwrite errno.
    int err = errno;
    ::close(fd);
    if (ok && present) filemarks::copyMarks(path, tmp);  // a replaced file keeps its marks
    // The rename runs only after a complete write, so a failure up to here leaves the target's old
    // contents untouched. Its errno is taken before unlink can change it.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      if (ok) err = errno;
      ::unlink(tmp.c_str());
      return fail(error, err);
    }
  } else {
    // O_EXCL lets the kernel refuse a file that appeared after the check above; otherwise existing
    // contents are cut to nothing before the write.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.withoutOverwriting ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return fail(error, errno);
    bool ok = writeAll(fd, bytes);
    int err = errno;
    ::close(fd);
    if (!ok) return fail(error, err);
  }
  // Comes after copyMarks, so a requested class wins over the one carried over from the replaced
  // file.
  if (options.protectionClass && !filemarks::setProtectionClass(path, *options.protectionClass, error)) return false;
  return true;
}

// Reads until read returns 0 and so needs no size in advance. An empty file gives an empty vector;
// an error midway gives nothing, not the part already read.
std::optional<std::vector<uint8_t>> readFile(const fs::path& path, std::error_code& error) {
  error.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno);
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(error, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

// Writes atomically, so a reader of the path finds the old contents or the new, never a partial
// file. Attributes follow in a second step, once the file has its final name.
bool createFile(const fs::path& path, std::span<const uint8_t> contents, const AttributeChanges& attributes,
                std::error_code& error) {
  if (fs::is_directory(path)) return fail(error, EISDIR);
  WriteOptions options;
  options.atomic = true;
  if (!writeFile(path, contents, options, error)) return false;
  return setAttributesOfItem(path, attributes, error);
}

// With intermediates, a folder that already exists is accepted and still receives the attributes.
// Without them, mkdir fails when the folder exists or its parent is missing.
bool createDirectory(const fs::path& path, bool withIntermediates, const AttributeChanges& attributes,
                     std::error_code& error) {
  error.clear();
  if (withIntermediates) {
    if (fs::exists(path) && !fs::is_directory(path)) return fail(error, EEXIST);
    fs::create_directories(path, error);
    if (error) return false;
  } else {
    if (::mkdir(path.c_str(), 0755) != 0) return fail(error, errno);
  }
  return setAttributesOfItem(path, attributes, error);
}

bool removeItem(const fs::path& path, std::error_code& error) {
  error.clear();
  if (!fs::exists(fs::symlink_status(path, error))) return fail(error, ENOENT);
  // The whole tree is checked before anything is deleted, so one immutable item deep inside keeps
  // its siblings too.
  if (anyImmutableBelow(path)) return fail(error, EPERM);
  fs::remove_all(path, error);
  return !error;
}

bool moveItem(const fs::path& from, const fs::path& to, std::error_code& error) {
  error.clear();
  if (!fs::exists(fs::symlink_status(from, error))) return fail(error, ENOENT);
  if (fs::exists(fs::symlink_status(to, error))) return fail(error, EEXIST);
  if (isImmutable(from)) return fail(error, EPERM);
  // Also resets `error`, in which the lookup of the absent destination may have left a code.
  fs::rename(from, to, error);
  // The source is removed only after the copy succeeded, so a failed copy loses nothing.
  if (error.value() == EXDEV) {  // another file system: copy, then remove
    if (!files::copyItem(from, to, error)) return false;
    return files::removeItem(from, error);
  }
  return !error;
}

bool copyItem(const fs::path& from, const fs::path& to, std::error_code& error) {
  error.clear();
  if (!fs::exists(fs::symlink_status(from, error))) return fail(error, ENOENT);
  if (fs::exists(fs::symlink_status(to, error))) return fail(error, EEXIST);
  // Links are recreated as links instead of copying what they point to. The marks are carried over
  // separately afterwards, first for the top item and then for those below it.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) return false;
  filemarks::copyMarks(from, to);
  if (fs::is_directory(from)) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      filemarks::copyMarks(it->path(), to / fs::relative(it->path(), from));
  }
  return true;
}

// Directory order is unspecified, so sorting by byte value gives a stable result. An error during
// the listing discards the names found so far, while an empty folder gives an empty list.
std::optional<std::vector<std::string>> contentsOfDirectory(const fs::path& path, std::error_code& error) {
  error.clear();
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(path, error); !error && it != fs::directory_iterator(); it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Attributes> attributesOfItem(const fs::path& path, std::error_code& error) {
  error.clear();
  struct stat st{};
  // lstat describes a link itself, so its type is reported as SymbolicLink and not as that of its
  // target.
  if (::lstat(path.c_str(), &st) != 0) {
    fail(error, errno);
    return std::nullopt;
  }
  Attributes a;
  a.type = S_ISREG(st.st_mode) ? FileType::Regular
           : S_ISDIR(st.st_mode) ? FileType::Directory
           : S_ISLNK(st.st_mode) ? FileType::SymbolicLink
                                 : FileType::Other;
  a.size = static_cast<uint64_t>(st.st_size);
  // Drops the file type bits and keeps permissions with setuid, setgid and sticky: 0100644 becomes
  // 0644.
  a.posixPermissions = static_cast<uint16_t>(st.st_mode & 07777);
  a.modificationDate = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  a.creationDate = filemarks::creationDate(path).value_or(a.modificationDate);
  a.immutable = filemarks::immutable(path);
  a.protectionClass = filemarks::protectionClass(path);
  a.excludedFromBackup = filemarks::excludedFromBackup(path);
  return a;
}

// Applies the changes one after another and stops at the first failure; those already made stay.
// Existence, the protection class and immutability are checked before the first change.
bool setAttributesOfItem(const fs::path& path, const AttributeChanges& changes, std::error_code& error) {
  error.clear();
  if (!fs::exists(fs::symlink_status(path, error))) return fail(error, ENOENT);
  if (changes.protectionClass && !isFileProtectionClass(*changes.protectionClass)) return fail(error, EINVAL);
  // An immutable item takes no change but the one that lifts immutability.
  if (isImmutable(path) && !(changes.immutable && !*changes.immutable)) {
    bool onlyImmutable = !changes.protectionClass && !changes.creationDate && !changes.modificationDate &&
                         !changes.posixPermissions && !changes.excludedFromBackup;
    if (!onlyImmutable) return fail(error, EPERM);
  }
  if (changes.immutable && !*changes.immutable && !filemarks::setImmutable(path, false, error)) return false;
  if (changes.posixPermissions) {
    fs::permissions(path, static_cast<fs::perms>(*changes.posixPermissions & 07777), error);
    if (error) return false;
  }
  if (changes.modificationDate) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(changes.modificationDate->time_since_epoch()).count();
    // UTIME_OMIT leaves the access time alone. 1500000000 ns splits into 1 s and 500000000 ns.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, errno);
  }
  if (changes.creationDate && !filemarks::setCreationDate(path, *changes.creationDate, error)) return false;
  if (changes.protectionClass && !filemarks::setProtectionClass(path, *changes.protectionClass, error)) return false;
  if (changes.excludedFromBackup && !filemarks::setExcludedFromBackup(path, *changes.excludedFromBackup, error))
    return false;
  // Set last, so an earlier failure does not leave the item locked with only part of its changes.
  if (changes.immutable && *changes.immutable && !filemarks::setImmutable(path, true, error)) return false;
  return true;
}

fs::path uniquePath(const fs::path& directory, const std::string& prefix, const std::string& suffix) {
  // One generator per thread, so concurrent callers need no lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    std::string name = prefix;
    // The size minus one leaves out the terminating zero, so the index runs from 0 to 61.
    for (int i = 0; i < 12; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
    fs::path candidate = directory / (name + suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace pf::files
