// The tunnel against real TLS on loopback: a gateway with an OpenSSL-made
// certificate pinned by the policy, "app.intranet.example" and "gw.example"
// scripted to 127.0.0.1. What the gateway receives, how its answers reach the
// app, its client certificate, and the pinned trust through real handshakes.

#include <gtest/gtest.h>

#include "TunnelTestKit.h"
#include "base/LWLog.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/HostScript.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"

namespace {

using namespace tunneltest;
using lwtest::CertificateFactory;
using lwtest::LoopbackResponse;
namespace rs = pf::msg::NSHTTPURLResponse;

// Sends the app's loads through the tunnel to loopback servers with real TLS and checks both ends:
// what the gateway received and what the app got back. Most tests set a policy, call makeReady,
// script the gateway's answer, load an app URL and then compare. The refusal tests read the
// captured system log as well, because the app sees only a failed load while the log line tells
// which check refused it. They also require a request count of zero, which shows that the
// handshake stopped before any request was sent.
class TunnelGateway : public TunnelTest {
 protected:
  // Runs before every test body, since several tests search the captured log for lines written
  // during the load.
  TunnelGateway() { LWLog::setLogLevel(LWLogLevelDebug); }
  // Gives an empty string when there is no response or it has no URL, so a comparison with an
  // expected URL fails instead of crashing.
  std::string responseURL(const lwtest::TaskOutcome& outcome) const {
    auto url = outcome.response ? pf::msg::NSURLResponse::URL(outcome.response) : std::nullopt;
    return url ? url->absoluteString() : std::string();
  }
  // The app's load of "/" ends cancelled in the handshake, with LINE logged.
  void expectRefusedHandshake(const char* line) {
    // Capturing starts before the load, so the line found belongs to this handshake. The match is
    // on part of a line, which lets callers pass only the telling piece.
    pf::SystemLogCapture log;
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), pf::NSURLErrorCancelled);
    EXPECT_TRUE(log.contains(line)) << line;
  }
};

// Compares one request as the app made it with the same request as the gateway saw it: the path
// and query are kept, the host is replaced, and the policy's and the tunnel's fields are added.
TEST_F(TunnelGateway, GatewayRecordsTheAppsRequest) {
  auto policy = defaultPolicy();
  auto* line = policy.add_header_lines();
  line->set_header_key("X-Device-Id");
  line->set_header_value("device-7");
  usePolicy(policy);
  makeReady();
  auto url = pf::URL::parse(appURL("/"));
  auto cookies = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(),
                                                                        {{"Set-Cookie", "sid=s9; Path=/"}}, *url);
  // Stored for the app's URL, not the gateway's. The gateway must receive it nevertheless, which
  // shows that cookies are chosen by the URL the app asked for.
  pf::msg::NSHTTPCookieStorage::setCookiesForURL(pf::HTTPCookieStorage::shared(), cookies, url, std::nullopt);
  const std::string asked = appURL("/p;x?q=1#frag");
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(asked));
  // The cookie storage is shared, so the cookie is removed before the first ASSERT, which could
  // leave the test and let the cookie leak into later ones.
  pf::msg::NSHTTPCookieStorage::deleteCookie(pf::HTTPCookieStorage::shared(), cookies.front());
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "OK");
  EXPECT_EQ(responseURL(outcome), asked);
  auto received = gateway.received();
  ASSERT_EQ(received.size(), 1u);
  const lwtest::LoopbackRequest& r = received[0];
  // The fragment is not sent in the request target, but it survives in the original-URL field and
  // in the URL of the response the app sees.
  EXPECT_EQ(r.target, "/p;x?q=1");
  // Names the gateway without a port, although the app's URL carries 8080.
  EXPECT_EQ(r.header("Host"), kGatewayHost);
  EXPECT_EQ(r.header("X-Quorvane-App-OriginalURL"), asked);
  EXPECT_EQ(r.header("X-Quorvane-LW-Tunneling"), "Quorvane");
  EXPECT_EQ(r.header("X-Quorvane-App-ServiceName"), "svc");
  EXPECT_EQ(r.header("X-Quorvane-App-TunnelVersion"), "1");
  EXPECT_EQ(r.header("X-Device-Id"), "device-7");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Cookie"), "sid=s9");
}

TEST_F(TunnelGateway, RequestLinesMaskThePolicysHeaderValuesAndTheTunnelsFields) {
  // The service name is a distinctive text here, so that finding it in the log can only mean the
  // field's value was printed.
  auto policy = policyWith({{.pattern = "*.intranet.example", .service = "svc-hidden"}}, gatewayPin.der(), kGatewayHost,
                           gateway.port());
  // One name is in lower case, so masking is tried on differently written policy fields.
  for (const auto& [name, value] : {std::pair{"X-Device-Id", "device-hidden-7"}, {"x-user", "user-hidden"}}) {
    auto* line = policy.add_header_lines();
    line->set_header_key(name);
    line->set_header_value(value);
  }
  usePolicy(policy);
  makeReady();
  // Opened after the policy is in force, so only lines written from here on are searched.
  pf::SystemLogCapture log;
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/masked")));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  ASSERT_EQ(gateway.requestCount(), 1u);
  // Every protocol printed the gateway request's fields by name.
  EXPECT_GE(log.count("X-Device-Id"), 3u);
  EXPECT_GE(log.count("X-Quorvane-App-ServiceName"), 3u);
  // The last two texts carry the punctuation of a printed value. A bare "Quorvane" would match the
  // field names, which may be logged, and a bare "/masked" would match any line that prints the
  // URL.
  for (const char* hidden : {"device-hidden-7", "user-hidden", "svc-hidden", "= Quorvane;", "/masked\";"}) {
    EXPECT_FALSE(log.contains(hidden)) << hidden;
  }
}

// Plays one gateway answer for each row and checks how the app sees it. A 403 becomes a connection
// error only with one of the two blocked texts; another 403 is passed on as it is. A 503 becomes
// an error whose domain is the app's host and whose code is 503.
TEST_F(TunnelGateway, GatewayAnswersReachTheAppUnderItsURL) {
  usePolicy(defaultPolicy());
  makeReady();
  struct Case {
    const char* name;
    LoopbackResponse answer;
    std::int64_t status;  // 0: the load fails
    const char* errorDomain;
    std::int64_t errorCode;
  };
  const Case cases[] = {
      {"drovelane blocked",
       {.status = 403, .headers = {{"X-Quorvane-App-RspErrorCode", "forbidden: drovelane is blocked"}}},
       0,
       "NSURLErrorDomain",
       -1004},
      {"device blocked",
       {.status = 403, .headers = {{"X-Quorvane-App-RspErrorCode", "forbidden: device is blocked"}}},
       0,
       "NSURLErrorDomain",
       -1004},
      {"plain 403", {.status = 403, .headers = {{"X-Quorvane-App-RspErrorCode", "FORBIDDEN: other"}}}, 403, "", 0},
      {"unavailable", {.status = 503}, 0, kAppHost, 503},
      {"ok", {.status = 200, .headers = {{"X-From-Gateway", "yes"}}, .body = "fine"}, 200, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.answer(c.answer);
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/x")));
    if (c.status == 0) {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), c.errorDomain) << outcome.error->description();
      EXPECT_EQ(outcome.error->code(), c.errorCode);
      // The text is the same for both blocked answers, so the app cannot tell from it which of
      // them the gateway gave.
      if (c.errorCode == -1004) {
        EXPECT_EQ(outcome.error->localizedDescription(), "App tunnel is blocked.");
      }
      // A failed load has no response to compare, so the checks below are for answers that went
      // through.
      continue;
    }
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), c.status);
    EXPECT_EQ(responseURL(outcome), appURL("/x"));
    if (c.status == 200) {
      EXPECT_EQ(rs::valueForHTTPHeaderField(outcome.response, "X-From-Gateway"), "yes");
    }
  }
}

TEST_F(TunnelGateway, RelativeRedirectComesBackToTheAppHost) {
  usePolicy(defaultPolicy());
  makeReady();
  // The location has no host. Resolved against the gateway's URL it would lead the app to
  // gw.example; it must come out under the app's host and port.
  gateway.answer(LoopbackResponse{.status = 302, .headers = {{"Location", "/next?n=2"}}});
  auto d = pf::make<lwtest::SessionDelegate>();
  std::string target;
  d->onRedirect = [&](const pf::Id&, const pf::Id& request, pf::RequestCompletion handler) {
    auto url = pf::msg::NSURLRequest::URL(request);
    target = url ? url->absoluteString() : "";
    // Passing no request declines the redirect, so the load ends with the 302 itself and nothing
    // is asked of "/next".
    handler(nullptr);
  };
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/start")), d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(target, appURL("/next?n=2"));
  EXPECT_EQ(outcome.status(), 302);
}

// A gateway redirect to a host outside the tunnel: that host receives the
// app's own request under the new URL, with its own cookies, and nothing the
// tunnel added nor the app host's credentials.
TEST_F(TunnelGateway, RedirectToAnotherHostSendsTheAppsRequestOnly) {
  constexpr const char* kPublicHost = "public.example";
  // Points the public name at loopback, where the second server below listens with a certificate
  // made for that name.
  ASSERT_TRUE(pf::scriptHostLookup(app.device(), kPublicHost, {.addresses = {"127.0.0.1"}, .error = {}}).ok());
  lwtest::LoopbackOrigin publicSite{{.identity = CertificateFactory::server(pki.ca, kPublicHost)}};
  publicSite.respond("GET", "/leak", 200, "public");
  auto policy = defaultPolicy();
  auto* line = policy.add_header_lines();
  // This policy field shares the tunnel's own prefix, so the loop at the end can catch it both by
  // its name and by its value.
  line->set_header_key("X-Quorvane-App-UserName");
  line->set_header_value("alice");
  usePolicy(policy);
  makeReady();
  const std::string publicURL = "https://" + std::string(kPublicHost) + ":" + std::to_string(publicSite.port());
  auto setCookie = [](const std::string& url, const std::string& cookie) {
    auto parsed = pf::URL::parse(url);
    auto made = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(),
                                                                       {{"Set-Cookie", cookie}}, *parsed);
    pf::msg::NSHTTPCookieStorage::setCookiesForURL(pf::HTTPCookieStorage::shared(), made, parsed, std::nullopt);
    return made.front();
  };
  // One cookie for each host, both for the whole path, so the host alone decides which one may go
  // along with the redirected request.
  pf::Id intranetCookie = setCookie(appURL("/"), "intranet_session=s1; Path=/");
  pf::Id publicCookie = setCookie(publicURL + "/", "pub=p1; Path=/");
  gateway.answer(LoopbackResponse{.status = 302, .headers = {{"Location", publicURL + "/leak"}}});
  pf::Id request = lwtest::requestFor(appURL("/start"));
  // Two fields set by the app itself: the credential must be dropped when the host changes, while
  // the ordinary field must be kept.
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, std::string("Bearer secret-token"),
                                                           "Authorization");
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, std::string("kept"), "X-App-Field");
  lwtest::TaskOutcome outcome = load(request);
  pf::msg::NSHTTPCookieStorage::deleteCookie(pf::HTTPCookieStorage::shared(), intranetCookie);
  pf::msg::NSHTTPCookieStorage::deleteCookie(pf::HTTPCookieStorage::shared(), publicCookie);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "public");
  // The gateway saw only the first request; the redirect's target was loaded directly.
  ASSERT_EQ(gateway.requestCount(), 1u);
  auto received = publicSite.received();
  ASSERT_EQ(received.size(), 1u);
  const lwtest::LoopbackRequest& r = received[0];
  EXPECT_EQ(r.target, "/leak");
  EXPECT_EQ(r.header("Host"), std::string(kPublicHost) + ":" + std::to_string(publicSite.port()));
  EXPECT_EQ(r.header("X-App-Field"), "kept");
  EXPECT_EQ(r.header("Cookie"), "pub=p1");
  EXPECT_FALSE(r.header("Authorization"));
  // The tunnel adds this field to gateway requests, so finding it here would mean that the gateway
  // request was redirected and not the app's.
  EXPECT_FALSE(r.header("Cache-Control"));
  for (const auto& [name, value] : r.headers) {
    // Asking rfind for position 0 tests only whether the name starts with the prefix. The name is
    // lowercased first, as header names do not depend on case.
    EXPECT_EQ(pf::lowercased(name).rfind("x-quorvane-", 0), std::string::npos) << name << ": " << value;
    EXPECT_EQ(value.find("alice"), std::string::npos) << name;
    EXPECT_EQ(value.find("intranet_session"), std::string::npos) << name;
  }
}

// The gateway's challenge is shown to the app as if its own host had made it: host and realm are
// the app's host and the port is 8080, so the app can pick the credentials it holds for that host.
TEST_F(TunnelGateway, NTLMChallengeOfTheGatewayReachesTheAppForItsHost) {
  usePolicy(defaultPolicy());
  makeReady();
  gateway.answer(LoopbackResponse{.status = 401, .headers = {{"WWW-Authenticate", "NTLM"}}, .body = "who"});
  auto d = pf::make<lwtest::SessionDelegate>();
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::int64_t>> asked;
  d->onChallenge = [&](const pf::Id& challenge, pf::ChallengeCompletion handler) {
    pf::Id space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    namespace ps = pf::msg::NSURLProtectionSpace;
    asked.emplace_back(ps::authenticationMethod(space), ps::host(space), ps::realm(space), ps::port(space));
    // No credential is given, so the 401 comes back as an ordinary response and not as an error.
    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
  };
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/secret")), d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 401);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<0>(asked[0]), pf::kNSURLAuthenticationMethodNTLM);
  EXPECT_EQ(std::get<1>(asked[0]), kAppHost);
  EXPECT_EQ(std::get<2>(asked[0]), kAppHost);
  EXPECT_EQ(std::get<3>(asked[0]), 8080);
}

TEST_F(TunnelGateway, ClientCertificateOfThePolicyFromModernAndLegacyBundles) {
  auto authority = CertificateFactory::authority("Gateway Client CA");
  auto device = CertificateFactory::client(authority, "device-42");
  // Uses the certificate the policies pin, so the server side is accepted and only the client
  // certificate is under test.
  lwtest::LoopbackGateway demanding{{.identity = gatewayPin, .clientAuthority = authority}};
  makeReady();
  // The same identity is packed with two cipher sets, and each bundle must open. The policy is
  // replaced in every round, so the second load uses the second bundle.
  for (auto ciphers : {lwtest::Pkcs12Ciphers::Modern, lwtest::Pkcs12Ciphers::Legacy}) {
    auto policy = policyWith({{.pattern = "*.intranet.example"}}, gatewayPin.der(), kGatewayHost, demanding.port());
    pf::Bytes bundle = CertificateFactory::pkcs12(device, {authority}, "bundle pw", ciphers);
    // Built from pointer and length, because the bundle is binary and may contain zero bytes that
    // would cut a C string short.
    policy.set_client_cert(std::string(reinterpret_cast<const char*>(bundle.data()), bundle.size()));
    policy.set_client_cert_password("bundle pw");
    usePolicy(policy);
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/id")));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
  }
  auto received = demanding.received();
  // One request for each bundle, both under the name in the client certificate.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].clientCommonName, "device-42");
  EXPECT_EQ(received[1].clientCommonName, "device-42");
}

// Each row breaks the client identity at a different point: no bundle, a bundle that does not
// open, one that opens but has expired, and one without a password. Every load must fail with its
// own log line, and the gateway must never get as far as a request.
TEST_F(TunnelGateway, GatewayDemandingACertificateThePolicyCannotGiveGetsNoRequest) {
  auto authority = CertificateFactory::authority("Gateway Client CA");
  auto device = CertificateFactory::client(authority, "device-42");
  auto expired = CertificateFactory::client(authority, "device-old", lwtest::Validity::expired());
  lwtest::LoopbackGateway demanding{{.identity = gatewayPin, .clientAuthority = authority}};
  makeReady();
  struct Case {
    const char* name;
    std::optional<lwtest::TestCertificate> identity;  // none: no client certificate in the policy
    const char* password;
    const char* line;
  };
  const Case cases[] = {
      {"no client identity", std::nullopt, "pw", "No Drovelane client identity found. Authentication failed."},
      {"wrong password", device, "not the password",
       "Failed to extract identity and trust for Drovelane client certificate: "},
      {"expired identity", expired, "pw", "Drovelane client certificate is invalid. It may have expired."},
      {"no password", device, nullptr, "No Drovelane client identity password found. Authentication failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = policyWith({{.pattern = "*.intranet.example"}}, gatewayPin.der(), kGatewayHost, demanding.port());
    // Bundle and password are set independently. "no client identity" has the password "pw" but no
    // bundle; "no password" has the bundle and leaves the password field unset.
    if (c.identity) {
      pf::Bytes bundle = CertificateFactory::pkcs12(*c.identity, {authority}, "pw");
      policy.set_client_cert(std::string(reinterpret_cast<const char*>(bundle.data()), bundle.size()));
    }
    if (c.password) policy.set_client_cert_password(c.password);
    usePolicy(policy);
    // A new capture for each row, so a line from an earlier row cannot satisfy this one.
    pf::SystemLogCapture log;
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/id")));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(log.contains(c.line));
    // The failure is logged, but the password that was tried must not be.
    EXPECT_FALSE(log.contains("not the password"));
  }
  // Checked once after the loop; a single request from any row would show here.
  EXPECT_EQ(demanding.requestCount(), 0u);
}

// The counterpart of the "no password" row above: a password that is set but empty is a password,
// and it must open a bundle packed with an empty one. Code that treats empty as missing would
// refuse here.
TEST_F(TunnelGateway, AnEmptyPasswordStillOpensTheIdentity) {
  auto authority = CertificateFactory::authority("Gateway Client CA");
  lwtest::LoopbackGateway demanding{{.identity = gatewayPin, .clientAuthority = authority}};
  makeReady();
  auto policy = policyWith({{.pattern = "*.intranet.example"}}, gatewayPin.der(), kGatewayHost, demanding.port());
  pf::Bytes bundle = CertificateFactory::pkcs12(CertificateFactory::client(authority, "device-empty"), {authority}, "");
  policy.set_client_cert(std::string(reinterpret_cast<const char*>(bundle.data()), bundle.size()));
  policy.set_client_cert_password("");
  usePolicy(policy);
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/id")));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  auto received = demanding.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].clientCommonName, "device-empty");
}

// A policy whose gateway certificate is missing or unreadable refuses the
// handshake before judging what the gateway sent. (The configuration holds
// a missing certificate as empty bytes, which read as a malformed one.)
TEST_F(TunnelGateway, APolicyWithoutAUsablePinTrustsNoGateway) {
  struct Case {
    const char* name;
    std::optional<std::string> pin;  // none: the gateway has no certificate
    const char* line;
  };
  const Case cases[] = {
      {"no certificate", std::nullopt, "ServerTrust failed: Drovelane policy contains malformed server certificate"},
      {"malformed certificate", std::string("not DER"),
       "ServerTrust failed: Drovelane policy contains malformed server certificate"},
  };
  // Called once; each row then replaces the policy, which takes effect for the next load.
  makeReady();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = defaultPolicy();
    if (c.pin) {
      policy.mutable_tollens(0)->set_tollen_cert(*c.pin);
    } else {
      // Leaves the field unset, unlike a certificate with unreadable content, yet both rows expect
      // the same log line.
      policy.mutable_tollens(0)->clear_tollen_cert();
    }
    usePolicy(policy);
    expectRefusedHandshake(c.line);
  }
  EXPECT_EQ(gateway.requestCount(), 0u);
}

// A gateway challenge asked again after a failure is refused, whatever the
// policy holds.
TEST_F(TunnelGateway, ARetriedGatewayChallengeIsRefused) {
  auto authority = CertificateFactory::authority("Gateway Client CA");
  auto policy = defaultPolicy();
  pf::Bytes bundle = CertificateFactory::pkcs12(CertificateFactory::client(authority, "device-42"), {authority}, "pw");
  policy.set_client_cert(std::string(reinterpret_cast<const char*>(bundle.data()), bundle.size()));
  policy.set_client_cert_password("pw");
  // Calls the credential operations directly instead of loading, since the failure count of a
  // challenge can then be chosen freely.
  LWTunnelingNetworking config(tunnelingConfigOf(policy));
  pf::Id app = lwtest::requestFor(appURL("/"));
  pf::Id tunnel = config.tollenRequestFromRequest(app, false);
  ASSERT_TRUE(tunnel);
  // Builds a challenge for the gateway's host in which only the method and the number of earlier
  // failures vary.
  auto challenge = [](const char* method, std::int64_t failures) {
    pf::Id space = pf::URLProtectionSpace::make(kGatewayHost, 443, "https", std::nullopt, method);
    return pf::URLAuthenticationChallenge::make(space, nullptr, failures, nullptr, std::nullopt, nullptr);
  };
  // The control: with no earlier failure the same policy and requests do give a credential, so the
  // refusal below comes from the count alone.
  EXPECT_TRUE(
      config.clientCredentialForChallenge(challenge(pf::kNSURLAuthenticationMethodClientCertificate, 0), tunnel, app));
  pf::SystemLogCapture log;
  EXPECT_FALSE(
      config.clientCredentialForChallenge(challenge(pf::kNSURLAuthenticationMethodClientCertificate, 1), tunnel, app));
  // The server trust side has the same rule, and its own log line tells the two refusals apart.
  EXPECT_FALSE(
      config.serverTrustCredentialForChallenge(challenge(pf::kNSURLAuthenticationMethodServerTrust, 1), tunnel, app));
  EXPECT_TRUE(
      log.contains("Drovelane client auth challenge failed: There was a previous failure of the client auth "
                   "challenge, so aborting this one."));
  EXPECT_TRUE(log.contains(
      "ServerTrust failed: There was a previous failure of the server trust challenge, so aborting this one."));
}

// Serves a certificate that differs from an exact, valid pin in one way for each row, and expects
// the handshake to be refused with the matching line. Being issued by the pin is not enough, nor
// is serving the pin together with another certificate: the chain may hold the pinned certificate
// only. An expired pin is refused even when the server presents that very certificate.
TEST_F(TunnelGateway, PinnedTrustThroughRealHandshakes) {
  auto pinAuthority = CertificateFactory::authority("Pinned Gateway CA");
  auto issuedLeaf = CertificateFactory::server(pinAuthority, kGatewayHost);
  auto extra = CertificateFactory::authority("Extra");
  auto expiredPin = CertificateFactory::selfSignedServer(kGatewayHost, lwtest::Validity::expired());
  // Carries the gateway's name but is not the pinned certificate, so a matching name alone must
  // not win trust.
  auto stranger = CertificateFactory::selfSignedServer(kGatewayHost);
  struct Case {
    const char* name;
    lwtest::TestCertificate served;
    std::vector<lwtest::TestCertificate> chain;
    lwtest::TestCertificate pinned;
    const char* line;
  };
  const Case cases[] = {
      {"leaf issued by the pin", issuedLeaf, {}, pinAuthority, "provided by the server was too long"},
      {"pin followed by another", gatewayPin, {extra}, gatewayPin, "provided by the server was too long"},
      {"expired pin", expiredPin, {}, expiredPin, "Drovelane policy has an invalid server certificate"},
      {"another certificate",
       stranger,
       {},
       gatewayPin,
       "was kSecTrustResultRecoverableTrustFailure: Untrusted for recoverable reason"},
  };
  makeReady();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own server, as the identity is fixed when it is made. It has to exist
    // before the policy, which is given its port.
    lwtest::LoopbackGateway server{{.identity = c.served, .chain = c.chain}};
    usePolicy(policyWith({{.pattern = "*.intranet.example"}}, c.pinned.der(), kGatewayHost, server.port()));
    expectRefusedHandshake(c.line);
    // The refusal came during the handshake, so the app's request never reached a server that had
    // not proved itself.
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

}  // namespace
