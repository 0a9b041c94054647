// Client TLS and certificate protocols against real TLS on loopback: pinned
// entries tried in order, the system fallback, the validation error, a
// client-certificate rule's certificate presented, the conflict with the
// tunnel, a retried server-trust challenge judged by the pins again, a
// certificate load no entry covers judged by the fallback, and a held load
// the arriving policy no longer covers sent as the app's own request.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "TunnelTestKit.h"
#include "base/LWLog.h"
#include "keys/Tools/LWBase64.h"
#include "network/tls/LWClientTLSProtocol.h"
#include "platform/app/Application.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLSession.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/Policy.h"
#include "platform/security/Trust.h"
#include "policy/LWCertTools.h"

namespace {

using namespace tunneltest;
using lwtest::CertificateFactory;

class ClientTLS : public TunnelTest {
 protected:
  ClientTLS() { LWLog::setLogLevel(LWLogLevelDebug); }
  ~ClientTLS() override { LWCertTools::sharedInstance().receiveNewInternalAppConfig(pf::Plist()); }

  // Installs a client-certificate rule for 127.0.0.1 whose identity NAME
  // was issued by `clientCA`, as a PKCS#12 bundle.
  void useCertificateRule(const std::string& name) {
    pf::Bytes bundle = CertificateFactory::pkcs12(CertificateFactory::client(clientCA, name), {clientCA}, "pw");
    LWCertTools::sharedInstance().receiveNewInternalAppConfig(
        pf::Plist(pf::PlistDictionary{{"QV_LW_CLIENT_CERT_1", pf::Plist(qvlwBase64Encode(bundle))},
                                      {"QV_LW_CLIENT_CERT_1_RULE", pf::Plist("127.0.0.1")},
                                      {"QV_LW_CLIENT_CERT_1_QV_CERT_PW", pf::Plist("pw")}}));
  }

  lwtest::TestCertificate stranger = CertificateFactory::authority("Stranger CA");
  lwtest::TestCertificate clientCA = CertificateFactory::authority("Client CA");
};

TEST_F(ClientTLS, PinnedEntriesFallbackAndRefusal) {
  origin.respond("GET", "/pinned", 200, "pinned");
  auto untrustedCA = CertificateFactory::authority("Untrusted CA");
  lwtest::LoopbackOrigin untrusted{{.identity = CertificateFactory::server(untrustedCA, "127.0.0.1")}};
  untrusted.respond("GET", "/pinned", 200, "pinned");
  makeReady();
  struct Case {
    const char* name;
    std::vector<std::pair<pf::Bytes, std::vector<std::string>>> entries;
    bool fallback;
    const lwtest::LoopbackOrigin* server;
    std::int64_t errorCode;  // 0: loads
    const char* errorDomain;
  };
  const Case cases[] = {
      {"second entry answers", {{stranger.der(), {"127.0.0.*"}}, {pki.ca.der(), {"*.0.0.1"}}}, false, &origin, 0, ""},
      {"fallback, root trusted", {{stranger.der(), {"127.0.0.1"}}}, true, &origin, 0, ""},
      {"fallback, root not trusted", {{stranger.der(), {"127.0.0.1"}}}, true, &untrusted, -1202, "NSURLErrorDomain"},
      {"no fallback", {{stranger.der(), {"127.0.0.1"}}}, false, &origin, -1001, "kLWTLSValidationErrorDomain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useClientTLS(c.entries, c.fallback);
    pf::SystemLogCapture log;
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(c.server->url("/pinned")));
    if (c.errorCode == 0) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, "pinned");
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), c.errorDomain);
      EXPECT_EQ(outcome.error->code(), c.errorCode);
    }
    EXPECT_EQ(log.count("Server trust returned 5. No need to proceed."), 1u);
  }
}

TEST_F(ClientTLS, CertificateRuleLoadPresentsTheRulesCertificate) {
  lwtest::LoopbackOrigin demanding{{.identity = pki.leaf, .clientAuthority = clientCA}};
  demanding.respond("GET", "/member", 200, "welcome");
  useCertificateRule("member-9");
  makeReady();
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(demanding.url("/member")));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "welcome");
  auto received = demanding.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].clientCommonName, "member-9");
}

TEST_F(ClientTLS, WrongPinOnTheGatewayGivesTheConflictLine) {
  usePolicy(defaultPolicy());
  useClientTLS({{stranger.der(), {kGatewayHost}}}, false);
  makeReady();
  pf::SystemLogCapture log;
  lwtest::TaskOutcome outcome = load(lwtest::requestFor(appURL("/both")));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), kLWTLSValidationErrorDomain);
  EXPECT_EQ(outcome.error->code(), -1001);
  EXPECT_TRUE(
      log.contains("Failing tunneling request. Application has conflicting                   configurations. "
                   "It has both TLS validation and tunneling enabled for " +
                   appURL("/both") + ".                   Please have admin check the configurations."));
  EXPECT_EQ(gateway.requestCount(), 0u);
}

TEST_F(ClientTLS, RetriedServerTrustChallengeGoesThroughThePinsAgain) {
  useClientTLS({{stranger.der(), {"127.0.0.1"}}}, false);
  makeReady();
  // A load of the Client TLS protocol, its challenge made by hand with a
  // failure count of 1 (the loading system always gives 0).
  pf::Id request = lwtest::requestFor(origin.url("/x"));
  pf::Id protocol = pf::msg::NSURLProtocol::initWithRequest(
      pf::msg::NSObject::alloc(LWClientTLSProtocol::runtimeClass()), request, nullptr, nullptr);
  ASSERT_TRUE(protocol);
  auto self = pf::objectAs<LWClientTLSProtocol>(protocol);
  self->setIsClientTLSRequest(true);
  self->setClientTLSRequest(request);
  pf::SecTrustRef trust;
  ASSERT_EQ(pf::SecTrustCreateWithCertificates(
                std::vector<pf::SecCertificateRef>{pf::SecCertificateCreateWithData(pki.leaf.der())},
                {pf::SecPolicyCreateSSL(true, std::string("127.0.0.1"))}, &trust),
            pf::errSecSuccess);
  auto space = pf::URLProtectionSpace::make("127.0.0.1", origin.port(), "https", std::nullopt,
                                            pf::kNSURLAuthenticationMethodServerTrust);
  space->serverTrust = trust;
  pf::Id challenge = pf::URLAuthenticationChallenge::make(space, nullptr, 1, nullptr, std::nullopt, nullptr);
  std::int64_t disposition = -1;
  pf::msg::NSURLSessionTaskDelegate::didReceiveChallenge(protocol, nullptr, nullptr, challenge,
                                                         [&](std::int64_t d, const pf::Id&) { disposition = d; });
  EXPECT_EQ(disposition, pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge);
  EXPECT_EQ(self->validationStatus(), LWClientTLSProtocol::Cancelled);
}

TEST_F(ClientTLS, CertificateLoadWithoutCoveringEntryIsJudgedByTheFallback) {
  // A client-certificate rule takes the load; the Client TLS policy pins only
  // another host, so no entry covers this one and the fallback decides.
  lwtest::LoopbackOrigin demanding{{.identity = pki.leaf, .clientAuthority = clientCA}};
  demanding.respond("GET", "/member", 200, "welcome");
  useCertificateRule("member-4");
  makeReady();
  struct Case {
    bool fallback;
    std::size_t served;  // requests the server answered
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.fallback ? "fallback" : "no fallback");
    useClientTLS({{stranger.der(), {"other.example"}}}, c.fallback);
    pf::SystemLogCapture log;
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(demanding.url("/member")));
    if (c.fallback) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, "welcome");
      EXPECT_TRUE(log.contains("Using system fallback."));
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), kLWTLSValidationErrorDomain);
      EXPECT_EQ(outcome.error->code(), kLWTLSValidationFailedStatusCode);
      EXPECT_TRUE(log.contains("[CERT]Request: "));
    }
    EXPECT_FALSE(log.contains("Evaluating TLS entry for domains"));
    EXPECT_EQ(demanding.received().size(), c.served);
  }
  auto received = demanding.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].clientCommonName, "member-4");
}

TEST_F(ClientTLS, HeldRequestNoLongerCoveredLoadsAsAPlainCopy) {
  // In the background with a cached tunnelling policy that does not cover the
  // origin, the tunnel protocol leaves the load to the Client TLS protocol,
  // which holds it until readiness.
  companions.script().cachedConfigurations[104] = tunnelingConfigOf(defaultPolicy());
  useClientTLS({{stranger.der(), {"127.0.0.1"}}}, false);
  pf::Application::shared()->enterBackground();
  origin.respond("GET", "/held", 200, "plain");
  pf::SystemLogCapture log;
  auto delegate = pf::make<lwtest::SessionDelegate>();
  pf::Id session = appSession(delegate);
  pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, requestFor("/held")));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.contains("Waiting for Lanternway library to be ready.") && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_TRUE(log.contains("(-[LWClientTLSProtocol waitForCLientTLSConfigurationWithCompletionHandler:]) Waiting"));
  // The policy that arrives pins another host only: the held load is no
  // longer covered, goes out as a plain copy and its challenge is the app's.
  useClientTLS({{stranger.der(), {"other.example"}}}, false);
  makeReady();
  lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
  pf::msg::NSURLSession::finishTasksAndInvalidate(session);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "plain");
  EXPECT_FALSE(log.contains("Bypassing tunneling the request"));
  EXPECT_FALSE(log.contains("Evaluating TLS entry for domains"));
  std::lock_guard<std::mutex> lock(delegate->mutex);
  EXPECT_NE(std::find(delegate->challengeMethods.begin(), delegate->challengeMethods.end(),
                      pf::kNSURLAuthenticationMethodServerTrust),
            delegate->challengeMethods.end());
  EXPECT_EQ(origin.requestCount(), 1u);
}

}  // namespace
