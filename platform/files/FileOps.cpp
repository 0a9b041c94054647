#include "platform/files/FileOps.h"
#include "platform/files/ConfinedPath.h"

#include <cerrno>
#include <random>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/detail/HeldFolder.h"

namespace pf::files {
namespace {

namespace fs = std::filesystem;
using Access = SandboxAccess;

Failure refusal(int error, const char* call) { return Failure::io(error, call); }

// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

Clock::time_point timePoint(std::int64_t ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

Status checkNothingImmutableBelow(const fs::path& path) {
  if (Status s = filemarks::checkMutable(path); !s) return s;
  auto info = Env::current().stat(path, false);
  if (!info || info->kind != FileKind::Directory) return Status();
  auto folder = HeldFolder::open(Env::current(), path);
  if (!folder) return folder.status();
  auto names = Env::current().list(folder->path());
  if (!names) return names.status();
  for (const auto& name : *names)
    if (Status s = checkNothingImmutableBelow(*folder / name); !s) return s;
  return Status();
}

Status copyTree(const fs::path& from, const fs::path& to) {
  Env& env = Env::current();
  auto info = env.stat(from, false);
  if (!info) return info.status();
  switch (info->kind) {
    case FileKind::Directory: {
      auto source = HeldFolder::open(env, from);
      if (!source) return source.status();
      if (Status s = env.makeDirectory(to, info->mode); !s) return s;
      auto destination = HeldFolder::open(env, to);
      if (!destination) return destination.status();
      auto names = env.list(source->path());
      if (!names) return names.status();
      for (const auto& name : *names)
        if (Status s = copyTree(*source / name, *destination / name); !s) return s;
      break;
    }
    case FileKind::SymbolicLink: {
      auto target = env.readLink(from);
      if (!target) return target.status();
      return env.makeLink(*target, to);  // links take no marks
    }
    case FileKind::Regular: {
      auto bytes = readRegularFile(env, from);  // not what a link put there meanwhile points at
      if (!bytes) return bytes.status();
      if (Status s = env.writeFileInPlace(to, *bytes, true, info->mode); !s) return s;
      break;
    }
    case FileKind::Other: return refusal(ENOTSUP, "copy");
  }
  return filemarks::copyMarks(from, to);
}

// Whether a write of OPTIONS acts on what a link at the path points at: a
// write in place does, as open(2) does. An atomic write replaces the item at
// the path, a link too, and an exclusive create fails on any item there, a
// link that points nowhere included, as O_CREAT | O_EXCL does.
bool writesThroughLinks(const WriteOptions& options) { return !options.atomic && !options.withoutOverwriting; }

// What a write through `item` changes: the file a link points at when the
// write goes through links, else the item.
fs::path writtenFile(const fs::path& item, const FileInfo& info, const WriteOptions& options) {
  if (info.kind != FileKind::SymbolicLink || !writesThroughLinks(options)) return item;
  auto real = Env::current().resolve(item);
  return real ? *real : item;  // a dangling link: the write creates it
}

Status applyAttributes(const fs::path* path, int fd, const AttributeChanges& changes);

// ON_FILE runs on the file written before it takes the name (atomic writes only).
Status writeConfined(const fs::path& path, ByteView bytes, const WriteOptions& options,
                     const AttributeChanges* onFile = nullptr) {
  Env& env = Env::current();
  auto info = env.stat(path, false);
  if (!info && !info.error().isNotFound()) return info.status();
  if (info && options.withoutOverwriting) return refusal(EEXIST, "write");
  const fs::path item = info ? writtenFile(path, *info, options) : path;
  if (info)
    if (Status s = filemarks::checkMutable(item); !s) return s;

  Status written;
  if (options.atomic) {
    AtomicWriteOptions atomic;
    const bool keepsMarks = info && info->kind == FileKind::Regular;  // a replaced link has none
    // A replaced file's marks, then the attributes asked for, all on the
    // file written: nothing goes back to a name a peer may have swapped.
    if (keepsMarks || onFile)
      atomic.onFile = [&](int fd) {
        if (keepsMarks)
          if (Status s = filemarks::copyMarks(item, fd); !s) return s;
        return onFile ? applyAttributes(nullptr, fd, *onFile) : Status();
      };
    written = env.writeFileAtomically(item, bytes, atomic);
  } else {
    written = env.writeFileInPlace(item, bytes, options.withoutOverwriting);
  }
  if (!written) return written;
  if (options.protectionClass) return filemarks::setProtectionClass(item, *options.protectionClass);
  return Status();
}

// CHANGES applied to the item at PATH, or (PATH null) to the file open at FD,
// where no call looks a name up.
Status applyAttributes(const fs::path* path, int fd, const AttributeChanges& changes) {
  Env& env = Env::current();
  if (path)
    if (auto info = env.stat(*path, false); !info) return info.status();
  if (changes.protectionClass && !isFileProtectionClass(*changes.protectionClass)) return refusal(EINVAL, "attributes");
  // An immutable item takes no change but the one that lifts immutability.
  bool lifts = changes.immutable && !*changes.immutable;
  bool onlyImmutability = !changes.protectionClass && !changes.creationDate && !changes.modificationDate &&
                          !changes.posixPermissions && !changes.excludedFromBackup;
  if (!lifts && !onlyImmutability)
    if (Status s = path ? filemarks::checkMutable(*path) : filemarks::checkMutable(fd); !s) return s;
  if (path && changes.posixPermissions) {  // chmod follows a link: the file it reaches must be mutable too
    auto real = env.resolveExisting(*path);
    if (!real) return real.status();
    if (*real != *path)
      if (Status s = filemarks::checkMutable(*real); !s) return s;
  }

  if (lifts)
    if (Status s = path ? filemarks::setImmutable(*path, false) : filemarks::setImmutable(fd, false); !s) return s;
  if (changes.posixPermissions) {
    const std::uint32_t mode = *changes.posixPermissions;
    if (Status s = path ? env.setMode(*path, mode) : env.setModeOf(fd, mode); !s) return s;
  }
  if (changes.modificationDate) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(changes.modificationDate->time_since_epoch());
    if (Status s = path ? env.setModificationTime(*path, ns.count()) : env.setModificationTimeOf(fd, ns.count()); !s)
      return s;
  }
  if (changes.creationDate) {
    const auto date = *changes.creationDate;
    if (Status s = path ? filemarks::setCreationDate(*path, date) : filemarks::setCreationDate(fd, date); !s) return s;
  }
  if (changes.protectionClass) {
    const std::string& value = *changes.protectionClass;
    if (Status s = path ? filemarks::setProtectionClass(*path, value) : filemarks::setProtectionClass(fd, value); !s)
      return s;
  }
  if (changes.excludedFromBackup) {
    const bool excluded = *changes.excludedFromBackup;
    if (Status s =
            path ? filemarks::setExcludedFromBackup(*path, excluded) : filemarks::setExcludedFromBackup(fd, excluded);
        !s)
      return s;
  }
  if (changes.immutable && *changes.immutable)
    return path ? filemarks::setImmutable(*path, true) : filemarks::setImmutable(fd, true);
  return Status();
}

Status setAttributesConfined(const fs::path& item, const AttributeChanges& changes) {
  return applyAttributes(&item, -1, changes);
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

bool itemExists(const fs::path& path, bool* isDirectory) {
  auto item = sandboxedPath(path, Access::Read);
  auto info = item ? Env::current().stat(*item) : Result<FileInfo>(item.error());
  if (isDirectory) *isDirectory = info && info->kind == FileKind::Directory;
  return info.ok();
}

Status writeFile(const fs::path& path, ByteView bytes, const WriteOptions& options) {
  if (path.empty()) return refusal(ENOENT, "write");
  if (options.protectionClass && !isFileProtectionClass(*options.protectionClass)) return refusal(EINVAL, "write");
  if (options.atomic && options.withoutOverwriting) return refusal(EINVAL, "write");
  auto item = sandboxedPath(path, Access::Write, writesThroughLinks(options));
  if (!item) return item.status();
  return writeConfined(*item, bytes, options);
}

Result<Bytes> readFile(const fs::path& path) {
  auto item = sandboxedPath(path, Access::Read);
  if (!item) return item.error();
  return Env::current().readFile(*item);
}

Status createFile(const fs::path& path, ByteView contents, const AttributeChanges& attributes) {
  WriteOptions options;
  options.atomic = true;
  auto item = sandboxedPath(path, Access::Write, writesThroughLinks(options));
  if (!item) return item.status();
  auto info = Env::current().stat(*item);
  if (info && info->kind == FileKind::Directory) return refusal(EISDIR, "create");
  // The attributes go on the file written, before it takes the name: a link
  // put at the name afterwards leads nothing of them elsewhere.
  return writeConfined(*item, contents, options, &attributes);
}

Status createDirectory(const fs::path& path, bool withIntermediates, const AttributeChanges& attributes) {
  auto item = sandboxedPath(path, Access::Write);
  if (!item) return item.status();
  Env& env = Env::current();
  Status made = withIntermediates ? env.makeDirectories(*item) : env.makeDirectory(*item);
  if (!made) return made;
  return setAttributesConfined(*item, attributes);
}

Status removeItem(const fs::path& path) {
  auto item = sandboxedPath(path, Access::Write, false);
  if (!item) return item.status();
  if (auto info = Env::current().stat(*item, false); !info) return info.status();
  if (Status s = checkNothingImmutableBelow(*item); !s) return s;
  return Env::current().removeAll(*item);
}

Status moveItem(const fs::path& from, const fs::path& to) {
  auto source = sandboxedPath(from, Access::Write, false);
  if (!source) return source.status();
  auto destination = sandboxedPath(to, Access::Write, false);
  if (!destination) return destination.status();
  Env& env = Env::current();
  if (auto info = env.stat(*source, false); !info) return info.status();
  if (env.exists(*destination)) return refusal(EEXIST, "move");
  if (Status s = filemarks::checkMutable(*source); !s) return s;
  Status moved = env.rename(*source, *destination);
  if (moved || moved.error().systemError != EXDEV) return moved;
  // Another file system: copy, then remove.
  if (Status s = copyTree(*source, *destination); !s) return s;
  return env.removeAll(*source);
}

Status copyItem(const fs::path& from, const fs::path& to) {
  auto source = sandboxedPath(from, Access::Read, false);
  if (!source) return source.status();
  auto destination = sandboxedPath(to, Access::Write, false);
  if (!destination) return destination.status();
  Env& env = Env::current();
  if (auto info = env.stat(*source, false); !info) return info.status();
  if (env.exists(*destination)) return refusal(EEXIST, "copy");
  return copyTree(*source, *destination);
}

Result<std::vector<std::string>> contentsOfDirectory(const fs::path& path) {
  auto item = sandboxedPath(path, Access::Read);
  if (!item) return item.error();
  return Env::current().list(*item);
}

Result<Attributes> attributesOfItem(const fs::path& path) {
  auto item = sandboxedPath(path, Access::Read, false);
  if (!item) return item.error();
  auto info = Env::current().stat(*item, false);
  if (!info) return info.error();
  Attributes a;
  a.type = info->kind == FileKind::Regular        ? FileType::Regular
           : info->kind == FileKind::Directory    ? FileType::Directory
           : info->kind == FileKind::SymbolicLink ? FileType::SymbolicLink
                                                  : FileType::Other;
  a.size = info->size;
  a.posixPermissions = static_cast<uint16_t>(info->mode);
  a.modificationDate = timePoint(info->modifiedNs);
  a.creationDate = filemarks::creationDate(*item).value_or(a.modificationDate);
  a.immutable = filemarks::immutable(*item);
  a.protectionClass = filemarks::protectionClass(*item);
  a.excludedFromBackup = filemarks::excludedFromBackup(*item);
  return a;
}

Status setAttributesOfItem(const fs::path& path, const AttributeChanges& changes) {
  auto item = sandboxedPath(path, Access::Write, changes.posixPermissions.has_value());
  if (!item) return item.status();
  return setAttributesConfined(*item, changes);
}

Status setAttributesOfOpenFile(int fd, const AttributeChanges& changes) {
  return applyAttributes(nullptr, fd, changes);
}

fs::path uniquePath(const fs::path& directory, const std::string& prefix, const std::string& suffix) {
  static thread_local std::mt19937_64 rng(std::random_device{}());
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    std::string name = prefix;
    for (std::size_t i = 0; i < kUniqueLetters; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
    fs::path candidate = directory / (name + suffix);
    if (!Env::current().exists(candidate)) return candidate;
  }
}

std::string nameLeavingRoom(const std::string& name, std::size_t room) {
  std::size_t length = room < kLongestFileName ? kLongestFileName - room : 0;
  if (name.size() <= length) return name;
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return name.substr(0, length);
}

Result<std::filesystem::path> confinedPath(const std::filesystem::path& path, bool forWriting) {
  return sandboxedPath(path, forWriting ? Access::Write : Access::Read);
}

Result<ConfinedFile> confinedFile(const std::filesystem::path& path, bool forWriting) {
  const Access access = forWriting ? Access::Write : Access::Read;
  Env& env = Env::current();
  if (&env == &unconfinedEnv()) return ConfinedFile{path, false};  // no app: the host's own lookups
  // The app's own links are followed one at a time, up to a name in a group.
  fs::path next = path;
  for (int links = 0;; ++links) {
    auto named = sandboxedPath(next, access, false);
    if (!named) {
      // Only a link's own place out of reach (a descriptor of the process's
      // own) fails here and not when followed.
      auto item = sandboxedPath(next, access);
      if (!item) return item.error();
      return ConfinedFile{std::move(*item), false};
    }
    if (sharedContainerHolding(*named)) return ConfinedFile{std::move(*named), true};
    auto info = env.stat(*named, false);
    if (!info || info->kind != FileKind::SymbolicLink) return ConfinedFile{std::move(*named), false};
    if (links == kMaxLinks) return refusal(ELOOP, "open");
    auto target = env.readLink(*named);
    if (!target) return target.error();
    next = target->is_absolute() ? *target : named->parent_path() / *target;
  }
}

}  // namespace pf::files
