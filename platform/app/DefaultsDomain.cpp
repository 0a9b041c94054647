#include "platform/app/detail/DefaultsDomain.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/files/FileOps.h"

namespace pf::detail {
namespace {

namespace fs = std::filesystem;

// What reads must write back, or the first change would lose it: the reader
// refuses every value the writer cannot write (text with NUL or not UTF-8, a
// date out of range, nesting past the limit), so a domain that reads is one
// that writes. Reading costs what the file's bytes do: a value referenced
// many times is read once and shared, never expanded by a trial write.
Result<PlistDictionary> readDomain(ByteView bytes) {
  auto plist = Plist::read(bytes);
  if (!plist) return Failure::make(StatusCode::Corruption, "domain file does not read as a property list");
  if (!plist->asDictionary()) return Failure::make(StatusCode::Corruption, "domain file is not a dictionary");
  return std::move(*plist->asDictionary());
}

Failure notRegular() { return Failure::make(StatusCode::Corruption, "domain file is not a regular file"); }

// What an open or a walk meets where a file or a folder was wanted and
// something else stands: a link, a folder, a file, a socket.
bool somethingElseStands(const Failure& failure) {
  const int error = failure.code == StatusCode::IOError ? failure.systemError : 0;
  return error == ELOOP || error == EISDIR || error == ENOTDIR || error == ENXIO;
}

// The lock on FILE, made where missing; never taken through a link at its
// name. StatusCode::Corruption when a link or anything but a regular file
// stands there.
Result<FileLock> lockRegularFile(const fs::path& file) {
  Env& env = Env::current();
  auto fd = env.open(file, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd)
    return somethingElseStands(fd.error()) ? Failure::make(StatusCode::Corruption, "lock file is not a regular file")
                                           : fd.error();
  auto info = env.statDescriptor(*fd);
  Result<FileLock> lock =
      !info ? Result<FileLock>(info.error())
      : info->kind != FileKind::Regular
          ? Result<FileLock>(Failure::make(StatusCode::Corruption, "lock file is not a regular file"))
          // The file just checked: the lock holds a descriptor of its own.
          : env.lockOpenFile(*fd, LockMode::Exclusive);
  (void)env.close(*fd);
  return lock;
}

// Moves the damaged item NAME in FOLDER aside: to "<name>.damaged", or,
// where something stands there already, to a fresh name beside it, so that
// nothing put at the name stops the set-aside. Every name it makes fits in
// a file name: the fresh one keeps as much of NAME as fits.
Status setAside(const HeldFolder& folder, const std::string& name) {
  Env& env = Env::current();
  static constexpr std::string_view kDamaged = ".damaged";
  fs::path aside = folder / (name + std::string(kDamaged));
  if (name.size() + kDamaged.size() > files::kLongestFileName || env.exists(aside))
    aside = files::uniquePath(
        folder.path(), files::nameLeavingRoom(name, kDamaged.size() + 1 + files::kUniqueLetters) + ".damaged.", "");
  return env.rename(folder / name, aside);
}

// Whether A and B are the same version of the domain's file (empty: none).
bool sameFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
  return a.has_value() == b.has_value() && (!a || a->sameVersionAs(*b));
}

Failure unwritable() { return Failure::make(StatusCode::NotSupported, "value cannot be written to a property list"); }

// Whether KEY and VALUE can go into a domain file: a number, boolean or data
// under a plain ASCII key always can; anything else is asked of the writer.
bool writable(const std::string& key, const Plist& value) {
  const bool plainKey = std::all_of(key.begin(), key.end(), [](char c) { return c > 0; });
  if (plainKey && (value.isInteger() || value.isBool() || value.isReal() || value.isData())) return true;
  return Plist(PlistDictionary{{key, value}}).write(PlistFormat::Binary).has_value();
}

}  // namespace

void DefaultsDomain::refresh() {
  Env& env = Env::current();
  auto info = env.stat(file_, false);
  if (!info) {
    if (!info.error().isNotFound() && !chainBroken()) {  // look again next time
      loaded_ = false;
      readable_ = info.status();
      return;
    }
    if (loaded_ && !version_) return;  // still no file
    version_.reset();
    loaded_ = true;
    readable_ = Status();
    rebase(PlistDictionary());
    return;
  }
  if (loaded_ && version_ && version_->sameVersionAs(*info)) return;
  version_ = *info;
  loaded_ = true;
  auto folder = this->folder(false);
  auto bytes = !folder                           ? Result<Bytes>(folder.error())
               : info->kind != FileKind::Regular ? Result<Bytes>(notRegular())
                                                 : readFile(*folder);
  if (!bytes && bytes.error().code != StatusCode::Corruption) {
    loaded_ = false;
    readable_ = bytes.status();
    rebase(PlistDictionary());
    return;
  }
  auto domain = bytes ? readDomain(*bytes) : Result<PlistDictionary>(bytes.error());
  readable_ = domain.status();
  rebase(domain ? std::move(*domain) : PlistDictionary());
}

PlistDictionary DefaultsDomain::rebase(PlistDictionary disk) {
  if (replaced_ || writingWhole_) return disk;  // the replacement stands whatever the file holds
  std::set<std::string> unwritten = changedKeys_;
  unwritten.insert(writingKeys_.begin(), writingKeys_.end());
  for (const std::string& key : unwritten) {
    if (Plist* mine = values_.find(key)) disk.set(key, std::move(*mine));
    else disk.erase(key);
  }
  std::swap(values_, disk);
  return disk;
}

void DefaultsDomain::load() {
  if (!loaded_) refresh();
}

const PlistDictionary& DefaultsDomain::values() {
  refresh();
  return values_;
}

bool DefaultsDomain::exists() {
  refresh();
  return version_.has_value() || changed();
}

Status DefaultsDomain::readable() {
  refresh();
  return readable_;
}

void DefaultsDomain::setAsideIfShared() {
  if (readable_ || !shared_ || !loaded_ || !version_) return;
  auto locked = lockFolder();
  if (!locked) return;
  loaded_ = false;  // still the same file, now that other writers wait?
  refresh();
  if (readable_ || !version_) return;
  if (!setAside(locked->folder, name())) return;
  version_.reset();
  forgetWritten_ = true;
  readable_ = Status();
  rebase(PlistDictionary());
}

Status DefaultsDomain::set(const std::string& key, const Plist& value) {
  load();  // the file's changes since arrive at the next read or flush
  setAsideIfShared();
  if (!loaded_ || !readable_) return lastWrite_ = readable_;
  if (value.isNull()) {
    values_.erase(key);
  } else {
    if (!writable(key, value)) return lastWrite_ = unwritable();
    values_.set(key, value);
  }
  if (!replaced_) changedKeys_.insert(key);
  return Status();
}

Status DefaultsDomain::replace(const PlistDictionary& values) {
  load();
  setAsideIfShared();
  if (!loaded_ || !readable_) return lastWrite_ = readable_;
  if (!Plist(values).write(PlistFormat::Binary)) return lastWrite_ = unwritable();
  values_ = values;
  replaced_ = true;
  changedKeys_.clear();
  return Status();
}

Result<HeldFolder> DefaultsDomain::folder(bool make) const {
  auto folder = HeldFolder::inContainer(Env::current(), container_, file_.parent_path(), make);
  if (folder || !make || !shared_ || !somethingElseStands(folder.error())) return folder;
  // Something a member put where a folder of the chain belongs: set aside,
  // as a damaged domain is, and the folder made afresh.
  auto current = HeldFolder::inContainer(Env::current(), container_, fs::path());
  for (const auto& part : file_.parent_path().lexically_relative(container_)) {
    if (!current) break;
    auto next = current->openBelow(part, true);
    if (!next && somethingElseStands(next.error())) {
      if (Status s = setAside(*current, part.string()); !s) return s.error();
      next = current->openBelow(part, true);
    }
    current = std::move(next);
  }
  return current;
}

bool DefaultsDomain::chainBroken() const {
  if (!shared_) return false;
  auto folder = this->folder(false);
  return !folder && somethingElseStands(folder.error());
}

Result<DefaultsDomain::Locked> DefaultsDomain::lockFolder() const {
  auto folder = this->folder(true);
  if (!folder) return folder.error();
  const fs::path lockFile = *folder / (name() + ".lock");
  auto lock = lockRegularFile(lockFile);
  if (!lock && lock.error().code == StatusCode::Corruption) {
    // Something a peer put at the lock's name: set aside, as a damaged
    // domain is, and the lock file made afresh.
    if (Status s = setAside(*folder, name() + ".lock"); !s) return s.error();
    lock = lockRegularFile(lockFile);
  }
  if (!lock) return lock.error();
  return Locked{std::move(*folder), std::move(*lock)};
}

Result<Bytes> DefaultsDomain::readFile(const HeldFolder& folder) const {
  auto bytes = readRegularFile(Env::current(), folder / name());
  if (!bytes && bytes.error().code == StatusCode::Corruption) return notRegular();
  return bytes;
}

Status DefaultsDomain::flush() {
  MutexLock flushing(flushMutex_);
  Changes changes;
  PlistDictionary previous;  // values given up, freed after the state mutex
  {
    RecursiveMutexLock lock(state_);
    if (!replaced_ && changedKeys_.empty()) return Status();
    if (loaded_) changes.base = version_;
    if (replaced_) {
      changes.whole = values_;
    } else {
      for (const std::string& key : changedKeys_) {
        const Plist* value = values_.find(key);
        changes.keys.emplace(key, value ? std::optional<Plist>(*value) : std::nullopt);
      }
    }
    writingKeys_ = std::move(changedKeys_);
    changedKeys_.clear();
    writingWhole_ = replaced_;
    replaced_ = false;
    writing_ = true;
  }
  bool merged = false;
  const Status written = writeChanges(changes, merged);
  // The file was read (another process's keys may have come in): the
  // domain takes what was just written, so that no set after this write
  // reads the file.
  std::optional<PlistDictionary> disk;
  if (written && merged && writtenKnown_) disk = written_;
  RecursiveMutexLock lock(state_);
  if (!written) {  // the changes wait for the next flush
    changedKeys_.merge(writingKeys_);
    replaced_ = replaced_ || writingWhole_;
  } else if (!merged) {
    version_ = writtenVersion_;
  } else if (disk && loaded_ && readable_ &&
             (sameFile(version_, writtenVersion_) || (changes.base && sameFile(version_, *changes.base)))) {
    // No older file was read in between: what was written is the newest.
    previous = rebase(std::move(*disk));
    version_ = writtenVersion_;
  } else {
    loaded_ = false;  // read them at the next use
  }
  writingKeys_.clear();
  writingWhole_ = writing_ = false;
  return lastWrite_ = written;
}

Status DefaultsDomain::writeChanges(const Changes& changes, bool& merged) {
  Env& env = Env::current();
  auto locked = lockFolder();
  if (!locked) return locked.status();
  const fs::path file = locked->folder / name();
  auto info = env.stat(file, false);
  if (!info && !info.error().isNotFound()) return info.status();
  if (info && info->kind != FileKind::Regular) return notRegular();  // never written over
  if (forgetWritten_.exchange(false)) {
    writtenVersion_.reset();
    writtenKnown_ = false;
  }
  std::optional<FileInfo> onDisk;
  if (info) onDisk = *info;
  const bool known = writtenKnown_ && sameFile(writtenVersion_, onDisk);
  if (!known) {
    // The rule: a flush that reads the file it writes over hands the domain
    // what it wrote; a file's size and time decide only whether it is read,
    // never that what is read holds nothing new (a member may rewrite the
    // file the domain was read from within the clock's granularity, leaving
    // both as they were, or remove it). Only the file this process wrote is
    // not read.
    merged = true;
    written_.clear();
    if (info) {
      auto bytes = readFile(locked->folder);
      if (!bytes) return bytes.status();
      auto domain = readDomain(*bytes);
      if (!domain) return domain.status();  // never written over
      written_ = std::move(*domain);
      writtenVersion_ = *info;
    } else {
      writtenVersion_.reset();
    }
    writtenKnown_ = true;
  }
  if (changes.whole) written_ = *changes.whole;
  for (const auto& [key, value] : changes.keys) {
    if (value) written_.set(key, *value);
    else written_.erase(key);
  }
  Plist whole(std::move(written_));
  auto bytes = whole.write(PlistFormat::Binary);
  written_ = std::move(*whole.asDictionary());
  writtenKnown_ = false;  // until the file holds written_
  if (!bytes) return unwritable();
  if (Status status = env.writeFileAtomically(file, *bytes); !status) return status;
  auto after = env.stat(file, false);
  if (after) {
    writtenVersion_ = *after;
    writtenKnown_ = true;
  }
  return Status();
}

Status DefaultsDomain::remove() {
  MutexLock flushing(flushMutex_);
  auto locked = lockFolder();
  Status removed = locked ? Env::current().remove(locked->folder / name()) : locked.status();
  if (!removed && removed.error().isNotFound()) removed = Status();
  if (removed) {
    written_.clear();
    writtenVersion_.reset();
    writtenKnown_ = true;
  }
  RecursiveMutexLock state(state_);
  if (removed) {
    changedKeys_.clear();
    replaced_ = false;
    values_.clear();
  }
  loaded_ = false;
  refresh();
  return lastWrite_ = removed;
}

Status DefaultsDomain::persistence() {
  refresh();
  return readable_ ? lastWrite_ : readable_;
}

}  // namespace pf::detail
