// LWTunnelingConfig(LWNetworking) installed on the tunnelling configuration's
// runtime class: each method answers with LWTunnelingNetworking on the
// receiving configuration.

#include <mutex>

#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Runtime.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace {

namespace tn = lw::msg::LWTunnelingConfig_LWNetworking;
using Config = pf::Object;

// Builds a fresh helper for each message, so its constructor reads the rules, tollens and header
// lines as they stand at that moment. The raw receiver is retained because the helper holds an
// owning reference until the call ends.
LWTunnelingNetworking on(Config* self) { return LWTunnelingNetworking(pf::retain(self)); }

// Adds the methods to the class that the policy code already defines, so existing configurations
// answer them as well. The lambdas hold no state: each takes what it needs from the receiver and
// the arguments.
void installTunnelingConfigNetworking() {
  pf::Class* cls = LWTunnelingConfig::runtimeClass();
  pf::addMethod(cls, tn::shouldTunnelRequest,
                [](Config* self, pf::Sel, const pf::Id& request) { return on(self).shouldTunnelRequest(request); });
  pf::addMethod(cls, tn::isURLEligibleForTunneling, [](Config* self, pf::Sel, const std::optional<pf::URL>& url) {
    return on(self).isURLEligibleForTunneling(url);
  });
  // This form and the next reach the same helper method. Here no error slot is passed, so a
  // failure shows only as a null result.
  pf::addMethod(cls, tn::tollenRequestFromRequest, [](Config* self, pf::Sel, const pf::Id& request, bool allowCached) {
    return on(self).tollenRequestFromRequest(request, allowCached);
  });
  pf::addMethod(cls, tn::tollenRequestFromRequestError,
                [](Config* self, pf::Sel, const pf::Id& request, bool allowCached, std::optional<pf::Error>* error) {
                  return on(self).tollenRequestFromRequest(request, allowCached, error);
                });
  // The redirect comes first and the app's original request second. Both are request objects of
  // the same type, so swapping them would still compile.
  pf::addMethod(cls, tn::untunneledRequestForRedirectRequest,
                [](Config* self, pf::Sel, const pf::Id& redirect, const pf::Id& original) {
                  return on(self).untunneledRequestForRedirectRequest(redirect, original);
                });
  pf::addMethod(cls, tn::originalProtectionSpaceForChallenge,
                [](Config* self, pf::Sel, const pf::Id& challenge, const pf::Id& request) {
                  return on(self).originalProtectionSpaceForChallenge(challenge, request);
                });
  pf::addMethod(cls, tn::getRuleForDomainName,
                [](Config* self, pf::Sel, const std::optional<std::string>& host, std::int64_t port) {
                  return on(self).getRuleForDomainName(host, port);
                });
  // The port depends on the URL alone, so no helper is built and the receiver's rules are not
  // read. The Referer host and URLWithOriginalURL below are handled the same way.
  pf::addMethod(cls, tn::getPortNumberForURL, [](Config*, pf::Sel, const std::optional<pf::URL>& url) {
    return LWTunnelingNetworking::getPortNumberForURL(url);
  });
  pf::addMethod(cls, tn::isTollenHost, [](Config* self, pf::Sel, const std::optional<std::string>& host) {
    return on(self).isTollenHost(host);
  });
  pf::addMethod(cls, tn::getTollenWithID,
                [](Config* self, pf::Sel, std::int64_t tollenID) { return on(self).getTollenWithID(tollenID); });
  pf::addMethod(cls, tn::refererHostName, [](Config*, pf::Sel, const pf::Id& request) {
    return LWTunnelingNetworking::refererHostName(request);
  });
  // The tollen may be absent; the helper then hands the URL back unchanged instead of failing.
  pf::addMethod(cls, tn::redirectedURL,
                [](Config* self, pf::Sel, const pf::URL& url, const std::optional<pf::PlistDictionary>& tollen) {
                  return on(self).redirectedURL(url, tollen);
                });
  pf::addMethod(cls, tn::URLWithOriginalURL,
                [](Config*, pf::Sel, const pf::URL& url, const std::optional<std::string>& referer) {
                  return LWTunnelingNetworking::URLWithOriginalURL(url, referer);
                });
  // The three arguments are passed on in the order they arrive, here and for the client
  // credential. The last two are both requests, so their order matters and the compiler does not
  // check it.
  pf::addMethod(cls, tn::serverTrustCredentialForChallenge,
                [](Config* self, pf::Sel, const pf::Id& challenge, const pf::Id& request, const pf::Id& original) {
                  return on(self).serverTrustCredentialForChallenge(challenge, request, original);
                });
  pf::addMethod(cls, tn::clientCredentialForChallenge,
                [](Config* self, pf::Sel, const pf::Id& challenge, const pf::Id& request, const pf::Id& original) {
                  return on(self).clientCredentialForChallenge(challenge, request, original);
                });
  // The receiver is the class itself, not a configuration, so there is nothing to wrap with on().
  pf::addMethod(cls, tn::checkCertificateIntegrity, [](pf::Class*, pf::Sel, const pf::SecCertificateRef& certificate) {
    return LWTunnelingNetworking::checkCertificateIntegrity(certificate);
  });
}

}  // namespace

// May be called more than once and from several threads: the first call installs the methods,
// callers arriving meanwhile wait until it is done, and later calls do nothing.
void lwInstallTunnelingConfigNetworking() {
  static std::once_flag once;
  std::call_once(once, installTunnelingConfigNetworking);
}

// The load hook goes through the same once guard, so an explicit call before or after it does not
// add the methods again.
PF_LOAD_CODE(LWTunnelingConfigNetworking) { lwInstallTunnelingConfigNetworking(); }
