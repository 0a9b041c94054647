/*
 * Carries notification names between the processes of a device and hands them to callbacks in this
 * one. A post first serves the local observers, then sends one datagram to each other registered
 * pid; the listener thread feeds the datagrams it receives into the same local delivery. That
 * thread starts with the first observer, so a process that only posts opens no listening socket.
 * mutex_ guards the registrations and the start, and is released before callbacks run.
 */
#include "platform/device/DarwinNotifyCenter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

Mutex gExecutorMutex;
DarwinNotifyCenter::Executor gExecutor PF_GUARDED_BY(gExecutorMutex);

// The executor is copied under the lock and called outside it, so work that calls setExecutor or
// posts again does not deadlock.
void runOnExecutor(std::function<void()> work) {
  DarwinNotifyCenter::Executor executor;
  {
    MutexLock lock(gExecutorMutex);
    executor = gExecutor;
  }
  if (executor) executor(std::move(work));
  else work();
}

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// post refuses longer names and listen reads up to this size, so no name is cut on the way: 1024
// bytes pass, 1025 return kStatusInvalidName.
constexpr size_t kMaxNameLength = 1024;

}  // namespace

DarwinNotifyCenter::DarwinNotifyCenter(fs::path deviceRoot)
    : root_(std::move(deviceRoot)), registryDir_(root_ / "run" / "notify") {
  // Every process must arrive at the same hash for one device, or the socket names would not
  // match; resolving the path makes different spellings of the root agree.
  auto real = unconfinedEnv().resolveExisting(root_);
  rootHash_ = fnv1a((real ? *real : root_).string());
}

DarwinNotifyCenter::~DarwinNotifyCenter() {
  if (listener_.joinable()) {
    char byte = 1;
    ssize_t ignored = ::write(wakePipe_[1], &byte, 1);  // a pipe, not a file
    (void)ignored;
    // Joined before the descriptors are closed, because listen polls them until the wake byte
    // arrives.
    listener_.join();
  }
  if (socket_ >= 0) {
    (void)unconfinedEnv().remove(registryDir_ / std::to_string(::getpid()));
    ::close(socket_);
  }
  for (int fd : wakePipe_)
    if (fd >= 0) ::close(fd);
}

void DarwinNotifyCenter::setExecutor(Executor executor) {
  MutexLock lock(gExecutorMutex);
  gExecutor = std::move(executor);
}

std::string DarwinNotifyCenter::socketNameFor(long pid) const {
  return "pf-notify-" + std::to_string(rootHash_) + "-" + std::to_string(pid);
}

void DarwinNotifyCenter::addObserver(const void* observer, const std::string& name, Callback callback) {
  MutexLock lock(mutex_);
  auto cb = std::make_shared<Callback>(std::move(callback));
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const Registration& r) { return r.observer == observer && r.name == name; });
  // The new callback gets its own shared_ptr, so a delivery already under way keeps the one it
  // collected.
  if (it != registrations_.end()) it->callback = cb;
  else registrations_.push_back({observer, name, cb});
  startListeningLocked();
}

void DarwinNotifyCenter::removeObserver(const void* observer, const std::string& name) {
  MutexLock lock(mutex_);
  std::erase_if(registrations_, [&](const Registration& r) { return r.observer == observer && r.name == name; });
}

void DarwinNotifyCenter::removeEveryObserver(const void* observer) {
  MutexLock lock(mutex_);
  std::erase_if(registrations_, [&](const Registration& r) { return r.observer == observer; });
}

uint32_t DarwinNotifyCenter::post(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return kStatusInvalidName;
  deliverLocally(name);

  auto registered = unconfinedEnv().list(registryDir_);
  // No registry folder means that no process has registered, which counts as success.
  if (!registered) return registered.error().isNotFound() ? kStatusOK : kStatusFailed;
  int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sender < 0) return kStatusFailed;
  const long self = ::getpid();
  for (const auto& entry : *registered) {
    long pid = std::strtol(entry.c_str(), nullptr, 10);
    // Skips file names that do not start with a positive number, and this process, whose observers
    // would otherwise be called twice.
    if (pid <= 0 || pid == self) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockName = socketNameFor(pid);
    // The first byte of sun_path stays zero, which puts the name in Linux's abstract namespace.
    // The length counts that byte and the name, without a terminator, and must be formed as for
    // the bind in startListeningLocked.
    std::memcpy(addr.sun_path + 1, sockName.data(), sockName.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sockName.size());
    ssize_t sent = ::sendto(sender, name.data(), name.size(), 0, reinterpret_cast<sockaddr*>(&addr), len);
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOENT))
      (void)unconfinedEnv().remove(registryDir_ / entry);  // that process is gone
  }
  ::close(sender);
  return kStatusOK;
}

void DarwinNotifyCenter::deliverLocally(const std::string& name) {
  std::vector<std::shared_ptr<Callback>> targets;
  {
    MutexLock lock(mutex_);
    for (const auto& r : registrations_)
      if (r.name == name) targets.push_back(r.callback);
  }
  // The work owns copies of the name and the pointer, since an executor may run it after this
  // function has returned.
  for (auto& cb : targets) runOnExecutor([cb, name] { (*cb)(name); });
}

void DarwinNotifyCenter::startListeningLocked() {
  if (socket_ >= 0) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "notify socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockName = socketNameFor(::getpid());
  std::memcpy(addr.sun_path + 1, sockName.data(), sockName.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sockName.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "notify socket bind");
  }
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "notify pipe");
  }
  // Set once socket, bind and pipe have succeeded; after a failure of one of them the next
  // addObserver starts over.
  socket_ = fd;
  // A process that cannot register still gets its own posts; others will not reach it.
  Env& env = unconfinedEnv();
  if (env.makeDirectories(registryDir_))
    (void)env.writeFileInPlace(registryDir_ / std::to_string(::getpid()), ByteView(), false);
  // Started last, because listen reads socket_ and wakePipe_ without the lock.
  listener_ = std::thread([this] { listen(); });
}

void DarwinNotifyCenter::listen() {
  char buffer[kMaxNameLength + 1];
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe goes before a waiting datagram, so shutdown does not wait for the queue to
    // drain.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::recv(socket_, buffer, kMaxNameLength, 0);
      if (n > 0) deliverLocally(std::string(buffer, static_cast<size_t>(n)));
    }
  }
}

}  // namespace pf
