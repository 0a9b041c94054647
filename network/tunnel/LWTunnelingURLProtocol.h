#pragma once

// LWTunnelingURLProtocol: carries the host app's requests through the
// vendor's gateway. It takes a request a tunnelling rule covers (and, before
// the engine is ready, every http(s) request with a host, which it holds
// until readiness), sends the gateway request through its private session,
// answers the gateway's trust and client-certificate challenges from the
// policy, and reports every answer under the app's URL.

#include <atomic>
#include <memory>

#include "base/LWExport.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "platform/foundation/URL.h"

namespace lw::msg::LWTunnelingURLProtocol {
inline constinit const pf::ClassMessage<bool(const std::optional<pf::URL>&)> URLIsAllowed{"URLIsAllowed:"};
inline constinit const pf::ClassMessage<pf::Id()> appTunnelingConfig{"appTunnelingConfig"};
inline constinit const pf::ClassMessage<pf::Id()> cachedAppTunnelingConfig{"cachedAppTunnelingConfig"};
inline constinit const pf::ClassMessage<bool()> isUsingCachedAppTunnelingConfig{"isUsingCachedAppTunnelingConfig"};
inline constinit const pf::ClassMessage<bool()> shouldBlockRequests{"shouldBlockRequests"};
inline constinit const pf::Message<void()> didReceiveTunnelingConfiguration{"didReceiveTunnelingConfiguration"};
inline constinit const pf::Message<void()> doStartLoading{"doStartLoading"};
inline constinit const pf::Message<bool(const pf::Id&)> isDrovelaneBlocked{"isDrovelaneBlocked:"};
inline constinit const pf::Message<bool()> isUnTunneledRequest{"isUnTunneledRequest"};
inline constinit const pf::Message<pf::Id()> tunnelingConfig{"tunnelingConfig"};
inline constinit const pf::Message<pf::Id()> tunnelRequest{"tunnelRequest"};
}  // namespace lw::msg::LWTunnelingURLProtocol

class LW_EXPORT LWTunnelingURLProtocol : public LWHTTPURLProtocol {
 public:
  static pf::Class* runtimeClass();

  // Whether this load goes straight to the app's host: it was taken before
  // the engine was ready, and the rules do not cover its request.
  bool isUnTunneledRequest() const { return unTunneled_.load(); }
  void setIsUnTunneledRequest(bool value) { unTunneled_.store(value); }
  // The configuration that decides this load, taken at first use and fixed.
  pf::Id tunnelingConfig() PF_EXCLUDES(stateMutex());
  // The gateway request this load sent; null before it is made.
  pf::Id tunnelRequest() const PF_EXCLUDES(stateMutex());
  void setTunnelRequest(pf::Id request) PF_EXCLUDES(stateMutex());
  // The flag a held wait reads; stopLoading sets it.
  std::shared_ptr<std::atomic<bool>> stopFlag() const { return stopped_; }
  void markStopped() { stopped_->store(true); }

 private:
  std::atomic<bool> unTunneled_{false};
  pf::Id tunnelingConfig_ PF_GUARDED_BY(stateMutex());
  pf::Id tunnelRequest_ PF_GUARDED_BY(stateMutex());
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};
