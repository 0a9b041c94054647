#pragma once

// LWHTTPURLProtocol: the base of the SDK's URL protocols that load a request
// themselves. It is never registered nor offered a request; its subclasses
// run its acceptance test and call its loader, startLoadingRequest:, which
// marks the request with the class's processed mark, turns or spools its
// body, sends it through a private ephemeral session of the instance (made
// through the session factory, so the SDK's classes stand in its
// configuration again) and relays what that session reports to the loading
// system's client: responses (cookies copied into the app configuration's
// storage, 503 as an error), redirects (permanent ones cached), challenges
// (through an LWURLProtocolChallengeSender), data, upload progress and new
// body streams (from the spooling service).
//
// The loader seeds the private session's cache with the app's entry under a
// marker header whose value is new for each load; only a response carrying
// that value counts as served from the entry. The header on anything else is
// removed before the client sees it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/Message.h"

namespace pf {
class ClassBuilder;
}

inline constexpr const char* kLWCachedResponseMarkerHeader = "X-Quorvane-Drovelane-Is-Cached-Response";
inline constexpr const char* LWConfigDontConvertURLStreamRequestKey = "QV_LW_DISABLE_HTTP_STREAM_CONVERSION";
inline constexpr const char* kLWDidProcessRequestSuffix = "DidProcessRequest";

namespace lw::msg::LWHTTPURLProtocol {
inline constinit const pf::ClassMessage<std::string()> didProcessRequestPropertyKey{"didProcessRequestPropertyKey"};
inline constinit const pf::Message<void(const pf::Id&)> startLoadingRequest{"startLoadingRequest:"};
inline constinit const pf::Message<bool(const pf::Id&)> isCachedResponse{"isCachedResponse:"};
inline constinit const pf::Message<pf::Id()> internalCachedResponse{"internalCachedResponse"};
inline constinit const pf::Message<void(const pf::Id&, const pf::Id&)> storeCachedResponseForRequest{
    "storeCachedResponseForRequest:inCache:"};
inline constinit const pf::Message<std::uint64_t(const pf::Id&)> cacheStoragePolicyForResponse{
    "cacheStoragePolicyForResponse:"};
inline constinit const pf::Message<void(const pf::Id&)> didReceiveResponse{"didReceiveResponse:"};
inline constinit const pf::Message<void(const pf::Id&, std::uint64_t)> didReceiveRedirectResponse{
    "didReceiveRedirectResponse:cacheStoragePolicy:"};
// Raises "STREAM_ERROR" on a read error of the stream.
inline constinit const pf::Message<pf::Id(const pf::Id&)> dataWithInputStream{"dataWithInputStream:"};
inline constinit const pf::Message<bool()> shouldConvertURLStreamToData{"shouldConvertURLStreamToData"};
inline constinit const pf::Message<pf::Id()> configuration{"configuration"};
inline constinit const pf::Message<pf::Id()> session{"session"};
inline constinit const pf::Message<void(const pf::Id&)> setSession{"setSession:"};
inline constinit const pf::Message<pf::Id()> delegatePlaceholder{"delegatePlaceholder"};
}  // namespace lw::msg::LWHTTPURLProtocol

inline constexpr const char* kLWStreamErrorException = "STREAM_ERROR";

class LW_EXPORT LWHTTPURLProtocol : public pf::URLProtocol {
 public:
  static pf::Class* runtimeClass();
  // The processed-mark key of CLS: its name followed by "DidProcessRequest".
  static std::string markKey(const pf::Class* cls);

  // The load's state, each part read and written under the instance's lock.
  pf::Id placeholder() const PF_EXCLUDES(mutex_);     // delegate of every private session
  pf::Id session() const PF_EXCLUDES(mutex_);         // the private session of the current load
  pf::Id configuration() const PF_EXCLUDES(mutex_);   // the app's side: cookie storage and URL cache
  pf::Id internalCached() const PF_EXCLUDES(mutex_);  // the entry handed over or found; null until found
  void setSession(pf::Id session) PF_EXCLUDES(mutex_);
  // The session, leaving none.
  pf::Id takeSession() PF_EXCLUDES(mutex_);
  void setConfiguration(pf::Id configuration) PF_EXCLUDES(mutex_);
  void setPlaceholder(pf::Id placeholder) PF_EXCLUDES(mutex_);
  // Sets the configuration and the task a protocol made for a task loads.
  void setConfigurationAndTask(pf::Id configuration, pf::Id task) PF_EXCLUDES(mutex_);
  void setInternalCached(pf::Id entry) PF_EXCLUDES(mutex_);
  // The marker value of this load's seeded entry; none before it is seeded.
  void setSeededMarker(std::string marker) PF_EXCLUDES(mutex_);
  bool isSeededMarker(const std::string& value) const PF_EXCLUDES(mutex_);

  // The lock of the state above, which the subclasses' own state shares.
  pf::Mutex& stateMutex() const PF_RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  static void addSessionDelegateMethods(pf::ClassBuilder& builder);
  // One part of the state above, read or replaced under the lock.
  pf::Id lockedRead(pf::Id LWHTTPURLProtocol::*field) const PF_EXCLUDES(mutex_);
  void lockedWrite(pf::Id LWHTTPURLProtocol::*field, pf::Id value) PF_EXCLUDES(mutex_);
  friend struct LWHTTPURLProtocolAccess;

  mutable pf::Mutex mutex_;
  pf::Id placeholder_ PF_GUARDED_BY(mutex_);
  pf::Id session_ PF_GUARDED_BY(mutex_);
  pf::Id configuration_ PF_GUARDED_BY(mutex_);
  pf::Id internalCached_ PF_GUARDED_BY(mutex_);
  std::string seededMarker_ PF_GUARDED_BY(mutex_);
};
