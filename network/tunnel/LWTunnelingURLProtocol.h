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

  std::atomic<bool> isUnTunneledRequest{false};
  pf::Id tunnelingConfig PF_GUARDED_BY(stateMutex());  // fixed at first use
  pf::Id tunnelRequest PF_GUARDED_BY(stateMutex());
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};
