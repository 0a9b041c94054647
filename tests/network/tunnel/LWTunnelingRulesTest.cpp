// The tunnel's decisions on one configuration: which hosts and ports a rule
// covers, the gateway request's URL and header fields, the app's request
// after a gateway redirect and the app's protection space for a gateway
// challenge.

#include <gtest/gtest.h>

#include <random>

#include "TunnelTestKit.h"
#include "network/tunnel/LWNetworkConfigHelper.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/objects/Number.h"
#include "platform/runtime/Concat.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace {

using namespace tunneltest;
namespace rq = pf::msg::NSURLRequest;
namespace ps = pf::msg::NSURLProtectionSpace;

// Fixture for tests that ask LWTunnelingNetworking directly, without loading a URL. The gateway in
// its configs is gw.example on port 443, so a URL with that host counts as one to the gateway
// itself.
class TunnelRules : public TunnelTest {
 protected:
  LWTunnelingNetworking rules(const std::vector<PolicyRule>& list) {
    return LWTunnelingNetworking(tunnelingConfigOf(policyWith(list, gatewayPin.der(), "gw.example", 443)));
  }
  // The URL is dereferenced unchecked, so callers must pass text that parses. The request is
  // mutable because several tests add header fields to it afterwards.
  static pf::Id request(const std::string& url) { return pf::MutableURLRequest::with(*pf::URL::parse(url)); }
};

// A star becomes ".*" and a dot is escaped so that it matches only a dot. The plus sign passes
// through unescaped and keeps its meaning as a regular-expression operator, so "a+b" also covers
// "aab".
TEST_F(TunnelRules, WildcardPatternBecomesARegularExpression) {
  EXPECT_EQ(lw::msg::LWNetworkConfigHelper::convertToCorrectRegularExpressionFormat(
                LWNetworkConfigHelper::runtimeClass(), "*.example.com"),
            ".*\\.example\\.com");
  EXPECT_EQ(lw::msg::LWNetworkConfigHelper::convertToCorrectRegularExpressionFormat(
                LWNetworkConfigHelper::runtimeClass(), "a+b"),
            "a+b");
}

TEST_F(TunnelRules, EachHostAndPortAgainstTheRules) {
  // Order matters, since the first rule that fits both host and port is taken. Ports 0 and -1 both
  // stand for every port. api.example.net on 443 misses the rule for 8443 and falls to
  // "every-port", while on 8443 the earlier "pinned-port" is found first. The pattern "([" does
  // not compile and must not disturb its neighbours. x.late.example.com gets "any" because
  // "*.example.com" comes before the narrower rule.
  auto config = rules({{.pattern = "*.example.com", .port = 0, .service = "any"},
                       {.pattern = "api.example.net", .port = 8443, .service = "pinned-port"},
                       {.pattern = "*.example.net", .port = -1, .service = "every-port"},
                       {.pattern = "([", .service = "broken"},
                       {.pattern = "*.late.example.com", .service = "later"}});
  struct Case {
    const char* url;
    const char* service;  // null: no rule
  };
  // The pattern has to cover the whole host: "a.example.com.evil.net" only contains a match and
  // gets no rule, and "example.com" lacks the dot that "*.example.com" demands. Letter case is
  // ignored, and the star may span several labels, as in A.B.EXAMPLE.COM.
  const Case cases[] = {
      {"https://a.example.com/x", "any"},
      {"http://A.B.EXAMPLE.COM:81/", "any"},
      {"https://example.com/", nullptr},
      {"https://a.example.com.evil.net/", nullptr},
      {"http://x.example.net:1234/", "every-port"},
      {"https://a.example.com.evil.org/", nullptr},
      {"https://api.example.net/", "every-port"},
      {"https://api.example.net:8443/", "pinned-port"},
      {"https://x.late.example.com/", "any"},
      {"ftp://a.example.com/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = pf::URL::parse(c.url);
    std::string scheme = url->scheme().value_or("");
    auto rule = config.getRuleForDomainName(url->host(), LWTunnelingNetworking::getPortNumberForURL(url));
    const std::string* service = rule && rule->find(kServiceKey) ? rule->find(kServiceKey)->asString() : nullptr;
    // For ftp only the eligibility check counts. The host does fit "*.example.com", so the result
    // of the rule lookup is not compared with the null in the table.
    if (scheme == "ftp") {
      EXPECT_FALSE(config.isURLEligibleForTunneling(url));
      continue;
    }
    // This has to be an assertion that ends the test, because the next check dereferences the
    // service pointer.
    ASSERT_EQ(service != nullptr, c.service != nullptr);
    if (c.service) {
      EXPECT_EQ(*service, c.service);
    }
    // The requests carry no mark and go to no gateway host, so the decision must follow from the
    // rule lookup alone.
    EXPECT_EQ(config.shouldTunnelRequest(request(c.url)), c.service != nullptr);
  }
  // Without an explicit port the scheme supplies it, whatever its letter case; a scheme the tunnel
  // does not handle gives 0.
  EXPECT_EQ(LWTunnelingNetworking::getPortNumberForURL(pf::URL::parse("HTTPS://h/")), 443);
  EXPECT_EQ(LWTunnelingNetworking::getPortNumberForURL(pf::URL::parse("ftp://h/")), 0);
}

// The rule table against the plain reading of the rules: each pattern made a
// regular expression and tried in policy order, with its port. Patterns of
// plain characters and "*", regular-expression characters, patterns that do
// not compile; hosts with upper case, characters that fold to ASCII (the
// Kelvin sign), a line feed and a non-ASCII letter.
TEST_F(TunnelRules, FirstMatchingRuleIsTheOneTheRegularExpressionsGiveInOrder) {
  // The fixed seed makes a failure repeatable with the same standard library. The distributions'
  // algorithm is left to the implementation, so another library may draw other strings.
  std::mt19937 random(20261216);
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  // The length counts pieces, not bytes: six pieces of "ab." make 18 bytes. Zero is allowed, so
  // empty patterns and empty hosts occur too. Non-ASCII characters are single pieces and are never
  // cut in the middle.
  auto compose = [&](const std::vector<std::string>& alphabet, std::size_t maxLength) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, maxLength)(random);
    for (std::size_t i = 0; i < length; ++i) text += pick(alphabet);
    return text;
  };
  // Repeated entries raise a piece's odds: "*" is drawn 2 times in 17, "+" once. That keeps dots
  // and stars frequent enough for patterns to match something.
  const std::vector<std::string> patternAlphabet = {"a",   "a", "b", "B", ".", ".",        "*", "*", "-",
                                                    "ab.", "+", "?", "(", "[", "\xC3\x9F", "k", "|"};
  const std::vector<std::string> hostAlphabet = {"a",        "A", "b", ".", ".", "-", "ab.", "k", "K", "\xE2\x84\xAA",
                                                 "\xC3\x9F", "\n"};
  const std::vector<std::int32_t> ports = {0, -1, 443, 8080};
  int matched = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<PolicyRule> list;
    for (int i = 0; i < 30; ++i) {
      std::string pattern = compose(patternAlphabet, 6);
      if (random() % 2) pattern = pf::concat({"*", pattern});  // the common shape
      // The service is the rule's index, unique within the round, so comparing services shows
      // which rule was chosen and not merely that some rule matched.
      list.push_back({.pattern = pattern,
                      .port = ports[random() % ports.size()],
                      .service = pf::concat({"r", std::to_string(i)})});
    }
    auto config = rules(list);
    // Entry i belongs to list[i]. Patterns that do not compile are pushed as well; skipping them
    // would shift the later indices.
    std::vector<pf::Id> compiled;
    for (const PolicyRule& r : list)
      compiled.push_back(LWNetworkConfigHelper::compileWildcardPattern(r.pattern, "test"));
    for (int h = 0; h < 200; ++h) {
      const std::string host = compose(hostAlphabet, 8);
      const std::int64_t port = random() % 2 ? 443 : 8080;
      std::string expected;
      // The reference result: walk the rules in policy order and stop at the first whose port and
      // pattern both fit. With rules r0 on port 8080 and r1 on port 0 both covering the host, port
      // 443 gives r1 and port 8080 gives r0. No service name is empty, so an empty string safely
      // means no rule.
      for (std::size_t i = 0; i < list.size(); ++i) {
        const bool portMatches = list[i].port == 0 || list[i].port == -1 || list[i].port == port;
        if (portMatches && LWNetworkConfigHelper::patternCoversHost(compiled[i], host)) {
          expected = list[i].service;
          ++matched;
          break;
        }
      }
      auto rule = config.getRuleForDomainName(host, port);
      const std::string* service = rule && rule->find(kServiceKey) ? rule->find(kServiceKey)->asString() : nullptr;
      ASSERT_EQ(service ? *service : std::string(), expected)
          << "round " << round << " host \"" << host << "\" port " << port;
    }
  }
  EXPECT_GT(matched, 1000);  // of 4000 hosts: the table is tried on matches, not only misses
}

TEST_F(TunnelRules, RequestsTheTunnelNeverTakesAgain) {
  auto config = rules({{.pattern = "*.example.com"}});
  // A rule covers this host, so the mark alone is what makes the answer false. Without that check
  // a request already made for the tunnel would be tunneled again.
  auto marked = request("https://a.example.com/x");
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(marked, std::string("https://a.example.com/x"),
                                                           kLWOriginalURLHeader);
  EXPECT_FALSE(config.shouldTunnelRequest(marked));
  // To a gateway host: only with a referer a rule covers, and never with the mark.
  auto toGateway = request("https://gw.example/page");
  EXPECT_FALSE(config.shouldTunnelRequest(toGateway));
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(toGateway, std::string("https://a.example.com/start"),
                                                           "Referer");
  EXPECT_TRUE(config.shouldTunnelRequest(toGateway));
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(toGateway, std::string("x"), kLWOriginalURLHeader);
  EXPECT_FALSE(config.shouldTunnelRequest(toGateway));
  // An empty policy has neither rules nor gateways, so nothing is tunneled.
  EXPECT_FALSE(LWTunnelingNetworking(tunnelingConfigOf({})).shouldTunnelRequest(request("https://a.example.com/")));
}

TEST_F(TunnelRules, GatewayRequestFieldsInOrder) {
  auto policy = policyWith({{.pattern = "*.intranet.example", .service = "svc"}}, gatewayPin.der(), "gw.example", 443);
  // These two policy lines collide with fields the tunnel deals with itself. The policy's Host
  // value is kept, but its Cookie value gives way to the cookie stored for the app's URL.
  auto* host = policy.add_header_lines();
  host->set_header_key("Host");
  host->set_header_value("from-policy");
  auto* dup = policy.add_header_lines();
  dup->set_header_key("Cookie");
  dup->set_header_value("policy=1");
  LWTunnelingNetworking config(tunnelingConfigOf(policy));
  // The cookie is stored under the app's URL, not the gateway's, so finding "sid=abc" in the
  // tunnel request shows that the lookup goes by the original URL.
  auto cookie = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(
      pf::HTTPCookie::runtimeClass(), {{"Set-Cookie", "sid=abc; Path=/"}}, *pf::URL::parse(appURL("/")));
  pf::msg::NSHTTPCookieStorage::setCookiesForURL(pf::HTTPCookieStorage::shared(), cookie, pf::URL::parse(appURL("/")),
                                                 std::nullopt);
  pf::Id tunnel = config.tollenRequestFromRequest(request(appURL("/a%3Bb/c?q=1#frag")), false);
  ASSERT_TRUE(tunnel);
  // The gateway URL takes path, query and fragment from the app's URL, with "%3B" decoded to ";".
  // The original-URL header, checked below, keeps the escaped spelling.
  EXPECT_EQ(rq::URL(tunnel)->absoluteString(), "https://gw.example:443/a;b/c?q=1#frag");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, "Host"), "from-policy");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, kLWOriginalURLHeader), appURL("/a%3Bb/c?q=1#frag"));
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, kLWTunnelingHeader), "Quorvane");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, kLWServiceNameHeader), "svc");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, kLWTunnelVersionHeader), "1");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, "Cache-Control"), "no-cache");
  EXPECT_EQ(rq::valueForHTTPHeaderField(tunnel, "Cookie"), "sid=abc");
  EXPECT_EQ(rq::cachePolicy(tunnel), pf::NSURLRequestReloadIgnoringLocalCacheData);
  // The Cookie field is already filled for the app's URL, whereas automatic handling would go by
  // the gateway's URL.
  EXPECT_FALSE(rq::HTTPShouldHandleCookies(tunnel));
  EXPECT_TRUE(rq::HTTPShouldUsePipelining(tunnel));
  // The gateway's id travels with the request as a property, not as a header field, so it is not
  // sent over the network.
  pf::Id id = pf::msg::NSURLProtocol::propertyForKey(pf::URLProtocol::runtimeClass(), LWTollenIDPropertyKey, tunnel);
  ASSERT_TRUE(id);
  EXPECT_EQ(pf::msg::NSNumber::integerValue(id), kGatewayID);
  // Caching allowed: neither the policy nor the field is touched.
  pf::Id cached = config.tollenRequestFromRequest(request(appURL("/")), true);
  EXPECT_FALSE(rq::valueForHTTPHeaderField(cached, "Cache-Control"));
  EXPECT_EQ(rq::cachePolicy(cached), pf::NSURLRequestUseProtocolCachePolicy);
  // The cookie storage is shared by the whole process, so a cookie left there would show up in
  // later tests' requests.
  pf::msg::NSHTTPCookieStorage::deleteCookie(pf::HTTPCookieStorage::shared(), cookie.front());
}

// The rule names gateway 99, but policyWith defines only kGatewayID. The caller must get no
// request and a connection error, so that traffic meant for the tunnel does not leave without it.
TEST_F(TunnelRules, RuleWithoutItsGatewayFailsInsteadOfGoingDirect) {
  LWTunnelingNetworking config(tunnelingConfigOf(
      policyWith({{.pattern = "*.intranet.example", .tollenID = 99}}, gatewayPin.der(), "gw.example", 443)));
  std::optional<pf::Error> error;
  EXPECT_FALSE(config.tollenRequestFromRequest(request(appURL("/")), false, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), pf::kNSURLErrorDomain);
  EXPECT_EQ(error->code(), pf::NSURLErrorCannotConnectToHost);
}

// Scheme, host and port come from the referer; path, query and fragment come from the request. The
// referer's own path "/start" is dropped, as are the user and password in the gateway URL. A
// referer without a port leaves none in the result, and IPv6 hosts keep their brackets.
TEST_F(TunnelRules, AppURLOfARequestToTheGatewayHost) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://gw.example:443/p/q?x=1#f", "http://app.intranet.example:8080/start",
       "http://app.intranet.example:8080/p/q?x=1#f"},
      {"https://user:pw@gw.example/p", "https://app.intranet.example/", "https://app.intranet.example/p"},
      {"https://[::1]:8443/v6?a", "https://[fd00::2]:9/", "https://[fd00::2]:9/v6?a"},
  };
  for (const auto& [url, referer, expected] : cases) {
    EXPECT_EQ(LWTunnelingNetworking::URLWithOriginalURL(*pf::URL::parse(url), std::string(referer)), expected) << url;
  }
  // A referer that gives no usable origin leaves the URL unchanged.
  EXPECT_EQ(LWTunnelingNetworking::URLWithOriginalURL(*pf::URL::parse("https://gw.example/p"), std::string("::")),
            "https://gw.example/p");
}

TEST_F(TunnelRules, RedirectBackToTheAppAndTheChallengeSpace) {
  auto config = rules({{.pattern = "*.intranet.example"}});
  pf::Id tunnel = config.tollenRequestFromRequest(request(appURL("/start")), false);
  // The copy keeps the tunnel's header fields, including the original URL, and only the address
  // changes, as in a redirect that the gateway answers with its own host.
  auto relative = pf::mutableCopyOf(tunnel);
  pf::msg::NSMutableURLRequest::setURL(relative, pf::URL::parse("https://GW.example:443/next?n=1"));
  pf::Id back = config.untunneledRequestForRedirectRequest(relative, request(appURL("/start")));
  // The host is recognised as the gateway's despite the capitals in "GW.example", and the new path
  // is put on the app's scheme, host and port.
  EXPECT_EQ(rq::URL(back)->absoluteString(), appURL("/next?n=1"));
  // The mark must be gone, since shouldTunnelRequest refuses a marked request and the redirected
  // one has to be able to enter the tunnel again.
  EXPECT_FALSE(rq::valueForHTTPHeaderField(back, kLWOriginalURLHeader));
  auto elsewhere = pf::mutableCopyOf(tunnel);
  pf::msg::NSMutableURLRequest::setURL(elsewhere, pf::URL::parse("https://other.example/x"));
  EXPECT_EQ(rq::URL(config.untunneledRequestForRedirectRequest(elsewhere, request(appURL("/start"))))->absoluteString(),
            "https://other.example/x");

  // The challenge names the gateway as its host. The app's host, port 8080 and "http" can
  // therefore only come from the tunnel request passed beside it.
  auto challengeOf = [](const char* method) {
    pf::Id space = pf::URLProtectionSpace::make("gw.example", 443, "https", std::string("gw realm"), method);
    return pf::URLAuthenticationChallenge::make(space, nullptr, 0, nullptr, std::nullopt, nullptr);
  };
  pf::Id ntlm = config.originalProtectionSpaceForChallenge(challengeOf(pf::kNSURLAuthenticationMethodNTLM), tunnel);
  EXPECT_EQ(ps::host(ntlm), kAppHost);
  EXPECT_EQ(ps::port(ntlm), 8080);
  EXPECT_EQ(ps::protocol(ntlm), "http");
  // For NTLM the realm is replaced by the app's host, while Basic, below, keeps the realm the
  // server sent.
  EXPECT_EQ(ps::realm(ntlm), kAppHost);
  pf::Id basic =
      config.originalProtectionSpaceForChallenge(challengeOf(pf::kNSURLAuthenticationMethodHTTPBasic), tunnel);
  EXPECT_EQ(ps::realm(basic), "gw realm");
  EXPECT_EQ(ps::authenticationMethod(basic), pf::kNSURLAuthenticationMethodHTTPBasic);
}

}  // namespace
