#pragma once

// LWClientTLSProtocol pins the server certificates of the hosts the Client
// TLS policy covers: a covered request is loaded by it, and its server-trust
// challenge is judged against each covering entry's certificate alone; when
// none validates, the policy's fallback hands it to the system or the load
// fails with the validation error. LWCertURLProtocol, its subclass, takes the
// requests a client-certificate rule of the app configuration answers and
// presents that rule's certificate.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/LWExport.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/tls/LWTLSConfigurationNetworking.h"

namespace lw::msg::LWClientTLSProtocol {
inline constinit const pf::ClassMessage<bool()> shouldBlockRequests{"shouldBlockRequests"};
inline constinit const pf::ClassMessage<pf::Id()> appTLSConfig{"appTLSConfig"};
inline constinit const pf::Message<void()> didReceiveTLSConfiguration{"didReceiveTLSConfiguration"};
inline constinit const pf::Message<void()> doStartLoading{"doStartLoading"};
inline constinit const pf::Message<pf::Id()> clientTLSConfig{"clientTLSConfig"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&)> evaluateChallengeForRequest{
    "evaluateChallenge:forRequest:"};
inline constinit const pf::Message<bool()> isClientTLSRequest{"isClientTLSRequest"};
}  // namespace lw::msg::LWClientTLSProtocol

class LW_EXPORT LWClientTLSProtocol : public LWHTTPURLProtocol {
 public:
  static pf::Class* runtimeClass();

  // How the last server-trust challenge was settled.
  enum ValidationStatus : std::uint32_t { Validated = 0, SystemFallback = 1, Cancelled = 2 };

  std::atomic<bool> isClientTLSRequest{false};
  std::atomic<std::uint32_t> validationStatus{Validated};
  pf::Id clientTLSRequest PF_GUARDED_BY(stateMutex());
  pf::Id tlsConfig PF_GUARDED_BY(stateMutex());  // fixed at first use
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

class LW_EXPORT LWCertURLProtocol : public LWClientTLSProtocol {
 public:
  static pf::Class* runtimeClass();
};

// The validation error a cancelled pinned challenge ends its load with.
LW_EXPORT pf::Error lwTLSValidationError();
