#pragma once

// LWTunnelingConfig(LWNetworking): the tunnel's decisions on one tunnelling
// configuration, methods of the configuration's runtime class (installed
// when the library loads, LWTunnelingConfigNetworking.cpp) that the tunnel
// sends by selector; LWTunnelingNetworking answers them. Whether a request goes through the gateway, which rule and
// gateway apply, the gateway request (URL and header fields), the app's
// request again after a gateway redirect, the app's protection space for a
// gateway challenge, and (LWGatewayTrust.cpp) the gateway's pinned trust and
// the policy's client identity. It reads only the configuration's immutable
// values; the rules and their patterns are the configuration's rule table,
// shared by every decision.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/security/Certificate.h"
#include "policy/Configurations/LWTunnelingConfigRules.h"

inline constexpr const char* kLWOriginalURLHeader = "X-Quorvane-App-OriginalURL";
inline constexpr const char* kLWTunnelingHeader = "X-Quorvane-LW-Tunneling";
inline constexpr const char* kLWServiceNameHeader = "X-Quorvane-App-ServiceName";
inline constexpr const char* kLWTunnelVersionHeader = "X-Quorvane-App-TunnelVersion";
inline constexpr const char* kLWResponseErrorCodeHeader = "X-Quorvane-App-RspErrorCode";
inline constexpr const char* LWTollenIDPropertyKey = "LWTollenIDPropertyKey";

namespace lw::msg::LWTunnelingConfig_LWNetworking {
inline constinit const pf::Message<bool(const pf::Id&)> shouldTunnelRequest{"shouldTunnelRequest:"};
inline constinit const pf::Message<bool(const std::optional<pf::URL>&)> isURLEligibleForTunneling{
    "isURLEligibleForTunneling:"};
// Nil when no gateway request can be made.
inline constinit const pf::Message<pf::Id(const pf::Id&, bool)> tollenRequestFromRequest{
    "tollenRequestFromRequest:allowCached:"};
// The same with the reason in the error when there is none.
inline constinit const pf::Message<pf::Id(const pf::Id&, bool, std::optional<pf::Error>*)>
    tollenRequestFromRequestError{"tollenRequestFromRequest:allowCached:error:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&)> untunneledRequestForRedirectRequest{
    "untunneledRequestForRedirectRequest:originalRequest:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&)> originalProtectionSpaceForChallenge{
    "originalProtectionSpaceForChallenge:request:"};
inline constinit const pf::Message<std::optional<pf::PlistDictionary>(const std::optional<std::string>&, std::int64_t)>
    getRuleForDomainName{"getRuleForDomainName:andPortNumber:"};
inline constinit const pf::Message<std::int64_t(const std::optional<pf::URL>&)> getPortNumberForURL{
    "getPortNumberForURL:"};
inline constinit const pf::Message<bool(const std::optional<std::string>&)> isTollenHost{"isTollenHost:"};
inline constinit const pf::Message<std::optional<pf::PlistDictionary>(std::int64_t)> getTollenWithID{
    "getTollenWithID:"};
inline constinit const pf::Message<std::optional<std::string>(const pf::Id&)> refererHostName{"refererHostName:"};
inline constinit const pf::Message<std::optional<pf::URL>(const pf::URL&, const std::optional<pf::PlistDictionary>&)>
    redirectedURL{"redirectedURL:tollenInfo:"};
inline constinit const pf::Message<std::string(const pf::URL&, const std::optional<std::string>&)> URLWithOriginalURL{
    "URLWithOriginalURL:referer:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&, const pf::Id&)>
    serverTrustCredentialForChallenge{"serverTrustCredentialForChallenge:request:originalRequest:"};
inline constinit const pf::Message<pf::Id(const pf::Id&, const pf::Id&, const pf::Id&)> clientCredentialForChallenge{
    "clientCredentialForChallenge:request:originalRequest:"};
inline constinit const pf::ClassMessage<bool(const pf::SecCertificateRef&)> checkCertificateIntegrity{
    "checkCertificateIntegrity:"};
}  // namespace lw::msg::LWTunnelingConfig_LWNetworking

// Installs the category once (the library's load code does; safe to repeat).
LW_EXPORT void lwInstallTunnelingConfigNetworking();

class LW_EXPORT LWTunnelingNetworking {
 public:
  // CONFIGURATION is an LWTunnelingConfig (nil: no rules, no gateways).
  explicit LWTunnelingNetworking(pf::Id configuration);

  bool shouldTunnelRequest(const pf::Id& request) const;
  bool isURLEligibleForTunneling(const std::optional<pf::URL>& url) const;
  // The gateway request for the app's REQUEST; nil with an NSURLErrorDomain
  // error in ERROR when the rule names no gateway (-1004) or the URL cannot
  // be rewritten (-1000).
  pf::Id tollenRequestFromRequest(const pf::Id& request, bool allowCached,
                                  std::optional<pf::Error>* error = nullptr) const;
  // The app's request after a gateway redirect: a relative one resolved on
  // the app's host; one that leaves the gateway the app's own request under
  // the new URL, with no field of the tunnel and, for another origin, none
  // of the app host's credentials or cookies.
  pf::Id untunneledRequestForRedirectRequest(const pf::Id& redirect, const pf::Id& originalRequest) const;
  pf::Id originalProtectionSpaceForChallenge(const pf::Id& challenge, const pf::Id& request) const;

  std::optional<pf::PlistDictionary> getRuleForDomainName(const std::optional<std::string>& host,
                                                          std::int64_t port) const;
  static std::int64_t getPortNumberForURL(const std::optional<pf::URL>& url);
  bool isTollenHost(const std::optional<std::string>& host) const;
  std::optional<pf::PlistDictionary> getTollenWithID(std::int64_t tollenID) const;
  static std::optional<std::string> refererHostName(const pf::Id& request);
  // The gateway URL; URL itself without a gateway; nothing when URL cannot
  // be split into components.
  std::optional<pf::URL> redirectedURL(const pf::URL& url, const std::optional<pf::PlistDictionary>& tollen) const;
  static std::string URLWithOriginalURL(const pf::URL& url, const std::optional<std::string>& referer);

  // The gateway's pinned server trust and the policy's client identity;
  // nil to cancel the challenge.
  pf::Id serverTrustCredentialForChallenge(const pf::Id& challenge, const pf::Id& request,
                                           const pf::Id& originalRequest) const;
  pf::Id clientCredentialForChallenge(const pf::Id& challenge, const pf::Id& request,
                                      const pf::Id& originalRequest) const;
  // Valid when anchored on itself alone.
  static bool checkCertificateIntegrity(const pf::SecCertificateRef& certificate);

 private:
  std::int64_t diagnosticsRun(const pf::Id& request) const;
  // The app's request under the URL of REDIRECT, which left the gateway.
  static pf::Id requestLeavingTheGateway(const pf::Id& redirect, const pf::Id& originalRequest);
  pf::Id configuration_;
  std::shared_ptr<const LWTunnelingRuleTable> ruleTable_;
  pf::Plist tollens_;
  pf::Plist headerLines_;
};
