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

  // Whether the policy covers this load's request, so its server-trust
  // challenges are judged by the pins.
  bool isClientTLSRequest() const { return isClientTLS_.load(); }
  void setIsClientTLSRequest(bool value) { isClientTLS_.store(value); }
  ValidationStatus validationStatus() const { return static_cast<ValidationStatus>(validationStatus_.load()); }
  void setValidationStatus(ValidationStatus status) { validationStatus_.store(status); }
  // The request this load sent (the app's, with the shared cookies).
  pf::Id clientTLSRequest() const PF_EXCLUDES(stateMutex());
  void setClientTLSRequest(pf::Id request) PF_EXCLUDES(stateMutex());
  // The Client TLS configuration of this load, taken at first use and fixed.
  pf::Id tlsConfig() PF_EXCLUDES(stateMutex());
  // The flag a held wait reads; stopLoading sets it.
  std::shared_ptr<std::atomic<bool>> stopFlag() const { return stopped_; }
  void markStopped() { stopped_->store(true); }

 private:
  std::atomic<bool> isClientTLS_{false};
  std::atomic<std::uint32_t> validationStatus_{Validated};
  pf::Id clientTLSRequest_ PF_GUARDED_BY(stateMutex());
  pf::Id tlsConfig_ PF_GUARDED_BY(stateMutex());
  const std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

class LW_EXPORT LWCertURLProtocol : public LWClientTLSProtocol {
 public:
  static pf::Class* runtimeClass();
};

// The validation error a cancelled pinned challenge ends its load with.
LW_EXPORT pf::Error lwTLSValidationError();
