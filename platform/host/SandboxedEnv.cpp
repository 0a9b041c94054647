// The app's sandboxed door: each path call is checked against the app's
// sandbox, then passed on to the unconfined door with the path it checked.
// Descriptor calls pass on as they are: a descriptor was checked when opened.

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

constexpr auto kSandboxRead = SandboxAccess::Read;
constexpr auto kSandboxWrite = SandboxAccess::Write;

bool openChangesTheItem(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

class SandboxedEnv final : public Env {
 public:
  std::shared_ptr<const SandboxProfile> profile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_;
  }
  void setProfile(std::shared_ptr<const SandboxProfile> profile) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    auto item = sandboxedPath(*profile, path, access, follows);
    if (!item) return item.error();
    auto fd = host().open(*item, flags, mode);
    if (!fd) return fd;
    // What was opened, whatever changed on the way since the check.
    auto opened = posix().readLink("/proc/self/fd/" + std::to_string(*fd));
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
  Status sync(int fd) override { return host().sync(fd); }
  Status close(int fd) override { return host().close(fd); }

  Result<FileInfo> stat(const fs::path& path, bool followLinks) override {
    auto item = confined(path, kSandboxRead, followLinks);
    if (!item) return item.error();
    return host().stat(*item, followLinks);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    auto source = confined(from, kSandboxWrite, false);
    if (!source) return source.status();
    auto destination = confined(to, kSandboxWrite, false);
    if (!destination) return destination.status();
    return host().rename(*source, *destination);
  }

  Status remove(const fs::path& path) override {
    auto item = confined(path, kSandboxWrite, false);
    return item ? host().remove(*item) : item.status();
  }

  Result<std::vector<std::string>> list(const fs::path& folder) override {
    auto item = confined(folder, kSandboxRead, true);
    if (!item) return item.error();
    return host().list(*item);
  }

  Status makeDirectory(const fs::path& path, std::uint32_t mode) override {
    auto item = confined(path, kSandboxWrite, false);
    return item ? host().makeDirectory(*item, mode) : item.status();
  }

  Status setMode(const fs::path& path, std::uint32_t mode) override {
    auto item = confined(path, kSandboxWrite, true);
    return item ? host().setMode(*item, mode) : item.status();
  }

  Status setModificationTime(const fs::path& path, std::int64_t ns) override {
    auto item = confined(path, kSandboxWrite, false);
    return item ? host().setModificationTime(*item, ns) : item.status();
  }

  Result<fs::path> resolve(const fs::path& path) override {
    auto item = confined(path, kSandboxRead, true);
    if (!item) return item.error();
    return host().resolve(*item);
  }

  Result<fs::path> readLink(const fs::path& link) override {
    auto item = confined(link, kSandboxRead, false);
    if (!item) return item.error();
    return host().readLink(*item);
  }

  // The target is only text: following the link is what the sandbox checks.
  Status makeLink(const fs::path& target, const fs::path& link) override {
    auto item = confined(link, kSandboxWrite, false);
    return item ? host().makeLink(target, *item) : item.status();
  }

  Result<std::optional<std::string>> attribute(const fs::path& path, const std::string& name) override {
    auto item = confined(path, kSandboxRead, false);
    if (!item) return item.error();
    return host().attribute(*item, name);
  }

  Status setAttribute(const fs::path& path, const std::string& name, std::string_view value) override {
    auto item = confined(path, kSandboxWrite, false);
    return item ? host().setAttribute(*item, name, value) : item.status();
  }

  Status removeAttribute(const fs::path& path, const std::string& name) override {
    auto item = confined(path, kSandboxWrite, false);
    return item ? host().removeAttribute(*item, name) : item.status();
  }

  Result<FileLock> lock(const fs::path& lockFile, LockMode mode) override {
    auto item = confined(lockFile, kSandboxWrite, true);
    if (!item) return item.error();
    return host().lock(*item, mode);
  }

 private:
  static Env& host() { return unconfinedEnv(); }

  Result<fs::path> confined(const fs::path& path, SandboxAccess access, bool followsLink) const {
    auto profile = this->profile();
    if (!profile) return path;
    return sandboxedPath(*profile, path, access, followsLink);
  }

  mutable std::mutex mutex_;
  std::atomic<bool> active_{false};
  std::shared_ptr<const SandboxProfile> profile_;
};

SandboxedEnv& sandboxedDoor() {
  static auto* door = new SandboxedEnv();
  return *door;
}

}  // namespace

Env& Env::current() {
  SandboxedEnv& door = sandboxedDoor();
  return door.active() ? static_cast<Env&>(door) : unconfinedEnv();
}

void setSandbox(std::shared_ptr<const SandboxProfile> profile) { sandboxedDoor().setProfile(std::move(profile)); }

Result<fs::path> sandboxedPath(const fs::path& path, SandboxAccess access, bool followsLink) {
  auto profile = sandboxedDoor().profile();
  if (!profile) return path;
  return sandboxedPath(*profile, path, access, followsLink);
}

}  // namespace pf
