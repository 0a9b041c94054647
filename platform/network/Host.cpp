/*
 * Turns a host name into socket addresses, asking the device's script first and the local resolver
 * second. start() does the look-up on the calling thread in both modes; with a client it parks the
 * outcome in pending_ and signals a run loop source, whose block calls deliver(). The mutex guards
 * the state these calls share and is released around the look-up, the signal and the client call.
 * The client must be set before start() for the outcome to go to it.
 */
#include "platform/network/Host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/foundation/Format.h"
#include "platform/network/HostScript.h"
#include "platform/foundation/detail/SocketAddress.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Numeric addresses and "localhost" through the host's resolver, which
// answers them without a name server.
std::optional<std::vector<Bytes>> resolveLocally(const std::string& name) {
  bool numeric = socketAddressFromText(name).has_value();
  // Nullopt leaves the name to the caller, while an empty list means the resolver was asked and
  // found nothing.
  if (!numeric && strcasecmp(name.c_str(), "localhost") != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, so getaddrinfo does not repeat an address for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::vector<Bytes>{};
  std::vector<Bytes> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    Bytes address(reinterpret_cast<const std::uint8_t*>(entry->ai_addr), entry->ai_addrlen);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

struct Resolution {
  std::vector<Bytes> addresses;
  CFStreamError error;
};

Resolution resolve(const std::string& name) {
  Resolution resolution;
  if (auto scripted = scriptedHostLookup(name)) {
    resolution.error = scripted->error;
    if (scripted->error.domain == 0)
      for (const auto& text : scripted->addresses)
        if (auto address = socketAddressFromText(text)) resolution.addresses.push_back(*address);
  } else if (auto local = resolveLocally(name)) {
    resolution.addresses = std::move(*local);
  } else {
    resolution.error = {kCFStreamErrorDomainNetDB, kHostErrorNoName};
  }
  // Success must carry an address: a script line "gw ok" with none, or a failed getaddrinfo,
  // becomes domain 12 with code 8.
  if (resolution.error.domain == 0 && resolution.addresses.empty())
    resolution.error = {kCFStreamErrorDomainNetDB, kHostErrorNoName};
  return resolution;
}

}  // namespace

Host::Host(std::string name) : name_(std::move(name)) {}

Host::~Host() {
  // schedule() makes the source before it records a loop, so without a source there is nothing to
  // take back.
  if (!source_) return;
  source_->invalidate();
  for (const auto& [weakLoop, mode] : scheduled_)
    if (auto loop = weakLoop.lock()) loop->removeSource(source_, mode);
}

Class* Host::runtimeClass() {
  static Class* cls = ClassBuilder("CFHost")
                          .native<Host>()
                          .method(msg::NSObject::description,
                                  [](Host* self, Sel) -> std::string {
                                    return format("<CFHost %p [%s]>", static_cast<const void*>(self), self->name());
                                  })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("CFHost", &Host::runtimeClass);

std::shared_ptr<RunLoopSource> Host::sourceLocked() {
  if (!source_) {
    // The host owns the source, so a strong reference in its block would be a cycle that keeps
    // both alive.
    std::weak_ptr<Object> weak = weak_from_this();
    source_ = RunLoopSource::make([weak] {
      if (auto self = std::static_pointer_cast<Host>(weak.lock())) self->deliver();
    });
  }
  return source_;
}

void Host::setClient(CFHostClientCallBack client) {
  MutexLock lock(mutex_);
  client_ = std::move(client);
  // Dropping the parked outcome makes an already signalled deliver() return without a call, ends
  // the host's hold on itself and lets start() work again.
  if (!client_) {
    pending_.reset();
    resolving_ = false;
    retainedWhileResolving_.reset();
  }
}

void Host::schedule(RunLoop& loop, const std::string& mode) {
  std::shared_ptr<RunLoopSource> source;
  {
    MutexLock lock(mutex_);
    source = sourceLocked();
    scheduled_.emplace_back(loop.weak_from_this(), mode);
  }
  loop.addSource(source, mode);
}

void Host::unschedule(RunLoop& loop, const std::string& mode) {
  std::shared_ptr<RunLoopSource> source;
  {
    MutexLock lock(mutex_);
    source = source_;
    // A loop that is gone locks to null and matches nothing; a pair scheduled twice loses both
    // entries at once.
    std::erase_if(scheduled_,
                  [&](const auto& entry) { return entry.first.lock().get() == &loop && entry.second == mode; });
  }
  if (source) loop.removeSource(source, mode);
}

bool Host::start(CFHostInfoType type, CFStreamError* error) {
  auto fail = [error](CFStreamError failure) {
    if (error) *error = failure;
    return false;
  };
  if (type != kCFHostAddresses) return fail({kCFStreamErrorDomainCustom, kCFHostErrorUnknown});
  {
    MutexLock lock(mutex_);
    if (resolving_) return fail({kCFStreamErrorDomainCustom, kCFHostErrorUnknown});
  }
  // Runs unlocked because it may read a file or wait in getaddrinfo.
  Resolution resolution = resolve(name_);
  std::shared_ptr<RunLoopSource> source;
  {
    MutexLock lock(mutex_);
    if (!client_) {  // synchronous: the answer is the outcome
      // A failure leaves the addresses of an earlier success in resolved_.
      if (resolution.error.domain != 0) return fail(resolution.error);
      resolved_ = std::move(resolution.addresses);
      if (error) *error = {};
      return true;
    }
    // The look-up is done by now; resolving_ stays set until the outcome is delivered, cancelled
    // or dropped, and refuses another start() meanwhile.
    resolving_ = true;
    pending_ = Outcome{std::move(resolution.addresses), resolution.error};
    retainedWhileResolving_ = retain(this);
    source = sourceLocked();
  }
  // True here means that delivery is pending; a failed look-up reaches the client through its
  // error argument.
  if (error) *error = {};
  source->signal();
  return true;
}

void Host::cancel() {
  MutexLock lock(mutex_);
  pending_.reset();
  resolving_ = false;
  retainedWhileResolving_.reset();
}

void Host::deliver() {
  CFHostClientCallBack client;
  Outcome outcome;
  Id keepAlive;
  {
    MutexLock lock(mutex_);
    // A cancel or a removed client may come between the signal and this turn.
    if (!pending_ || !client_) return;
    outcome = std::move(*pending_);
    pending_.reset();
    resolving_ = false;
    if (outcome.error.domain == 0) resolved_ = outcome.addresses;
    client = client_;
    // Moved to a local that outlives the lock, so the host lives through the client call and is
    // let go after it.
    keepAlive = std::move(retainedWhileResolving_);
  }
  client(std::static_pointer_cast<Host>(keepAlive), kCFHostAddresses, &outcome.error);
}

std::optional<std::vector<Bytes>> Host::addresses() const {
  MutexLock lock(mutex_);
  return resolved_;
}

CFHostRef CFHostCreateWithName(const std::string& hostname) {
  if (hostname.empty()) return nullptr;
  return make<Host>(hostname);
}

bool CFHostSetClient(const CFHostRef& host, CFHostClientCallBack client) {
  if (!host) return false;
  host->setClient(std::move(client));
  return true;
}

void CFHostScheduleWithRunLoop(const CFHostRef& host, RunLoop& runLoop, const std::string& mode) {
  if (host) host->schedule(runLoop, mode);
}

void CFHostUnscheduleFromRunLoop(const CFHostRef& host, RunLoop& runLoop, const std::string& mode) {
  if (host) host->unschedule(runLoop, mode);
}

bool CFHostStartInfoResolution(const CFHostRef& host, CFHostInfoType info, CFStreamError* error) {
  if (!host) {
    if (error) *error = {kCFStreamErrorDomainCustom, kCFHostErrorUnknown};
    return false;
  }
  return host->start(info, error);
}

void CFHostCancelInfoResolution(const CFHostRef& host, CFHostInfoType info) {
  if (host && info == kCFHostAddresses) host->cancel();
}

std::optional<std::vector<Bytes>> CFHostGetAddressing(const CFHostRef& host, bool* hasBeenResolved) {
  auto addresses = host ? host->addresses() : std::nullopt;
  if (hasBeenResolved) *hasBeenResolved = addresses.has_value();
  return addresses;
}

}  // namespace pf
