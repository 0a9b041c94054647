#pragma once

// Host-name look-up in the OS's CFHost shape. A host object ("CFHost", a
// runtime object) resolves its name to socket addresses:
//
//   pf::CFHostRef host = pf::CFHostCreateWithName("gw.example.test");
//   pf::CFHostSetClient(host, [](const pf::CFHostRef& host, pf::CFHostInfoType, const pf::CFStreamError* error) {
//     bool resolved = false;
//     auto addresses = pf::CFHostGetAddressing(host, &resolved);  // struct sockaddr bytes
//   });
//   pf::CFHostScheduleWithRunLoop(host, pf::RunLoop::current(), pf::kDefaultRunLoopMode);
//   pf::CFHostStartInfoResolution(host, pf::kCFHostAddresses, nullptr);
//
// With a client, resolution is asynchronous: the outcome is delivered to the
// client on a run loop the host is scheduled on, in one of its modes, in a
// later turn; a cancel before then means the client is never called. Without
// a client, the start resolves at once and answers the outcome.
//
// Outcomes. The stand-in never asks a name server: names scripted on the
// device (HostScript.h) answer their script; unscripted numeric addresses
// and "localhost" resolve through the host's getaddrinfo without touching
// the network; every other name fails with kCFStreamErrorDomainNetDB and
// the OS's EAI_NONAME. Outside an app process only the second rule applies.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

enum CFHostInfoType : std::int32_t {
  kCFHostAddresses = 0,
  kCFHostNames = 1,
  kCFHostReachability = 2,
};

// The OS's stream error: a domain and a code in it; domain 0 is no error.
struct PF_EXPORT CFStreamError {
  std::int64_t domain = 0;
  std::int32_t error = 0;
};

inline constexpr std::int64_t kCFStreamErrorDomainCustom = -1;
inline constexpr std::int64_t kCFStreamErrorDomainPOSIX = 1;
inline constexpr std::int64_t kCFStreamErrorDomainNetDB = 12;
// The OS's getaddrinfo codes (netdb.h there), which the errors carry.
inline constexpr std::int32_t kHostErrorAgain = 2;   // EAI_AGAIN
inline constexpr std::int32_t kHostErrorFail = 4;    // EAI_FAIL
inline constexpr std::int32_t kHostErrorNoName = 8;  // EAI_NONAME
// Failures that are not the resolver's, in the custom domain.
inline constexpr std::int32_t kCFHostErrorHostNotFound = 1;
inline constexpr std::int32_t kCFHostErrorUnknown = 2;

class Host;
using CFHostRef = std::shared_ptr<Host>;
// The client: the host, what was resolved and the error (domain 0 on success).
using CFHostClientCallBack = std::function<void(const CFHostRef&, CFHostInfoType, const CFStreamError*)>;

class PF_EXPORT Host : public Object {
 public:
  explicit Host(std::string name);
  ~Host() override;

  static Class* runtimeClass();

  const std::string& name() const { return name_; }

  void setClient(CFHostClientCallBack client);
  void schedule(RunLoop& loop, const std::string& mode);
  void unschedule(RunLoop& loop, const std::string& mode);
  bool start(CFHostInfoType type, CFStreamError* error);
  void cancel();
  std::optional<std::vector<Bytes>> addresses() const;

 private:
  struct Outcome {
    std::vector<Bytes> addresses;
    CFStreamError error;
  };
  void deliver();
  std::shared_ptr<RunLoopSource> sourceLocked() PF_REQUIRES(mutex_);

  const std::string name_;
  mutable Mutex mutex_;
  CFHostClientCallBack client_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<RunLoopSource> source_ PF_GUARDED_BY(mutex_);
  std::vector<std::pair<std::weak_ptr<RunLoop>, std::string>> scheduled_ PF_GUARDED_BY(mutex_);
  std::optional<Outcome> pending_ PF_GUARDED_BY(mutex_);              // resolved, not yet delivered
  std::optional<std::vector<Bytes>> resolved_ PF_GUARDED_BY(mutex_);  // the addresses, once resolved
  bool resolving_ PF_GUARDED_BY(mutex_) = false;
  Id retainedWhileResolving_ PF_GUARDED_BY(mutex_);  // a scheduled look-up keeps its host, as on the OS
};

// Null for an empty name.
PF_EXPORT CFHostRef CFHostCreateWithName(const std::string& hostname);
// A null client removes it (and cancels a resolution in flight).
PF_EXPORT bool CFHostSetClient(const CFHostRef& host, CFHostClientCallBack client);
PF_EXPORT void CFHostScheduleWithRunLoop(const CFHostRef& host, RunLoop& runLoop, const std::string& mode);
PF_EXPORT void CFHostUnscheduleFromRunLoop(const CFHostRef& host, RunLoop& runLoop, const std::string& mode);
// Only addresses are resolved; other kinds fail (custom domain,
// kCFHostErrorUnknown). A second start while one is in flight fails too.
PF_EXPORT bool CFHostStartInfoResolution(const CFHostRef& host, CFHostInfoType info, CFStreamError* error);
PF_EXPORT void CFHostCancelInfoResolution(const CFHostRef& host, CFHostInfoType info);
// The resolved addresses (each a struct sockaddr_in or sockaddr_in6, port
// 0); none before a successful resolution. `hasBeenResolved` may be null.
PF_EXPORT std::optional<std::vector<Bytes>> CFHostGetAddressing(const CFHostRef& host, bool* hasBeenResolved);

}  // namespace pf
