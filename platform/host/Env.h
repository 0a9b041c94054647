#pragma once

// The platform's one door to the host's files. Every file read, write,
// rename, removal, directory listing or creation, extended attribute,
// cross-process lock and descriptor-level call of the platform goes through
// the Env in use, so that a test can put a fault-injecting Env in its place
// and see what each failure, or a crash at each step, leaves on disk.
//
// Every call answers a Status or a Result and never throws. Descriptors are
// real host descriptors (later code hands them to the host app).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Status.h"

namespace pf {

enum class FileKind { Regular, Directory, SymbolicLink, Other };

struct PF_EXPORT FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;              // since 1970
  std::optional<std::int64_t> bornNs = {};  // when the file system keeps a birth time
  std::uint64_t links = 1;                  // names the file has; 0 once removed while open

  // Same file, same contents as far as the file system tells.
  bool sameVersionAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
  }
};

// The kinds of host calls, for injected faults and journals.
enum class EnvCall {
  Open,
  Read,
  Write,
  Truncate,
  Stat,
  Sync,
  Close,
  Rename,
  Remove,
  List,
  MakeDirectory,
  SetMode,
  SetTimes,
  Resolve,
  Link,
  Attribute,
  Lock,
};
PF_EXPORT const char* envCallName(EnvCall call);

enum class LockMode { Shared, Exclusive };
// Who holds a lock taken with tryLock: this program, or also the program
// this process becomes with exec(2) (the lock's descriptor stays open across
// it), so that a launcher can hand a program a lock it holds for its whole
// run.
enum class LockScope { ThisProgram, AcrossExec };

// A stretch of a file that holds data, from `begin` up to `end` (exclusive).
struct DataExtent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

class Env;

// A cross-process lock held on a lock file; released when destroyed (or when
// the process ends, as a crash would).
class PF_EXPORT FileLock {
 public:
  FileLock() = default;
  FileLock(Env* env, int fd) : env_(env), fd_(fd) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  void release();
  Env* env_ = nullptr;
  int fd_ = -1;
};

struct PF_EXPORT AtomicWriteOptions {
  std::uint32_t newFileMode = 0600;  // a replaced file keeps its own mode
  // Runs on the complete temporary file just before it replaces the target
  // (to carry the replaced file's marks over, for instance).
  std::function<Status(const std::filesystem::path& temporary)> beforeReplace = {};
  // Runs on the temporary file's descriptor once its contents and mode are
  // in, before it is synced and before beforeReplace (attributes set on the
  // very file written, whatever its name shows meanwhile).
  std::function<Status(int fd)> onFile = {};
};

class PF_EXPORT Env {
 public:
  virtual ~Env() = default;

  // The host's own calls.
  static Env& posix();
  // The Env the platform uses now: posix() unless a test set another.
  static Env& current();
  // Sets the Env of the whole process (nullptr: posix()).
  static void setDefault(Env* env);

  // ---- descriptors ----
  // open(2) with O_CLOEXEC added.
  virtual Result<int> open(const std::filesystem::path& path, int flags, std::uint32_t mode = 0600) = 0;
  // Up to into.size() bytes at offset; 0 at the end of the file.
  virtual Result<std::size_t> readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) = 0;
  // Every byte at offset, or a failure.
  virtual Status writeAt(int fd, ByteView bytes, std::uint64_t offset) = 0;
  virtual Status truncate(int fd, std::uint64_t size) = 0;
  virtual Result<FileInfo> statDescriptor(int fd) = 0;
  // The first stretch of data at or after OFFSET, up to the hole that follows
  // it (lseek(2) SEEK_DATA, SEEK_HOLE); nothing when only a hole or the end
  // of the file follows. Where the host keeps no holes, the rest of the file
  // is data: this answer, which an Env that knows no better gives too.
  virtual Result<std::optional<DataExtent>> nextData(int fd, std::uint64_t offset);
  virtual Status sync(int fd) = 0;
  virtual Status close(int fd) = 0;

  // ---- paths ----
  virtual Result<FileInfo> stat(const std::filesystem::path& path, bool followLinks = true) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A file, a symbolic link or an empty folder.
  virtual Status remove(const std::filesystem::path& path) = 0;
  // The names in a folder, sorted, without "." and "..".
  virtual Result<std::vector<std::string>> list(const std::filesystem::path& folder) = 0;
  virtual Status makeDirectory(const std::filesystem::path& path, std::uint32_t mode = 0755) = 0;
  // chmod(2): follows a symbolic link.
  virtual Status setMode(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // The modification time of the item itself (a link is not followed).
  virtual Status setModificationTime(const std::filesystem::path& path, std::int64_t ns) = 0;
  // The absolute path with every link resolved; the path must exist.
  virtual Result<std::filesystem::path> resolve(const std::filesystem::path& path) = 0;
  virtual Result<std::filesystem::path> readLink(const std::filesystem::path& link) = 0;
  virtual Status makeLink(const std::filesystem::path& target, const std::filesystem::path& link) = 0;

  // ---- extended attributes of the item itself (a link is not followed) ----
  virtual Result<std::optional<std::string>> attribute(const std::filesystem::path& path, const std::string& name) = 0;
  virtual Status setAttribute(const std::filesystem::path& path, const std::string& name, std::string_view value) = 0;
  // Removing an absent attribute succeeds.
  virtual Status removeAttribute(const std::filesystem::path& path, const std::string& name) = 0;

  // ---- the file a descriptor holds, never looked up by name ----
  // fchmod(2), futimens(2) (the modification time) and the extended
  // attributes: what a name shows meanwhile (a link put in its place) is not
  // what changes.
  virtual Status setModeOf(int fd, std::uint32_t mode) = 0;
  virtual Status setModificationTimeOf(int fd, std::int64_t ns) = 0;
  virtual Result<std::optional<std::string>> attributeOf(int fd, const std::string& name) = 0;
  virtual Status setAttributeOf(int fd, const std::string& name, std::string_view value) = 0;
  // Removing an absent attribute succeeds.
  virtual Status removeAttributeOf(int fd, const std::string& name) = 0;
  // link(2) of the very file FD holds to the new name LINK (a link at LINK
  // not followed); fails (EEXIST) on any item at LINK, never replacing one,
  // and (ENOENT) for a file that has no name left.
  virtual Status linkOpenFile(int fd, const std::filesystem::path& link) = 0;

  // ---- cross-process locks ----
  // flock(2) on `lockFile` (created 0600 when missing); waits for the lock.
  virtual Result<FileLock> lock(const std::filesystem::path& lockFile, LockMode mode) = 0;
  // flock(2) on the open file FD holds, the lock keeping a descriptor of its
  // own (FD may be closed); waits for the lock, or without WAIT fails at once
  // (EWOULDBLOCK) while another holder's lock excludes it. Nothing is looked
  // up by name: the file locked is the one the caller opened and checked.
  // The lock lasts until both the FileLock and FD are closed, or the process
  // ends.
  virtual Result<FileLock> lockOpenFile(int fd, LockMode mode, bool wait = true) = 0;
  // flock(2) on a descriptor of its own, opened anew (read-only) on the very
  // file FD holds (/proc/self/fd, a file removed meanwhile included; nothing
  // is looked up by name and nothing is created): the lock is the
  // FileLock's alone and goes with it while FD stays open, so descriptors of
  // one file exclude each other as processes do. Waits for the lock.
  virtual Result<FileLock> lockFileOf(int fd, LockMode mode) = 0;
  // The same without waiting: none while another descriptor holds a lock
  // that conflicts. The kernel drops the lock when its holder ends, however
  // it ends.
  virtual Result<std::optional<FileLock>> tryLock(const std::filesystem::path& lockFile, LockMode mode,
                                                  LockScope scope) = 0;

  // ---- made of the calls above, so that a fault-injecting Env sees each step ----
  Result<Bytes> readFile(const std::filesystem::path& path);
  // Writes a temporary file in the same folder, syncs it, renames it over the
  // target and syncs the folder: a reader sees the old or the new contents,
  // never a mix, even after a crash.
  Status writeFileAtomically(const std::filesystem::path& path, ByteView bytes, const AtomicWriteOptions& options = {});
  // The same with the contents in pieces, written one after the other, so a
  // caller need not join them into one buffer first.
  Status writeFileAtomically(const std::filesystem::path& path, std::span<const ByteView> pieces,
                             const AtomicWriteOptions& options = {});
  // Writes in place: truncates an existing file, or with `exclusive` fails
  // (EEXIST) when the file exists.
  Status writeFileInPlace(const std::filesystem::path& path, ByteView bytes, bool exclusive, std::uint32_t mode = 0600);
  // Whether something is at the path (false also when the host cannot tell).
  bool exists(const std::filesystem::path& path, bool followLinks = false);
  Status makeDirectories(const std::filesystem::path& path, std::uint32_t mode = 0755);
  // A file, a link, or a folder with everything below it.
  Status removeAll(const std::filesystem::path& path);
  // resolve() for a path whose end may not exist yet: the existing part is
  // resolved and the rest appended.
  Result<std::filesystem::path> resolveExisting(const std::filesystem::path& path);
  Status syncDirectory(const std::filesystem::path& folder);
};

// Sets the Env of the process for its lifetime and restores the previous one.
class PF_EXPORT ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Whether NAME, in the folder of a file named TARGET_NAME, is the name
// writeFileAtomically gives its temporary file for that target
// (".<target name>.<random letters>.tmp"): what a write cut short leaves.
PF_EXPORT bool isAtomicWriteTemporary(std::string_view name, std::string_view targetName);

}  // namespace pf
