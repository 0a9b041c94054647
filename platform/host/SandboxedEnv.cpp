// The app's sandboxed door: each path call is checked against the app's
// sandbox, then passed on to the unconfined door in the folder it checked,
// held open since the check (ConfinedItem): a folder on the path swapped for a
// link meanwhile makes the call fail instead of leading out of the sandbox.
// Descriptor calls pass on as they are: a descriptor was checked when opened.

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/base/ThreadAnnotations.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/detail/ConfinedItem.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

constexpr auto kSandboxRead = SandboxAccess::Read;
constexpr auto kSandboxWrite = SandboxAccess::Write;

// Creating or truncating counts as a change even when the descriptor is only for reading: O_RDONLY
// | O_TRUNC empties the file, so it needs write access, while O_RDONLY | O_CLOEXEC needs only read
// access. The access mode is a masked value rather than a bit, hence the comparison under
// O_ACCMODE.
bool openChangesTheItem(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0; }

// Each path method takes one snapshot of the profile and works with it to the end. Without a
// profile it hands its arguments to host() unchanged. With one, ConfinedItem::of() checks the path
// for the access the call needs, and the host then gets the item's inFolder() or itself() instead
// of the caller's path. A new path method must do the same, or the app's own path reaches the host
// unchecked.
class SandboxedEnv final : public Env {
 public:
  // Returns a shared owner, so a profile replaced by setProfile() in the middle of a call stays
  // alive until that call is done with it.
  std::shared_ptr<const SandboxProfile> profile() const {
    MutexLock lock(mutex_);
    return profile_;
  }
  void setProfile(std::shared_ptr<const SandboxProfile> profile) {
    MutexLock lock(mutex_);
    // Raised while the mutex is held: a thread that sees the flag set and then asks for profile()
    // waits for the lock, and so finds the new profile in place rather than the old null one. When
    // the sandbox is lifted, a call already inside the door finds null and passes on to the host.
    active_.store(profile != nullptr, std::memory_order_release);
    profile_ = std::move(profile);
  }
  bool active() const { return active_.load(std::memory_order_acquire); }

  Result<int> open(const fs::path& path, int flags, std::uint32_t mode) override {
    auto profile = this->profile();
    if (!profile) return host().open(path, flags, mode);
    const SandboxAccess access = openChangesTheItem(flags) ? kSandboxWrite : kSandboxRead;
    // O_CREAT | O_EXCL does not follow a link at the path, as open(2).
    const bool follows = !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    auto item = ConfinedItem::of(*profile, path, access, follows);
    if (!item) return item.error();
    // A followed link was resolved by the check: a link at the name now is
    // not what was checked.
    auto fd = host().open(item->inFolder(), follows ? flags | O_NOFOLLOW : flags, mode);
    // With `follows` set, O_NOFOLLOW was added here and not by the caller, so ELOOP tells of a
    // link that took the name after the check, and is answered as a refusal. A caller who did not
    // want links followed gets the ELOOP unchanged.
    if (!fd) return follows && fd.error().systemError == ELOOP ? Failure::io(EPERM, "sandbox") : fd;
    // What was opened, checked again.
    auto opened = posix().readLink("/proc/self/fd/" + std::to_string(*fd));
    // The same `access` as before the open is asked of the place the descriptor really leads to.
    // The link is read through posix(), so a fault injected into the host door does not disturb
    // the check. On either failure the descriptor is closed first, since the caller gets only the
    // error and could not close it.
    if (!opened || !sandboxReaches(*profile, *opened, access)) {
      (void)host().close(*fd);
      return opened ? Failure::io(EPERM, "sandbox") : opened.error();
    }
    return fd;
  }

  Result<std::size_t> readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) override {
    return host().readAt(fd, into, offset);
  }
  Status writeAt(int fd, ByteView bytes, std::uint64_t offset) override { return host().writeAt(fd, bytes, offset); }
  Status truncate(int fd, std::uint64_t size) override { return host().truncate(fd, size); }
  Result<FileInfo> statDescriptor(int fd) override { return host().statDescriptor(fd); }
  Result<std::optional<DataExtent>> nextData(int fd, std::uint64_t offset) override {
    return host().nextData(fd, offset);
  }
  Status sync(int fd) override { return host().sync(fd); }
  Status close(int fd) override { return host().close(fd); }
  Result<FileLock> lockOpenFile(int fd, LockMode mode, bool wait) override {
    return host().lockOpenFile(fd, mode, wait);
  }
  Result<FileLock> lockFileOf(int fd, LockMode mode) override { return host().lockFileOf(fd, mode); }
  Status setModeOf(int fd, std::uint32_t mode) override { return host().setModeOf(fd, mode); }
  Status setModificationTimeOf(int fd, std::int64_t ns) override { return host().setModificationTimeOf(fd, ns); }
  Result<std::optional<std::string>> attributeOf(int fd, const std::string& name) override {
    return host().attributeOf(fd, name);
  }
  Status setAttributeOf(int fd, const std::string& name, std::string_view value) override {
    return host().setAttributeOf(fd, name, value);
  }
  Status removeAttributeOf(int fd, const std::string& name) override { return host().removeAttributeOf(fd, name); }

  // A followed link was resolved by the check: the item itself is looked at.
  Result<FileInfo> stat(const fs::path& path, bool followLinks) override {
    auto profile = this->profile();
    if (!profile) return host().stat(path, followLinks);
    auto item = ConfinedItem::of(*profile, path, kSandboxRead, followLinks);
    if (!item) return item.error();
    return host().stat(item->inFolder(), false);
  }

  // Both ends need write access, because a rename takes a name from one folder and puts it in
  // another. Neither end's last link is followed: the link itself is moved or replaced, not what
  // it points to. The source is checked first, so its error is the one reported when both would
  // fail.
  Status rename(const fs::path& from, const fs::path& to) override {
    auto profile = this->profile();
    if (!profile) return host().rename(from, to);
    auto source = ConfinedItem::of(*profile, from, kSandboxWrite, false);
    if (!source) return source.status();
    auto destination = ConfinedItem::of(*profile, to, kSandboxWrite, false);
    if (!destination) return destination.status();
    if (source->isSandboxFolder() || destination->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().rename(source->inFolder(), destination->inFolder());
  }

  Status remove(const fs::path& path) override {
    auto profile = this->profile();
    if (!profile) return host().remove(path);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, false);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().remove(item->inFolder());
  }

  Result<std::vector<std::string>> list(const fs::path& folder) override {
    auto profile = this->profile();
    if (!profile) return host().list(folder);
    auto item = ConfinedItem::of(*profile, folder, kSandboxRead, true);
    if (!item) return item.error();
    // list() has no flag that keeps the host from following a link at the name, so the call goes
    // by the item itself rather than by its name in the folder. Getting hold of the item can fail,
    // for instance when it is missing, which is why it has an error check of its own.
    auto itself = item->itself();
    if (!itself) return itself.error();
    return host().list(*itself);
  }

  Status makeDirectory(const fs::path& path, std::uint32_t mode) override {
    auto profile = this->profile();
    if (!profile) return host().makeDirectory(path, mode);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, false);
    return item ? host().makeDirectory(item->inFolder(), mode) : item.status();
  }

  // Links are followed here, unlike in the other calls that change an item's metadata by path: the
  // mode set is that of the file a link leads to, and that file must be writable under the
  // profile. As in list(), the host is then given the item itself.
  Status setMode(const fs::path& path, std::uint32_t mode) override {
    auto profile = this->profile();
    if (!profile) return host().setMode(path, mode);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, true);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    auto itself = item->itself();
    return itself ? host().setMode(*itself, mode) : itself.status();
  }

  // The check does not follow a link at the path, so it is the link's own place that must be
  // writable, wherever it points.
  Status setModificationTime(const fs::path& path, std::int64_t ns) override {
    auto profile = this->profile();
    if (!profile) return host().setModificationTime(path, ns);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, false);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().setModificationTime(item->inFolder(), ns);
  }

  Result<fs::path> resolve(const fs::path& path) override {
    auto profile = this->profile();
    if (!profile) return host().resolve(path);
    auto item = ConfinedItem::of(*profile, path, kSandboxRead, true);
    if (!item) return item.error();
    auto itself = item->itself();
    if (!itself) return itself.error();
    return host().resolve(*itself);
  }

  Result<fs::path> readLink(const fs::path& link) override {
    auto profile = this->profile();
    if (!profile) return host().readLink(link);
    // Read access without following is the combination for which sandboxedPath() lets through the
    // links of the process's own descriptors, so their targets can be read although /proc is in
    // none of the profile's folders. Asking with `true` would lose that.
    auto item = ConfinedItem::of(*profile, link, kSandboxRead, false);
    if (!item) return item.error();
    return host().readLink(item->inFolder());
  }

  // The target is only text: following the link is what the sandbox checks.
  Status makeLink(const fs::path& target, const fs::path& link) override {
    auto profile = this->profile();
    if (!profile) return host().makeLink(target, link);
    auto item = ConfinedItem::of(*profile, link, kSandboxWrite, false);
    return item ? host().makeLink(target, item->inFolder()) : item.status();
  }

  // The new name is checked as a rename's target is: a link there is not followed.
  Status linkOpenFile(int fd, const fs::path& link) override {
    auto profile = this->profile();
    if (!profile) return host().linkOpenFile(fd, link);
    auto item = ConfinedItem::of(*profile, link, kSandboxWrite, false);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().linkOpenFile(fd, item->inFolder());
  }

  Result<std::optional<std::string>> attribute(const fs::path& path, const std::string& name) override {
    auto profile = this->profile();
    if (!profile) return host().attribute(path, name);
    auto item = ConfinedItem::of(*profile, path, kSandboxRead, false);
    if (!item) return item.error();
    return host().attribute(item->inFolder(), name);
  }

  Status setAttribute(const fs::path& path, const std::string& name, std::string_view value) override {
    auto profile = this->profile();
    if (!profile) return host().setAttribute(path, name, value);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, false);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().setAttribute(item->inFolder(), name, value);
  }

  Status removeAttribute(const fs::path& path, const std::string& name) override {
    auto profile = this->profile();
    if (!profile) return host().removeAttribute(path, name);
    auto item = ConfinedItem::of(*profile, path, kSandboxWrite, false);
    if (!item) return item.status();
    if (item->isSandboxFolder()) return Failure::io(EPERM, "sandbox");
    return host().removeAttribute(item->inFolder(), name);
  }

  // The lock file is made first where it is missing, without following a
  // link at its name; the lock is then taken on that very file.
  Result<FileLock> lock(const fs::path& lockFile, LockMode mode) override {
    // The callback locks the path that onLockFile() hands it, not `lockFile`, which inside a
    // sandbox is still the unchecked path.
    return onLockFile(lockFile, [&](const fs::path& file) { return host().lock(file, mode); });
  }

  Result<std::optional<FileLock>> tryLock(const fs::path& lockFile, LockMode mode, LockScope scope) override {
    return onLockFile(lockFile, [&](const fs::path& file) { return host().tryLock(file, mode, scope); });
  }

 private:
  // TAKE run on the lock file: LOCK_FILE itself outside a sandbox; inside
  // one the confined file, made first where it is missing and held open
  // while TAKE runs.
  template <class Take>
  auto onLockFile(const fs::path& lockFile, const Take& take) -> decltype(take(lockFile)) {
    auto profile = this->profile();
    if (!profile) return take(lockFile);
    // Write access is asked whatever the lock mode, since the file may have to be created. `item`
    // must live until `take` has returned, as it holds what the path given to `take` goes through.
    auto item = ConfinedItem::of(*profile, lockFile, kSandboxWrite, true);
    if (!item) return item.error();
    auto itself = item->itself();
    if (!itself && itself.error().systemError == ENOENT) {
      // O_EXCL makes the creation fail on any existing name, a link included, instead of opening
      // it. EEXIST means that someone else made the file in between, which serves as well, so it
      // is no error. The descriptor is closed before `take` runs.
      auto made = host().open(item->inFolder(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (made) {
        if (Status closed = host().close(*made); !closed) return closed.error();
      } else if (made.error().systemError != EEXIST) {
        return made.error();
      }
      // Asked again because the first answer was ENOENT. There is no second attempt at creating:
      // if the file is gone once more, the error goes to the caller.
      itself = item->itself();
    }
    if (!itself) return itself.error();
    return take(*itself);
  }

  // Asked anew on each call, so a door set by a test takes effect at once. It must not be
  // Env::current(), which answers this very door while a profile is set, and every call would then
  // call itself without end.
  static Env& host() { return unconfinedEnv(); }


  mutable Mutex mutex_;
  // Mirrors whether `profile_` is set, so that Env::current() can choose a door without taking the
  // mutex. It only selects the door; the methods decide by the profile itself.
  std::atomic<bool> active_{false};
  std::shared_ptr<const SandboxProfile> profile_ PF_GUARDED_BY(mutex_);
};

SandboxedEnv& sandboxedDoor() {
  // Made on first use and never deleted, so references from Env::current() stay valid even while
  // static objects are being destroyed at exit.
  static auto* door = new SandboxedEnv();
  return *door;
}

}  // namespace

// The choice holds for the moment of the call. A kept reference to the sandboxed door follows
// later profile changes, but one to the unconfined door does not, so callers should ask again
// rather than store it.
Env& Env::current() {
  SandboxedEnv& door = sandboxedDoor();
  return door.active() ? static_cast<Env&>(door) : unconfinedEnv();
}

void setSandbox(std::shared_ptr<const SandboxProfile> profile) { sandboxedDoor().setProfile(std::move(profile)); }

Result<fs::path> sandboxedPath(const fs::path& path, SandboxAccess access, bool followsLink) {
  // The profile is fetched once and tested, instead of asking active() first: between two separate
  // questions the sandbox could be lifted, leaving a null profile to dereference.
  auto profile = sandboxedDoor().profile();
  if (!profile) return path;
  return sandboxedPath(*profile, path, access, followsLink);
}

std::optional<fs::path> sharedContainerHolding(const fs::path& resolved) {
  auto profile = sandboxedDoor().profile();
  if (!profile) return std::nullopt;
  // The match is lexical, by whole components, so `resolved` must already be absolute and free of
  // links. With a shared root /c/g, the path /c/g/a is "a" relative to it and is held, while /c/gx
  // is "../gx" and is not.
  return sharedContainerHolding(*profile, resolved);
}

}  // namespace pf
