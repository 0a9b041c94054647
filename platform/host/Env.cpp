/*
 * Builds the larger file operations out of an Env's primitive calls and keeps the process-wide
 * choice of Env. Whole-file reads, replacing writes, recursive creation and removal, and resolving
 * of partly missing paths all go through the virtual calls, so a substituted Env sees each step.
 * Where several steps share a descriptor, it is closed on failure too and the first error is the
 * one reported. The default Env is one atomic pointer, shared by all threads and not owned here.
 */
#include "platform/host/Env.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "platform/host/Sandbox.h"
#include "platform/host/detail/HeldFolder.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

std::atomic<Env*> gDefault{nullptr};

// ENOTDIR counts as well: for a/b/c it is the answer when a/b is a plain file, and then nothing
// can exist at the path.
bool missing(const Failure& f) {
  return f.code == StatusCode::IOError && (f.systemError == ENOENT || f.systemError == ENOTDIR);
}

// ".<name>.<random>.tmp" beside the target: never a name a reader looks for.
constexpr std::size_t kTemporaryLetters = 10;
constexpr std::string_view kTemporarySuffix = ".tmp";
fs::path temporaryBeside(const fs::path& target) {
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Built by appends alone: GCC 12 misreads a literal joined in front.
  const std::string base = target.filename().string();
  std::string name;
  // The 16 are the two dots, the ten letters and the four characters of the suffix.
  name.reserve(base.size() + 16);
  name += '.';
  name += base;
  name += '.';
  // The -1 leaves out the literal's closing NUL, which would otherwise cut the name short.
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
  name += kTemporarySuffix;
  return target.parent_path() / name;
}

// A bare file name has an empty parent, which cannot be opened; its folder is the working
// directory.
fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Removes everything in FOLDER, each item named below its descriptor, so
// that a folder swapped for a link meanwhile is not entered.
Status removeEverythingIn(Env& env, const HeldFolder& folder) {
  auto names = env.list(folder.path());
  if (!names) return names.error();
  // The first failure ends the loop, leaving the remaining items in place.
  for (const auto& name : *names)
    if (Status s = env.removeAll(folder / name); !s) return s;
  return Status();
}

}  // namespace

bool isAtomicWriteTemporary(std::string_view name, std::string_view targetName) {
  const std::size_t size = 1 + targetName.size() + 1 + kTemporaryLetters + kTemporarySuffix.size();
  // The size is compared first, which keeps the accesses after it in range. For the target a.plist
  // it is 1 + 7 + 1 + 10 + 4 = 23. The ten letters themselves are not examined.
  return name.size() == size && name.front() == '.' && name.substr(1, targetName.size()) == targetName &&
         name[1 + targetName.size()] == '.' && name.ends_with(kTemporarySuffix);
}

const char* envCallName(EnvCall call) {
  switch (call) {
    case EnvCall::Open: return "open";
    case EnvCall::Read: return "read";
    case EnvCall::Write: return "write";
    case EnvCall::Truncate: return "truncate";
    case EnvCall::Stat: return "stat";
    case EnvCall::Sync: return "sync";
    case EnvCall::Close: return "close";
    case EnvCall::Rename: return "rename";
    case EnvCall::Remove: return "remove";
    case EnvCall::List: return "list";
    case EnvCall::MakeDirectory: return "mkdir";
    case EnvCall::SetMode: return "chmod";
    case EnvCall::SetTimes: return "utimes";
    case EnvCall::Resolve: return "resolve";
    case EnvCall::Link: return "link";
    case EnvCall::Attribute: return "xattr";
    case EnvCall::Lock: return "lock";
  }
  return "call";
}

Env& unconfinedEnv() {
  // The acquire pairs with the release in setDefault, so a thread that sees the pointer also sees
  // the Env it points at fully built.
  Env* env = gDefault.load(std::memory_order_acquire);
  return env ? *env : Env::posix();
}

void Env::setDefault(Env* env) { gDefault.store(env, std::memory_order_release); }

// Nested scopes must end in reverse order, since each puts back the pointer it found. The Env
// given must outlive the scope.
ScopedEnv::ScopedEnv(Env& env) : previous_(gDefault.exchange(&env, std::memory_order_acq_rel)) {}
ScopedEnv::~ScopedEnv() { gDefault.store(previous_, std::memory_order_release); }

// ---- FileLock ----

FileLock::FileLock(FileLock&& other) noexcept : env_(other.env_), fd_(other.fd_) {
  other.env_ = nullptr;
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    env_ = other.env_;
    fd_ = other.fd_;
    other.env_ = nullptr;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closed through the Env that made the lock, which must therefore still exist.
  if (env_ && fd_ >= 0) (void)env_->close(fd_);  // closing the descriptor drops the flock
  env_ = nullptr;
  fd_ = -1;
}

Result<std::optional<DataExtent>> Env::nextData(int fd, std::uint64_t offset) {
  auto info = statDescriptor(fd);
  if (!info) return info.error();
  if (offset >= info->size) return std::optional<DataExtent>();
  // For a file of 100 bytes, offset 40 gives 40 to 100 and offset 100 gives nothing.
  return std::optional<DataExtent>(DataExtent{offset, info->size});
}

// ---- composed calls ----

Result<Bytes> Env::readFile(const fs::path& path) {
  auto fd = open(path, O_RDONLY);
  if (!fd) return fd.error();
  auto bytes = readOpenFile(*this, *fd);
  // A failed close turns a good read into a failure, but never hides an earlier read error.
  if (Status closed = close(*fd); bytes && !closed) return closed.error();
  return bytes;
}

Status Env::writeFileAtomically(const fs::path& path, ByteView bytes, const AtomicWriteOptions& options) {
  return writeFileAtomically(path, std::span<const ByteView>(&bytes, 1), options);
}

Status Env::writeFileAtomically(const fs::path& path, std::span<const ByteView> pieces,
                                const AtomicWriteOptions& options) {
  return guardStatus("write", [&]() -> Status {
    // The rename replaces the item at the path, a link too: only a file
    // there hands on its mode, never what a link points at.
    std::uint32_t mode = options.newFileMode;
    if (auto existing = stat(path, false)) {
      if (existing->kind == FileKind::Regular) mode = existing->mode;
    } else if (!missing(existing.error())) {
      return existing.error();
    }

    fs::path temporary = temporaryBeside(path);
    // O_EXCL makes a clash with an existing name fail the write instead of overwriting that item.
    auto fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!fd) return fd.error();
    Status s;
    std::uint64_t offset = 0;
    for (const ByteView& piece : pieces) {
      if (s && !piece.empty()) s = writeAt(*fd, piece, offset);
      // Pieces of 3, 0 and 5 bytes are written at offsets 0 and 3; the empty one causes no call.
      offset += piece.size();
    }
    if (s) s = setModeOf(*fd, mode);  // the mode exactly, whatever the umask
    if (s && options.onFile) s = options.onFile(*fd);
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (s) s = sync(*fd);
    if (Status closed = close(*fd); s && !closed) s = closed;
    if (s && options.beforeReplace) s = options.beforeReplace(temporary);
    if (s) s = rename(temporary, path);
    // The result of the removal is dropped so that the caller learns the failure that stopped the
    // write.
    if (!s) {
      (void)remove(temporary);
      return s;
    }
    // A failure here comes after the rename: the target already holds the new contents, though a
    // crash may still undo the replacement.
    return syncDirectory(folderOf(path));
  });
}

Status Env::writeFileInPlace(const fs::path& path, ByteView bytes, bool exclusive, std::uint32_t mode) {
  // The mode matters only when the file is created, and the umask applies to it. Nothing is
  // synced, and a failed write leaves what was written so far.
  auto fd = open(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), mode);
  if (!fd) return fd.error();
  Status s = writeAt(*fd, bytes, 0);
  if (Status closed = close(*fd); s && !closed) s = closed;
  return s;
}

bool Env::exists(const fs::path& path, bool followLinks) { return stat(path, followLinks).ok(); }

Status Env::makeDirectories(const fs::path& path, std::uint32_t mode) {
  return guardStatus("mkdir", [&]() -> Status {
    if (path.empty()) return Status();
    // Links are followed, so a link to a folder counts as that folder.
    if (auto info = stat(path)) {
      if (info->kind == FileKind::Directory) return Status();
      return Failure::io(EEXIST, "mkdir");
    } else if (!missing(info.error())) {
      return info.error();
    }
    fs::path parent = path.parent_path();
    // The root is its own parent; without the comparison the recursion would not end there.
    if (!parent.empty() && parent != path)
      if (Status s = makeDirectories(parent, mode); !s) return s;
    Status made = makeDirectory(path, mode);
    // This also covers a trailing slash: the parent of a/b/ is a/b, which the recursion has just
    // made.
    if (!made && made.error().systemError == EEXIST) {  // made by another process meanwhile
      auto info = stat(path);
      if (info && info->kind == FileKind::Directory) return Status();
    }
    return made;
  });
}

Status Env::removeAll(const fs::path& path) {
  return guardStatus("remove", [&]() -> Status {
    // A missing path is a failure here, not a success.
    auto info = stat(path, false);
    if (!info) return info.error();
    if (info->kind == FileKind::Directory) {
      // The folder that was looked at, held open: a link put in its place
      // fails the open (ELOOP) instead of leading the walk elsewhere.
      auto folder = HeldFolder::open(*this, path);
      if (!folder) return folder.error();
      // Recursion through removeAll keeps one folder open per level, so a deep tree needs as many
      // descriptors.
      if (Status s = removeEverythingIn(*this, *folder); !s) return s;
    }
    return remove(path);
  });
}

Result<fs::path> Env::resolveExisting(const fs::path& path) {
  return guardStatus("resolve", [&]() -> Result<fs::path> {
    auto whole = resolve(path);
    if (whole || !missing(whole.error())) return whole;
    fs::path rest;
    fs::path head = path;
    while (head.has_relative_path()) {
      // If only /a exists and resolves to /x, /a/b/c collects c, then b/c, and gives /x/b/c. An
      // error other than a missing item ends the climb.
      rest = rest.empty() ? head.filename() : head.filename() / rest;
      head = head.parent_path();
      auto resolved = resolve(head.empty() ? fs::path(".") : head);
      if (resolved) return (*resolved / rest).lexically_normal();
      if (!missing(resolved.error())) return resolved;
    }
    // Reached when no parent resolves, and at once for an empty path.
    return Failure::io(ENOENT, "resolve");
  });
}

Status Env::syncDirectory(const fs::path& folder) {
  // Syncing the folder makes the names in it durable, which syncing a file alone does not promise.
  auto fd = open(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  Status s = sync(*fd);
  if (Status closed = close(*fd); s && !closed) s = closed;
  return s;
}

}  // namespace pf
