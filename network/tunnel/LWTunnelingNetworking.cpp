/*
 * Decides whether a request goes through a gateway, rewrites it to go there, and maps redirects
 * and authentication challenges back to the app's own host. The constructor takes the rule table,
 * tollens and header lines from the configuration. A rule found by host and port names a tollen by
 * ID, and that tollen supplies the gateway's host and port. The rewritten request carries the
 * app's URL in a header field and the tollen ID as a request property; challenge handling later
 * reads the first and redirect handling the second.
 */
#include "network/tunnel/LWTunnelingNetworking.h"

#include "base/LWLog.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWSharedCookies.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/objects/Number.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

namespace tunnelConfig = lw::msg::LWTunnelingConfigProtocol;
namespace rq = pf::msg::NSURLRequest;
namespace mr = pf::msg::NSMutableURLRequest;

// Returns a reference, so a value that is not an array needs a lasting empty one to refer to.
// Otherwise the result points into the argument and must not outlive it.
const pf::Plist::Array& plistArrayOf(const pf::Plist& value) {
  static const pf::Plist::Array kEmpty;
  const pf::Plist::Array* array = value.asArray();
  return array ? *array : kEmpty;
}

// A missing key and a value that is not a string both give empty text, so callers cannot tell the
// two apart.
std::string textOrEmpty(const pf::PlistDictionary& d, const char* key) {
  const pf::Plist* v = d.find(key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

// A missing key or a value that is not an integer gives 0.
std::int64_t integerOf(const pf::PlistDictionary& d, const char* key) {
  const pf::Plist* v = d.find(key);
  return v ? v->asInt64().value_or(0) : 0;
}

std::string urlText(const std::optional<pf::URL>& url) { return url ? url->absoluteString() : std::string("(null)"); }

// Host text as it stands in a URL: an IPv6 literal in brackets.
std::string hostForURL(const std::string& host) {
  // A colon cannot stand in an ordinary host name, so finding one marks an IPv6 literal: "::1"
  // becomes "[::1]", while "app.example" stays as it is.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The configuration's rule table; one made here for a configuration of
// another class that answers the rules only.
std::shared_ptr<const LWTunnelingRuleTable> ruleTableOf(const pf::Id& configuration) {
  if (!configuration) return nullptr;
  // A native configuration shares the table it already has. For another class the table is built
  // anew with each helper, so its cost recurs with each construction.
  if (auto* native = pf::objectAs<LWTunnelingConfig>(configuration.get())) return native->ruleTable();
  return std::make_shared<const LWTunnelingRuleTable>(
      tunnelConfig::rules(configuration), "-[LWTunnelingConfig(LWNetworking) getRuleForDomainName:andPortNumber:]");
}

}  // namespace

// With a null configuration the members keep their defaults: there is no rule table, and host
// lookups find neither a rule nor a tollen.
LWTunnelingNetworking::LWTunnelingNetworking(pf::Id configuration) : configuration_(std::move(configuration)) {
  if (configuration_) {
    ruleTable_ = ruleTableOf(configuration_);
    tollens_ = tunnelConfig::tollens(configuration_);
    headerLines_ = tunnelConfig::headerLines(configuration_);
  }
}

std::int64_t LWTunnelingNetworking::diagnosticsRun(const pf::Id& request) const {
  return dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), request);
}

std::int64_t LWTunnelingNetworking::getPortNumberForURL(const std::optional<pf::URL>& url) {
  if (!url) return 0;
  if (auto port = url->port(); port && *port != 0) return *port;
  std::string scheme = url->scheme().value_or("");
  if (pf::equalsIgnoringCase(scheme, "http")) return 80;
  if (pf::equalsIgnoringCase(scheme, "https")) return 443;
  return 0;
}

std::optional<pf::PlistDictionary> LWTunnelingNetworking::getRuleForDomainName(const std::optional<std::string>& host,
                                                                               std::int64_t port) const {
  static const char* kCaller = "-[LWTunnelingConfig(LWNetworking) getRuleForDomainName:andPortNumber:]";
  if (!host) return std::nullopt;
  if (!ruleTable_ || !ruleTable_->rules().isArray()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) No tunneling rule found in the tunneling config.", kCaller);
    return std::nullopt;
  }
  // The rule is copied out of the table, so the caller may keep it after the table is gone.
  if (const pf::PlistDictionary* rule = ruleTable_->firstRuleFor(*host, port)) return *rule;
  return std::nullopt;
}

bool LWTunnelingNetworking::isTollenHost(const std::optional<std::string>& host) const {
  if (!host) return false;
  if (const pf::PlistDictionary* tollens = tollens_.asDictionary()) {
    // Only the external host name is compared, without regard to case; ports and IDs play no part
    // in this test.
    for (const auto& [id, value] : *tollens) {
      const pf::PlistDictionary* tollen = value.asDictionary();
      if (tollen && pf::equalsIgnoringCase(textOrEmpty(*tollen, kExternalHostnameKey), *host)) return true;
    }
  }
  return false;
}

std::optional<pf::PlistDictionary> LWTunnelingNetworking::getTollenWithID(std::int64_t tollenID) const {
  if (const pf::PlistDictionary* tollens = tollens_.asDictionary()) {
    for (const auto& [id, value] : *tollens) {
      const pf::PlistDictionary* tollen = value.asDictionary();
      // The dictionary's key is the ID as text, so the key "12" answers for 12. A key that does
      // not start with a number reads as 0.
      if (tollen && std::atoll(id.c_str()) == tollenID) return *tollen;
    }
  }
  LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Error: Could not find info for tollen with ID: %zd",
                      "-[LWTunnelingConfig(LWNetworking) getTollenWithID:]", static_cast<long>(tollenID));
  return std::nullopt;
}

// Gives nothing in three cases: no Referer field, a Referer that does not parse, and one without a
// host.
std::optional<std::string> LWTunnelingNetworking::refererHostName(const pf::Id& request) {
  auto referer = rq::valueForHTTPHeaderField(request, "Referer");
  if (!referer) return std::nullopt;
  auto url = pf::URL::parse(*referer);
  return url ? url->host() : std::nullopt;
}

bool LWTunnelingNetworking::isURLEligibleForTunneling(const std::optional<pf::URL>& url) const {
  if (!url) return false;
  // The scheme is checked before the rules, so an ftp URL is not eligible even when its host has a
  // rule.
  std::string scheme = pf::lowercased(url->scheme().value_or(""));
  if (scheme != "http" && scheme != "https") return false;
  if (getRuleForDomainName(url->host(), getPortNumberForURL(url))) return true;
  return isTollenHost(url->host());
}

bool LWTunnelingNetworking::shouldTunnelRequest(const pf::Id& request) const {
  static const char* kCaller = "-[LWTunnelingConfig(LWNetworking) shouldTunnelRequest:]";
  auto url = rq::URL(request);
  auto original = rq::valueForHTTPHeaderField(request, kLWOriginalURLHeader);
  // A request whose URL equals its own original-URL field has been marked but still points at the
  // app's host. Requests already rewritten to a gateway differ from the field and are caught
  // further down, in the tollen host branch. Neither exit posts a diagnostic result.
  if (original && url && *original == url->absoluteString()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request already modified by us. Skipping.", kCaller);
    return false;
  }
  std::int64_t run = diagnosticsRun(request);
  // A null table, left by a null configuration, is treated like an empty one.
  if (!ruleTable_ || ruleTable_->empty()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Drovelane policy has no rules.");
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeRuleMatch, false,
                            "Drovelane policy has no tunneling rules.", run);
    return false;
  }
  // This lambda and the next pair the posted result with the returned value, so the diagnostics
  // cannot disagree with the decision. The run ID is looked up once and captured by value.
  auto matched = [run] {
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeRuleMatch, true,
                            "Request matches a tunneling rule so it will be tunneled.", run);
    return true;
  };
  auto unmatched = [run] {
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeRuleMatch, false,
                            "Request does not match a tunneling rule so it will not be tunneled", run);
    return false;
  };
  std::optional<std::string> host = url ? url->host() : std::nullopt;
  // A page served through the gateway can ask for resources on the gateway's host, which has no
  // need of a rule of its own. Such a request is judged by the host of the page named in its
  // Referer.
  if (isTollenHost(host)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) URL host is a Tollen host.", kCaller);
    if (original) {
      LWLog::lwLogAtLevel(LWLogLevelDebug,
                          "(%s) Original URL header field exists. It is already a tunneled request. Skipping.",
                          kCaller);
      return false;
    }
    auto refererHost = refererHostName(request);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Referer host: %@", kCaller, refererHost.value_or("(null)"));
    // tollenRequestFromRequest looks up its rule with the same host and port pair, so a request
    // accepted here is matched to its rule in the same way there.
    if (refererHost && getRuleForDomainName(refererHost, getPortNumberForURL(url))) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Tunneling rule exists for host name: %@. Tunneling this request.",
                          kCaller, *refererHost);
      return matched();
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) No tunneling rule found for host name: %@. Skipping.", kCaller,
                        refererHost.value_or("(null)"));
    return unmatched();
  }
  if (getRuleForDomainName(host, getPortNumberForURL(url))) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Found matching tunneling rule for: %@", kCaller, lwnet::maskedURL(url));
    return matched();
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) No matching tunneling policy found for: %@", kCaller,
                      lwnet::maskedURL(url));
  return unmatched();
}

std::optional<pf::URL> LWTunnelingNetworking::redirectedURL(const pf::URL& url,
                                                            const std::optional<pf::PlistDictionary>& tollen) const {
  static const char* kCaller = "-[LWTunnelingConfig(LWNetworking) redirectedURL:tollenInfo:]";
  // A missing tollen returns the URL unchanged, while a URL that cannot be parsed or built returns
  // nothing. tollenRequestFromRequest checks the tollen before calling, so it does not meet the
  // first case.
  if (!tollen) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) No Tollen Info for URL: %@", kCaller, lwnet::maskedURL(url));
    return url;
  }
  auto parsed = pf::URLComponents::parse(url.absoluteString());
  if (!parsed) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to parse URL to be tunneled", kCaller);
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) URL that could not be parsed: %@", kCaller, lwnet::maskedURL(url));
    return std::nullopt;
  }
  // Scheme, host and port become the gateway's; user info, path, query and
  // fragment stay as the URL has them (already percent-encoded).
  pf::URLComponents prefix;
  // The gateway is addressed over https even when the app's URL uses http.
  prefix.scheme = "https";
  prefix.user = parsed->user;
  prefix.password = parsed->password;
  prefix.host = textOrEmpty(*tollen, kExternalHostnameKey);
  prefix.port = static_cast<int>(integerOf(*tollen, kExternalPortKey));
  auto head = prefix.string();
  if (!head) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to parse URL to be tunneled", kCaller);
    return std::nullopt;
  }
  const std::string path = url.percentEncodedPath();
  std::string text = *head;
  // From major version 9 on, "%3B" in the path is turned back into ";". The variable from marks
  // the start of the part not yet copied: for "/a%3Bb%3Bc" the first hit at 2 copies "/a", the
  // second at 6 copies "b", and the tail "c" follows, giving "/a;b;c". The search is
  // case-sensitive, so "%3b" stays as it is.
  if (lwnet::operatingSystemMajorVersion() >= 9) {
    std::size_t from = 0;
    for (std::size_t at = path.find("%3B"); at != std::string::npos; at = path.find("%3B", from)) {
      text.append(path, from, at - from);
      text += ';';
      from = at + 3;
    }
    text.append(path, from);
  } else {
    text += path;
  }
  // The query and fragment are tested for presence, not for content, so one that is present but
  // empty keeps its "?" or "#".
  if (url.query()) {
    text += '?';
    text += *url.query();
  }
  if (url.fragment()) {
    text += '#';
    text += *url.fragment();
  }
  auto result = pf::URL::parse(text);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Tunneled URL: %@", kCaller, lwnet::maskedURL(result));
  return result;
}

std::string LWTunnelingNetworking::URLWithOriginalURL(const pf::URL& url, const std::optional<std::string>& referer) {
  auto refererURL = referer ? pf::URL::parse(*referer) : std::nullopt;
  // Without a Referer that parses and has a host there is no origin to put in, so the URL is
  // returned as it came.
  if (!refererURL || !refererURL->host()) return url.absoluteString();
  std::string authority = hostForURL(*refererURL->host());
  if (auto port = refererURL->port()) authority += pf::format(":%ld", static_cast<long>(*port));
  // Path, query and fragment come from the URL's components, so that user
  // info or an IPv6 literal in its authority cannot shift them.
  std::string rest = url.percentEncodedPath();
  if (url.query()) rest += "?" + *url.query();
  if (url.fragment()) rest += "#" + *url.fragment();
  return pf::format("%@://%@%@", refererURL->scheme().value_or(""), authority, rest);
}

pf::Id LWTunnelingNetworking::tollenRequestFromRequest(const pf::Id& request, bool allowCached,
                                                       std::optional<pf::Error>* error) const {
  static const char* kCaller = "-[LWTunnelingConfig(LWNetworking) tollenRequestFromRequest:allowCached:]";
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@", kCaller, lwnet::maskedRequest(request));
  auto tunnel = pf::mutableCopyOf(request);
  if (!tunnel) return nullptr;
  mr::setHTTPShouldUsePipelining(tunnel, true);
  // Automatic cookie handling would choose cookies by the gateway's URL. It is switched off here,
  // and addSharedCookies below is given the request's own URL instead.
  mr::setHTTPShouldHandleCookies(tunnel, false);
  auto url = rq::URL(request);
  std::optional<pf::PlistDictionary> rule;
  std::string appURLText = urlText(url);
  std::optional<pf::URL> gatewayURL;
  std::optional<pf::PlistDictionary> tollen;
  // A request already aimed at the gateway's host takes its rule from the Referer's host, and its
  // app URL is rebuilt on the Referer's origin. Otherwise the request's own URL serves for both.
  if (isTollenHost(url ? url->host() : std::nullopt)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request came from Tollen host", kCaller);
    auto referer = rq::valueForHTTPHeaderField(request, "Referer");
    rule = getRuleForDomainName(refererHostName(request), getPortNumberForURL(url));
    if (url) appURLText = URLWithOriginalURL(*url, referer);
  } else {
    rule = getRuleForDomainName(url ? url->host() : std::nullopt, getPortNumberForURL(url));
  }
  // No rule, and a rule naming an unknown tollen, both leave tollen empty and fail just below.
  // Past that check both rule and tollen are set, which the later dereferences rely on.
  if (rule) tollen = getTollenWithID(integerOf(*rule, kTollenIDKey));
  if (!tollen) {
    // Sending the gateway fields (identities, header lines, cookies) to the
    // request's own host would hand them to whoever serves it.
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) No Tollen for the tunneling rule of %@. Failing the request.", kCaller,
                        lwnet::maskedURL(url));
    if (error) *error = pf::urlError(pf::NSURLErrorCannotConnectToHost, url, "Could not connect to the server.");
    return nullptr;
  }
  auto appURL = pf::URL::parse(appURLText);
  // Either step can leave gatewayURL empty: an app URL that does not parse, or one that cannot be
  // moved to the gateway. Both end in the bad URL error.
  if (appURL) gatewayURL = redirectedURL(*appURL, tollen);
  if (!gatewayURL) {
    if (error) *error = pf::urlError(pf::NSURLErrorBadURL, url, "unsupported URL");
    return nullptr;
  }
  mr::setValueForHTTPHeaderField(tunnel, gatewayURL->host().value_or(""), "Host");
  mr::setValueForHTTPHeaderField(tunnel, appURLText, kLWOriginalURLHeader);
  mr::setURL(tunnel, gatewayURL);
  mr::setValueForHTTPHeaderField(tunnel, std::string("Quorvane"), kLWTunnelingHeader);
  // Setting a field replaces its earlier value, so order decides: a configured line can override
  // the fields set above, such as Host, but the service name and tunnel version written after the
  // loop override the configured lines. Entries that are not dictionaries are skipped.
  for (const pf::Plist& line : plistArrayOf(headerLines_)) {
    if (const pf::PlistDictionary* d = line.asDictionary())
      mr::setValueForHTTPHeaderField(tunnel, textOrEmpty(*d, kHeaderValueKey), textOrEmpty(*d, kHeaderKeyKey));
  }
  mr::setValueForHTTPHeaderField(tunnel, textOrEmpty(*rule, kServiceKey), kLWServiceNameHeader);
  // The field carries only "0" or "1": a missing version counts as 0, and any other number becomes
  // "1".
  mr::setValueForHTTPHeaderField(tunnel, std::string(integerOf(*tollen, kProtocolVersionKey) != 0 ? "1" : "0"),
                                 kLWTunnelVersionHeader);
  // The cache policy governs the local cache, while the header field asks caches along the way to
  // revalidate, so both are needed.
  if (!allowCached) {
    mr::setCachePolicy(tunnel, pf::NSURLRequestReloadIgnoringLocalCacheData);
    mr::setValueForHTTPHeaderField(tunnel, std::string("no-cache"), "Cache-Control");
  }
  lwnet::addSharedCookies(tunnel, url);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Created tunnel URL request: %@ from %@", kCaller,
                      lwnet::maskedRequest(tunnel), lwnet::maskedRequest(request));
  // The tollen ID stays with the request as a property, which is not sent over the network.
  // untunneledRequestForRedirectRequest reads it to learn which gateway the redirect came from.
  pf::msg::NSURLProtocol::setProperty(
      pf::URLProtocol::runtimeClass(),
      pf::msg::NSNumber::numberWithInteger(pf::Number::runtimeClass(), integerOf(*rule, kTollenIDKey)),
      LWTollenIDPropertyKey, tunnel);
  return tunnel;
}

pf::Id LWTunnelingNetworking::requestLeavingTheGateway(const pf::Id& redirect, const pf::Id& originalRequest) {
  // The follow-up of the gateway request carries the gateway's Host, the
  // policy's header lines, the tunnel's own fields and the app host's
  // cookies: none of them may reach another host. The app's own request
  // goes there instead, with the method and body the redirect kept.
  if (!originalRequest) return nullptr;
  // Starting from the app's own request means the gateway's fields are absent from the outset and
  // need not be removed one by one.
  auto next = pf::mutableCopyOf(originalRequest);
  if (!next) return nullptr;
  auto target = rq::URL(redirect);
  auto app = rq::URL(originalRequest);
  mr::setURL(next, target);
  const std::string method = rq::HTTPMethod(redirect);
  // A changed method, such as POST turned into GET by a 303 redirect, usually comes without the
  // old body, so the fields describing that body are dropped.
  if (method != rq::HTTPMethod(originalRequest)) {
    mr::setHTTPMethod(next, method);
    mr::setValueForHTTPHeaderField(next, std::nullopt, "Content-Type");
    mr::setValueForHTTPHeaderField(next, std::nullopt, "Content-Length");
  }
  // A request holds either a body stream or body data, and setting one discards the other. The
  // stream is cleared before the data is set, and a redirect without a body also clears the body
  // copied from the original.
  if (pf::Id stream = rq::HTTPBodyStream(redirect)) {
    mr::setHTTPBodyStream(next, stream);
  } else {
    mr::setHTTPBodyStream(next, nullptr);
    mr::setHTTPBody(next, rq::HTTPBody(redirect));
  }
  const bool sameOrigin = app && target &&
                          pf::equalsIgnoringCase(app->scheme().value_or(""), target->scheme().value_or("")) &&
                          pf::equalsIgnoringCase(app->host().value_or(""), target->host().value_or("")) &&
                          getPortNumberForURL(app) == getPortNumberForURL(target);
  if (!sameOrigin) {
    // Credentials and cookies of the app's host stay with it; the new host
    // gets its own cookies from the store when the request is loaded.
    for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie"})
      mr::setValueForHTTPHeaderField(next, std::nullopt, field);
  }
  return next;
}

pf::Id LWTunnelingNetworking::untunneledRequestForRedirectRequest(const pf::Id& redirect,
                                                                  const pf::Id& originalRequest) const {
  auto copy = pf::mutableCopyOf(redirect);
  if (!copy) return nullptr;
  // Left on the copy, this field would make shouldTunnelRequest skip a follow-up whose URL equals
  // it.
  mr::setValueForHTTPHeaderField(copy, std::nullopt, kLWOriginalURLHeader);
  pf::Id idValue =
      pf::msg::NSURLProtocol::propertyForKey(pf::URLProtocol::runtimeClass(), LWTollenIDPropertyKey, redirect);
  // Without the property the lookup is made for ID 0.
  std::optional<pf::PlistDictionary> tollen = getTollenWithID(idValue ? pf::msg::NSNumber::integerValue(idValue) : 0);
  auto target = rq::URL(redirect);
  auto host = target ? target->host() : std::nullopt;
  // A redirect that stays on the gateway's host is meant for the app's host and is mapped back
  // below. Any other target, an unknown tollen or a target without a host goes out as the app's
  // own request instead.
  if (!host || !tollen || !pf::equalsIgnoringCase(*host, textOrEmpty(*tollen, kExternalHostnameKey)))
    return requestLeavingTheGateway(redirect, originalRequest);
  auto app = rq::URL(originalRequest);
  if (!app) return copy;
  pf::URLComponents head;
  head.scheme = app->scheme();
  head.host = app->host();
  head.port = app->port();
  auto prefix = head.string();
  // If no prefix can be built, the copy keeps the redirect's URL, with only the original-URL field
  // removed.
  if (!prefix) return copy;
  std::string text = *prefix + target->percentEncodedPath();
  if (target->query()) text += "?" + *target->query();
  if (target->fragment()) text += "#" + *target->fragment();
  auto resolved = pf::URL::parse(text);
  mr::setURL(copy, resolved);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Resolved relative redirect. New absolute URL is %@",
                      "-[LWTunnelingConfig(LWNetworking) untunneledRequestForRedirectRequest:originalRequest:]",
                      lwnet::maskedURL(resolved));
  return copy;
}

pf::Id LWTunnelingNetworking::originalProtectionSpaceForChallenge(const pf::Id& challenge,
                                                                  const pf::Id& request) const {
  namespace ps = pf::msg::NSURLProtectionSpace;
  // The challenge names the host that was contacted, which for a tunnelled request is the gateway.
  // Host, port and protocol are therefore taken from the original-URL field, while the
  // authentication method stays the challenge's.
  pf::Id space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
  auto header = rq::valueForHTTPHeaderField(request, kLWOriginalURLHeader);
  auto app = header ? pf::URL::parse(*header) : std::nullopt;
  std::string host, protocol;
  std::int64_t port = 0;
  if (app) {
    host = app->host().value_or("");
    protocol = pf::lowercased(app->scheme().value_or(""));
    port = app->port() ? *app->port() : (protocol == pf::kNSURLProtectionSpaceHTTPS ? 443 : 80);
  } else {
    // With no usable original-URL field, the new space repeats the challenge's own host, protocol
    // and port.
    host = ps::host(space);
    protocol = ps::protocol(space);
    port = ps::port(space);
  }
  std::string method = ps::authenticationMethod(space);
  std::optional<std::string> realm = ps::realm(space);
  // NTLM does not name a realm of its own, so the app's host stands in for it. Other methods keep
  // the realm the server sent, as does NTLM when the app's URL is not known.
  if (method == pf::kNSURLAuthenticationMethodNTLM && app) realm = host;
  return pf::URLProtectionSpace::make(host, port, protocol, realm, method);
}
