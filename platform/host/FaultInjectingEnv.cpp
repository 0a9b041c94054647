/*
 * Passes file calls on to another Env while counting them, and makes chosen ones fail. Each
 * overridden call builds a name from its path or descriptor, hands it to step(), and goes on to
 * inner_ when step() answers no failure; close() reaches inner_ either way. step() runs the hooks,
 * numbers and journals the call, then weighs the stop, the refused locks and the armed faults in
 * that order. A torn write is decided later, in writeAt(), once step() has let it through. The
 * arming methods and these checks share state under mutex_, which is not held while a hook or
 * inner_ runs.
 */
#include "platform/host/FaultInjectingEnv.h"

#include <algorithm>

namespace pf {

namespace fs = std::filesystem;

// A path as the journal names it: the sandboxed door hands on paths below a
// descriptor it holds (/proc/self/fd/N/name), named here by the folder the
// descriptor holds.
std::string named(const fs::path& path) {
  static const std::string kDescriptors = "/proc/self/fd/";
  const std::string& text = path.native();
  if (text.compare(0, kDescriptors.size(), kDescriptors) != 0) return text;
  // For "/proc/self/fd/7/x" the search starts behind the 14-character prefix and finds the slash
  // after 7; if descriptor 7 holds /a, the result is "/a" + "/x". Without a further slash the
  // whole text is the link to read.
  const std::size_t end = text.find('/', kDescriptors.size());
  // Asks the host directly, so that naming a path is not itself a step and cannot fail by
  // injection. An unreadable link leaves the path as given.
  auto held = Env::posix().readLink(text.substr(0, end));
  if (!held) return text;
  return end == std::string::npos ? held->string() : held->string() + text.substr(end);
}

// Faults add up, unlike the single torn write and the single stop, where a new call replaces the
// old setting. An nth below 1 counts as 1.
void FaultInjectingEnv::failCall(EnvCall kind, int nth, int error) {
  MutexLock lock(mutex_);
  faults_.push_back({kind, nth < 1 ? 1 : nth, error});
}

void FaultInjectingEnv::refuseLocks(bool refuse, int error) {
  MutexLock lock(mutex_);
  refuseLocks_ = refuse;
  lockError_ = error;
}

void FaultInjectingEnv::tearWrite(int nth, std::size_t keep) {
  MutexLock lock(mutex_);
  tearIn_ = nth < 1 ? 1 : nth;
  tearKeep_ = keep;
}

void FaultInjectingEnv::stopAfter(int steps) {
  MutexLock lock(mutex_);
  // Counted from the steps already made: after 3 steps, stopAfter(5) sets 8, so steps 4 to 8 run
  // and step 9 fails. Zero or less stops at once.
  stopAt_ = steps_ + (steps < 0 ? 0 : steps);
}

void FaultInjectingEnv::beforeCall(EnvCall kind, std::function<bool(const std::string& what)> action) {
  MutexLock lock(mutex_);
  hooks_.push_back(std::make_shared<Hook>(Hook{kind, std::move(action)}));
}

// Collects the due hooks under the lock but runs them without it, since an action may take long or
// let other threads use this Env. The shared pointers keep a hook alive if reset() clears the list
// meanwhile.
void FaultInjectingEnv::runHooks(EnvCall kind, const std::string& what) {
  std::vector<std::shared_ptr<Hook>> due;
  {
    MutexLock lock(mutex_);
    for (const auto& hook : hooks_)
      if (hook->kind == kind) due.push_back(hook);
  }
  for (const auto& hook : due) {
    if (!hook->action(what)) continue;
    MutexLock lock(mutex_);
    // Matches by pointer, so another hook of the same kind stays armed, and nothing happens if
    // reset() has already dropped this one.
    std::erase(hooks_, hook);
  }
}

// Step numbers, journal, byte count and descriptor names are kept, so numbering carries on where
// it was.
void FaultInjectingEnv::reset() {
  MutexLock lock(mutex_);
  faults_.clear();
  hooks_.clear();
  stopAt_ = -1;
  tearIn_ = 0;
  refuseLocks_ = false;
}

std::uint64_t FaultInjectingEnv::bytesRead() const {
  MutexLock lock(mutex_);
  return bytesRead_;
}

bool FaultInjectingEnv::stopped() const {
  MutexLock lock(mutex_);
  // True as soon as the last permitted step is counted, before any call has failed for it; step()
  // compares with > because it has already counted the call it judges.
  return stopAt_ >= 0 && steps_ >= stopAt_;
}

int FaultInjectingEnv::steps() const {
  MutexLock lock(mutex_);
  return steps_;
}

std::vector<std::string> FaultInjectingEnv::journal() const {
  MutexLock lock(mutex_);
  return journal_;
}

std::optional<Failure> FaultInjectingEnv::step(EnvCall kind, const std::string& what) {
  // Must come before the lock is taken, as runHooks() locks mutex_ itself.
  runHooks(kind, what);
  MutexLock lock(mutex_);
  ++steps_;
  // Journaled before any check, so calls that are made to fail appear and are counted too.
  journal_.push_back(std::to_string(steps_) + " " + envCallName(kind) + " " + what);
  // The stop and the lock refusal return before the loop below, so calls they fail use up no armed
  // fault.
  if (stopAt_ >= 0 && steps_ > stopAt_) return Failure::io(EIO, "stopped");
  if (kind == EnvCall::Lock && refuseLocks_) return Failure::io(lockError_, "lock");
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The countdown runs for matching kinds alone: a fault armed with 3 goes to 2, then 1, and
    // fires on reaching 0. It is then erased, so it fires once.
    if (it->kind != kind || --it->remaining > 0) continue;
    int error = it->error;
    faults_.erase(it);
    return Failure::io(error, envCallName(kind));
  }
  return std::nullopt;
}

// Takes mutex_ itself, so callers must not hold it. A descriptor that was not opened through this
// Env is named by number, such as "fd 7".
std::string FaultInjectingEnv::describe(int fd) {
  MutexLock lock(mutex_);
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? "fd " + std::to_string(fd) : it->second;
}

Result<int> FaultInjectingEnv::open(const fs::path& path, int flags, std::uint32_t mode) {
  const std::string name = named(path);
  if (auto failure = step(EnvCall::Open, name)) return *failure;
  auto fd = inner_.open(path, flags, mode);
  if (fd) {
    MutexLock lock(mutex_);
    // Later descriptor calls are journaled under this name even after the file is renamed. A
    // reused descriptor number overwrites the old entry.
    descriptors_[*fd] = name;
  }
  return fd;
}

Result<std::size_t> FaultInjectingEnv::readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) {
  if (auto failure = step(EnvCall::Read, describe(fd))) return *failure;
  auto n = inner_.readAt(fd, into, offset);
  if (n) {
    MutexLock lock(mutex_);
    // Adds what was really read, which may be less than the size of the span.
    bytesRead_ += *n;
  }
  return n;
}

Status FaultInjectingEnv::writeAt(int fd, ByteView bytes, std::uint64_t offset) {
  if (auto failure = step(EnvCall::Write, describe(fd))) return *failure;
  std::size_t keep = bytes.size();
  bool torn = false;
  {
    MutexLock lock(mutex_);
    // Writes that step() failed do not get here and so do not count. With tearWrite(2, 10) the
    // first write brings tearIn_ to 1 and runs whole; the second brings it to 0 and puts at most
    // 10 bytes.
    if (tearIn_ > 0 && --tearIn_ == 0) {
      torn = true;
      keep = std::min(keep, tearKeep_);
      stopAt_ = steps_;  // the torn write is the last thing that happens
    }
  }
  if (!torn) return inner_.writeAt(fd, bytes, offset);
  (void)inner_.writeAt(fd, bytes.subview(0, keep), offset);
  // Answers EIO whatever the partial write gave, even when tearKeep_ covered all the bytes.
  return Failure::io(EIO, "write");
}

Status FaultInjectingEnv::truncate(int fd, std::uint64_t size) {
  if (auto failure = step(EnvCall::Truncate, describe(fd))) return *failure;
  return inner_.truncate(fd, size);
}

Result<FileInfo> FaultInjectingEnv::statDescriptor(int fd) {
  if (auto failure = step(EnvCall::Stat, describe(fd))) return *failure;
  return inner_.statDescriptor(fd);
}

Result<std::optional<DataExtent>> FaultInjectingEnv::nextData(int fd, std::uint64_t offset) {
  // Shares the Read count with readAt(), so a fault armed for the nth read may fall on either;
  // bytesRead_ is untouched.
  if (auto failure = step(EnvCall::Read, describe(fd))) return *failure;
  return inner_.nextData(fd, offset);
}

Status FaultInjectingEnv::sync(int fd) {
  if (auto failure = step(EnvCall::Sync, describe(fd))) return *failure;
  return inner_.sync(fd);
}

// The descriptor is released even when the close "fails", as on the host (and
// as a crash would): no byte reaches the disk through a close.
Status FaultInjectingEnv::close(int fd) {
  auto failure = step(EnvCall::Close, describe(fd));
  {
    MutexLock lock(mutex_);
    // Forgotten before the real close: afterwards another thread's open() could get the same
    // number, and its new name would be erased.
    descriptors_.erase(fd);
  }
  Status closed = inner_.close(fd);
  // An injected failure wins over the result of the real close.
  if (failure) return *failure;
  return closed;
}

Result<FileInfo> FaultInjectingEnv::stat(const fs::path& path, bool followLinks) {
  if (auto failure = step(EnvCall::Stat, named(path))) return *failure;
  return inner_.stat(path, followLinks);
}

Status FaultInjectingEnv::rename(const fs::path& from, const fs::path& to) {
  if (auto failure = step(EnvCall::Rename, named(from) + " -> " + named(to))) return *failure;
  return inner_.rename(from, to);
}

Status FaultInjectingEnv::remove(const fs::path& path) {
  if (auto failure = step(EnvCall::Remove, named(path))) return *failure;
  return inner_.remove(path);
}

Result<std::vector<std::string>> FaultInjectingEnv::list(const fs::path& folder) {
  if (auto failure = step(EnvCall::List, named(folder))) return *failure;
  return inner_.list(folder);
}

Status FaultInjectingEnv::makeDirectory(const fs::path& path, std::uint32_t mode) {
  if (auto failure = step(EnvCall::MakeDirectory, named(path))) return *failure;
  return inner_.makeDirectory(path, mode);
}

Status FaultInjectingEnv::setMode(const fs::path& path, std::uint32_t mode) {
  if (auto failure = step(EnvCall::SetMode, named(path))) return *failure;
  return inner_.setMode(path, mode);
}

Status FaultInjectingEnv::setModificationTime(const fs::path& path, std::int64_t ns) {
  if (auto failure = step(EnvCall::SetTimes, named(path))) return *failure;
  return inner_.setModificationTime(path, ns);
}

Result<fs::path> FaultInjectingEnv::resolve(const fs::path& path) {
  if (auto failure = step(EnvCall::Resolve, named(path))) return *failure;
  return inner_.resolve(path);
}

Result<fs::path> FaultInjectingEnv::readLink(const fs::path& link) {
  // readLink(), makeLink() and linkOpenFile() all count as Link calls.
  if (auto failure = step(EnvCall::Link, named(link))) return *failure;
  return inner_.readLink(link);
}

Status FaultInjectingEnv::makeLink(const fs::path& target, const fs::path& link) {
  // The target is journaled as it stands, since it is the text stored in the link and not a path
  // being reached.
  if (auto failure = step(EnvCall::Link, named(link) + " -> " + target.string())) return *failure;
  return inner_.makeLink(target, link);
}

Result<std::optional<std::string>> FaultInjectingEnv::attribute(const fs::path& path, const std::string& name) {
  // The text a hook sees here ends with the attribute's name; the descriptor variants give the
  // file's path alone.
  if (auto failure = step(EnvCall::Attribute, named(path) + " " + name)) return *failure;
  return inner_.attribute(path, name);
}

Status FaultInjectingEnv::setAttribute(const fs::path& path, const std::string& name, std::string_view value) {
  if (auto failure = step(EnvCall::Attribute, named(path) + " " + name)) return *failure;
  return inner_.setAttribute(path, name, value);
}

Status FaultInjectingEnv::removeAttribute(const fs::path& path, const std::string& name) {
  if (auto failure = step(EnvCall::Attribute, named(path) + " " + name)) return *failure;
  return inner_.removeAttribute(path, name);
}

Result<FileLock> FaultInjectingEnv::lock(const fs::path& lockFile, LockMode mode) {
  if (auto failure = step(EnvCall::Lock, named(lockFile))) return *failure;
  return inner_.lock(lockFile, mode);
}

Result<FileLock> FaultInjectingEnv::lockOpenFile(int fd, LockMode mode, bool wait) {
  if (auto failure = step(EnvCall::Lock, describe(fd))) return *failure;
  return inner_.lockOpenFile(fd, mode, wait);
}

Result<FileLock> FaultInjectingEnv::lockFileOf(int fd, LockMode mode) {
  if (auto failure = step(EnvCall::Lock, describe(fd))) return *failure;
  return inner_.lockFileOf(fd, mode);
}

Status FaultInjectingEnv::linkOpenFile(int fd, const fs::path& link) {
  if (auto failure = step(EnvCall::Link, describe(fd) + " -> " + named(link))) return *failure;
  return inner_.linkOpenFile(fd, link);
}

Status FaultInjectingEnv::setModeOf(int fd, std::uint32_t mode) {
  if (auto failure = step(EnvCall::SetMode, describe(fd))) return *failure;
  return inner_.setModeOf(fd, mode);
}

Status FaultInjectingEnv::setModificationTimeOf(int fd, std::int64_t ns) {
  if (auto failure = step(EnvCall::SetTimes, describe(fd))) return *failure;
  return inner_.setModificationTimeOf(fd, ns);
}

Result<std::optional<std::string>> FaultInjectingEnv::attributeOf(int fd, const std::string& name) {
  if (auto failure = step(EnvCall::Attribute, describe(fd))) return *failure;
  return inner_.attributeOf(fd, name);
}

Status FaultInjectingEnv::setAttributeOf(int fd, const std::string& name, std::string_view value) {
  if (auto failure = step(EnvCall::Attribute, describe(fd))) return *failure;
  return inner_.setAttributeOf(fd, name, value);
}

Status FaultInjectingEnv::removeAttributeOf(int fd, const std::string& name) {
  if (auto failure = step(EnvCall::Attribute, describe(fd))) return *failure;
  return inner_.removeAttributeOf(fd, name);
}

Result<std::optional<FileLock>> FaultInjectingEnv::tryLock(const fs::path& lockFile, LockMode mode, LockScope scope) {
  // A refused or faulted lock comes back as a failure, not as the empty optional that inner_ may
  // give for a taken lock.
  if (auto failure = step(EnvCall::Lock, named(lockFile))) return *failure;
  return inner_.tryLock(lockFile, mode, scope);
}

}  // namespace pf
