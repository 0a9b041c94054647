// Sessions, protocol classes and the built-in transport against real HTTPS
// servers on loopback (cpp-httplib over OpenSSL, certificates made with
// OpenSSL directly).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "tests/support/RelayURLProtocol.h"
#include "SessionTestKit.h"
#include "platform/dispatch/Clock.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/network/HostScript.h"
#include "platform/network/Stream.h"
#include "platform/dispatch/Queue.h"
#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/PKCS12.h"
#include "platform/security/Trust.h"
#include "platform/security/TrustAnchors.h"

namespace {

using namespace lwtest;
namespace ses = pf::msg::NSURLSession;
namespace tk = pf::msg::NSURLSessionTask;

// Gives each test an app, a test CA and an HTTPS server whose certificate that CA signed. The CA
// is not an anchor at first: a test that wants ordinary trust calls trustTestCA before it loads.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRelayLog();
    origin.respond("GET", "/hello", 200, "hi");
  }
  void TearDown() override {
    // The relay chain is set globally, so it is emptied here to keep one test's relays out of the
    // next.
    setRelayChain({});
    for (pf::Class* cls : registered) pf::msg::NSURLProtocol::unregisterClass(pf::URLProtocol::runtimeClass(), cls);
  }
  void trustTestCA() { ASSERT_TRUE(pf::addSystemTrustAnchor(app.device(), pki.ca.der()).ok()); }
  // Notes the class for TearDown, which unregisters it. Registering directly would leave it active
  // for later tests.
  void registerClass(pf::Class* cls) {
    ASSERT_TRUE(pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(), cls));
    registered.push_back(cls);
  }
  std::shared_ptr<SessionDelegate> delegate() { return pf::make<SessionDelegate>(); }
  // An empty list keeps the configuration's default classes. A list that is given replaces them
  // completely, so a caller who still wants the network must put the built-in HTTP class in it.
  pf::Id sessionWith(const pf::Id& delegate, std::vector<pf::Class*> protocols = {}) {
    auto config = pf::URLSessionConfiguration::makeDefault();
    if (!protocols.empty()) config->protocolClasses = protocols;
    return pf::URLSession::make(config, delegate, nullptr);
  }
  // The outcome is collected by the delegate, not returned by the task, so each load gets a
  // delegate of its own; one used twice would mix two results.
  TaskOutcome run(const pf::Id& session, const pf::Id& request, SessionDelegate& d) {
    tk::resume(ses::dataTaskWithRequest(session, request));
    return waitFor(d);
  }

  InProcessApp app;
  TestPKI pki;
  // Takes its identity from the kit above, so the order of these members matters.
  LoopbackOrigin origin{{.identity = pki.leaf}};
  std::vector<pf::Class*> registered;
};

TEST_F(SessionTest, RegisteredProtocolSeesTheRequestBeforeTheBuiltInOne) {
  trustTestCA();
  registerClass(relayProtocolClass("LWTestRelayFirst"));
  auto d = delegate();
  TaskOutcome outcome = run(sessionWith(d), requestFor(origin.url("/hello")), *d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "hi");
  // One entry for one load: the relay's own forwarded request was not accepted by the same class
  // again, which would loop.
  EXPECT_EQ(relayLog().accepted, std::vector<std::string>{"LWTestRelayFirst"});
  EXPECT_EQ(origin.requestCount(), 1u);
}

TEST_F(SessionTest, ConfigurationProtocolClassesAreAskedBeforeRegisteredOnes) {
  trustTestCA();
  registerClass(relayProtocolClass("LWTestRelayRegistered"));
  // This class is not registered. It appears only in the session's list, so being first there is
  // what the test proves.
  pf::Class* configured = relayProtocolClass("LWTestRelayConfigured");
  auto d = delegate();
  TaskOutcome outcome =
      run(sessionWith(d, {configured, pf::builtInHTTPProtocolClass()}), requestFor(origin.url("/hello")), *d);
  ASSERT_FALSE(outcome.error);
  ASSERT_FALSE(relayLog().accepted.empty());
  // Only the first acceptance is compared; which classes take part after it is left open.
  EXPECT_EQ(relayLog().accepted.front(), "LWTestRelayConfigured");
}

TEST_F(SessionTest, NestedChainOfTwoProtocolsEachWithItsOwnPrivateSession) {
  trustTestCA();
  pf::Class* outer = relayProtocolClass("LWTestRelayOuter");
  pf::Class* inner = relayProtocolClass("LWTestRelayInner");
  std::vector<pf::Class*> chain{outer, inner, pf::builtInHTTPProtocolClass()};
  // The relays get the same order as the session, so that the outer one can hand the request on to
  // the inner one and that one to the built-in class.
  setRelayChain(chain);
  auto d = delegate();
  TaskOutcome outcome = run(sessionWith(d, chain), requestFor(origin.url("/hello")), *d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "hi");
  EXPECT_EQ(relayLog().accepted, (std::vector<std::string>{"LWTestRelayOuter", "LWTestRelayInner"}));
  // Each relay opened one session, outer before inner, and together they led to a single request
  // at the server.
  EXPECT_EQ(relayLog().sessions, (std::vector<std::string>{"LWTestRelayOuter", "LWTestRelayInner"}));
  EXPECT_EQ(origin.requestCount(), 1u);
}

// How the delegate answers the server-trust challenge, and what follows.
struct TrustCase {
  const char* name;
  // Whether the test CA is added to the device's anchors before the load, which decides what the
  // default handling makes of the server.
  bool caIsAnchor;
  enum { PinnedLeaf, Refuse, Default } answer;
  std::int64_t expectedError;  // 0: the load succeeds
};

// Combines the fixture with a parameter, so the body below has all the session helpers and runs
// once for each row of the table.
class ServerTrustTest : public SessionTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(ServerTrustTest, DelegateDecides) {
  const TrustCase& c = GetParam();
  if (c.caIsAnchor) trustTestCA();
  auto d = delegate();
  pf::Bytes pinned = pki.leaf.der();
  d->onChallenge = [&c, pinned](const pf::Id& challenge, pf::ChallengeCompletion handler) {
    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    auto trust = pf::objectAs<pf::SecTrust>(pf::msg::NSURLProtectionSpace::serverTrust(space));
    // Without a trust object there is nothing to compare, so the load is cancelled instead of
    // going on unchecked.
    if (!trust) return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
    switch (c.answer) {
      case TrustCase::PinnedLeaf: {
        // Index 0 is the server's own certificate; the ones that signed it follow. The comparison
        // covers the complete DER encoding, so another certificate from the same CA does not
        // match.
        auto leaf = pf::SecTrustGetCertificateAtIndex(trust, 0);
        bool match = leaf && leaf->der() == pinned;
        // The credential is passed along in both cases, but with the cancelling answer it has no
        // effect.
        return handler(match ? pf::NSURLSessionAuthChallengeUseCredential
                             : pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge,
                       pf::msg::NSURLCredential::credentialForTrust(pf::URLCredential::runtimeClass(), trust));
      }
      case TrustCase::Refuse: return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
      case TrustCase::Default: return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
    }
  };
  TaskOutcome outcome = run(sessionWith(d), requestFor(origin.url("/hello")), *d);
  // The delegate must be asked exactly once, whatever it answers, also when the CA is already an
  // anchor.
  EXPECT_EQ(d->challengeMethods, std::vector<std::string>{pf::kNSURLAuthenticationMethodServerTrust});
  if (c.expectedError == 0) {
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "hi");
  } else {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), pf::kNSURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.expectedError);
    EXPECT_EQ(origin.requestCount(), 0u);  // nothing was sent to an untrusted peer
  }
}

// The first field of a row becomes part of the test's name, so it must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, ServerTrustTest,
                         ::testing::Values(TrustCase{"PinnedLeafWithoutAnchor", false, TrustCase::PinnedLeaf, 0},
                                           TrustCase{"Refused", true, TrustCase::Refuse, pf::NSURLErrorCancelled},
                                           TrustCase{"DefaultWithAnchor", true, TrustCase::Default, 0},
                                           TrustCase{"DefaultOutsideAnchors", false, TrustCase::Default,
                                                     pf::NSURLErrorServerCertificateUntrusted}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, RedirectIsSurfacedAndFollowedOrRefused) {
  trustTestCA();
  origin.redirect("/old", 302, "/new");
  origin.respond("GET", "/new", 200, "landed");
  {
    auto d = delegate();
    TaskOutcome outcome = run(sessionWith(d), requestFor(origin.url("/old")), *d);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, "landed");
    // The delegate sees the target as a full URL, not as the bare path used to set up the
    // redirect.
    EXPECT_EQ(d->redirects, std::vector<std::string>{origin.url("/new")});
  }
  {
    auto d = delegate();
    // Passing null refuses the redirect; the task then succeeds with the 302 as its response.
    d->onRedirect = [](const pf::Id&, const pf::Id&, pf::RequestCompletion handler) { handler(nullptr); };
    TaskOutcome outcome = run(sessionWith(d), requestFor(origin.url("/old")), *d);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.status(), 302);
  }
  // Through a protocol class: the redirect restarts the load and the class is asked again.
  registerClass(relayProtocolClass("LWTestRelayRedirect"));
  auto d = delegate();
  TaskOutcome outcome = run(sessionWith(d), requestFor(origin.url("/old")), *d);
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.body, "landed");
  // Two acceptances by one class: one for /old, one for /new after the load started again.
  EXPECT_EQ(relayLog().accepted, (std::vector<std::string>{"LWTestRelayRedirect", "LWTestRelayRedirect"}));
}

TEST_F(SessionTest, StreamedUploadBodyArrivesWhole) {
  trustTestCA();
  origin.echo("POST", "/echo");
  std::string body;
  // Numbered lines make every part of the body different, so a piece that is lost, repeated or out
  // of order shows in the comparison.
  for (int i = 0; body.size() < 300000; ++i) body += "chunk " + std::to_string(i) + "\n";
  auto d = delegate();
  std::thread writer;
  d->onNeedBodyStream = [&](pf::StreamCompletion handler) {
    pf::Id in, out;
    // The pair holds 32768 bytes against a body of at least 300000, so the writer has to wait for
    // the transfer again and again.
    pf::msg::NSStream::getBoundStreams(pf::Stream::runtimeClass(), 32768, &in, &out);
    handler(in);
    // The stream is captured by value, as the local variable ends with this hook. The body is
    // captured by reference, which holds because the thread is joined before the test ends.
    // Writing here instead of on a thread would block the delegate's callback as soon as the
    // buffer was full.
    writer = std::thread([out, &body] {
      pf::msg::NSStream::open(out);
      std::size_t at = 0;
      while (at < body.size()) {
        std::int64_t n = pf::msg::NSOutputStream::write(out, reinterpret_cast<const std::uint8_t*>(body.data()) + at,
                                                        std::min<std::size_t>(7000, body.size() - at));
        if (n <= 0) break;
        // Advances by what was accepted, not by the 7000 offered, since a write may take less.
        at += static_cast<std::size_t>(n);
      }
      // The length is not announced to the stream, so closing it is what marks the end of the
      // body.
      pf::msg::NSStream::close(out);
    });
  };
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/echo")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(request, "POST");
  // Not form data: the server would cap a form body at 8 KiB.
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, "application/octet-stream", "Content-Type");
  pf::Id session = sessionWith(d);
  tk::resume(ses::uploadTaskWithStreamedRequest(session, request));
  TaskOutcome outcome = waitFor(*d);
  // The thread exists only if the body was asked for. It is joined before the assertions because
  // one that fails returns from the test, and destroying a running std::thread ends the process.
  if (writer.joinable()) writer.join();
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  auto received = origin.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.size(), body.size());
  // Compared as a plain condition, so a mismatch does not print both bodies of some 300000 bytes.
  EXPECT_TRUE(received[0].body == body);
  EXPECT_EQ(d->bytesSent, static_cast<std::int64_t>(body.size()));
}

TEST_F(SessionTest, ClientCertificateFromAnImportedIdentity) {
  trustTestCA();
  TestCertificate clientCA = CertificateFactory::authority("Lanternway Client CA");
  TestCertificate clientLeaf = CertificateFactory::client(clientCA, "lw-client");
  // Two separate authorities are at work: the gateway's own certificate comes from the test CA,
  // while the clients it accepts must be signed by the client CA.
  LoopbackGateway gateway({.identity = pki.leaf, .clientAuthority = clientCA});
  pf::Bytes bundle = CertificateFactory::pkcs12(clientLeaf, {clientCA}, "secret", Pkcs12Ciphers::Legacy);
  pf::SecPKCS12ImportOptions options;
  options.passphrase = pf::SecretBytes(pf::ByteView(std::string_view("secret")));
  std::vector<pf::SecPKCS12ImportItem> items;
  ASSERT_EQ(pf::SecPKCS12Import(bundle, options, &items), pf::errSecSuccess);
  ASSERT_EQ(items.size(), 1u);
  // Only the imported identity is used; the list of further certificates is left empty.
  pf::Id credential = pf::msg::NSURLCredential::credentialWithIdentity(
      pf::URLCredential::runtimeClass(), items[0].identity, {}, pf::NSURLCredentialPersistenceForSession);

  auto d = delegate();
  d->onChallenge = [credential](const pf::Id& challenge, pf::ChallengeCompletion handler) {
    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    // One handshake brings two kinds of challenge. The identity answers just the one for a client
    // certificate, and the server's trust is left to the default handling.
    if (pf::msg::NSURLProtectionSpace::authenticationMethod(space) == pf::kNSURLAuthenticationMethodClientCertificate) {
      // The gateway names the authorities it accepts, and that list has to reach the delegate.
      EXPECT_FALSE(pf::msg::NSURLProtectionSpace::distinguishedNames(space).empty());
      return handler(pf::NSURLSessionAuthChallengeUseCredential, credential);
    }
    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
  };
  TaskOutcome outcome = run(sessionWith(d), requestFor(gateway.url("/tunnel")), *d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(d->challengeMethods, (std::vector<std::string>{pf::kNSURLAuthenticationMethodServerTrust,
                                                           pf::kNSURLAuthenticationMethodClientCertificate}));
  auto received = gateway.received();
  ASSERT_EQ(received.size(), 1u);
  // The name is read on the server's side, which shows that the imported certificate was really
  // presented.
  EXPECT_EQ(received[0].clientCommonName, "lw-client");

  // Without a certificate the gateway refuses the connection.
  auto refused = delegate();
  // A new session and a delegate without the identity: the credential given to the first session
  // must not be used here, and the gateway's count stays at one.
  TaskOutcome without = run(sessionWith(refused), requestFor(gateway.url("/tunnel")), *refused);
  EXPECT_TRUE(without.error) << without.status() << " " << without.body;
  EXPECT_EQ(gateway.received().size(), 1u);
}

TEST_F(SessionTest, RepeatedChallengeForOneSpaceCountsPreviousFailures) {
  trustTestCA();
  TestCertificate clientCA = CertificateFactory::authority("Lanternway Client CA");
  TestCertificate clientLeaf = CertificateFactory::client(clientCA, "lw-client");
  LoopbackGateway gateway({.identity = pki.leaf, .clientAuthority = clientCA});
  // The gateway gives this answer to both /first and /again, so following redirects would not end
  // by itself; the hook below stops it.
  gateway.answer(LoopbackResponse{.status = 302, .headers = {{"Location", gateway.url("/again")}}});
  pf::Bytes bundle = CertificateFactory::pkcs12(clientLeaf, {clientCA}, "secret", Pkcs12Ciphers::Modern);
  pf::SecPKCS12ImportOptions options;
  options.passphrase = pf::SecretBytes(pf::ByteView(std::string_view("secret")));
  std::vector<pf::SecPKCS12ImportItem> items;
  ASSERT_EQ(pf::SecPKCS12Import(bundle, options, &items), pf::errSecSuccess);
  pf::Id credential = pf::msg::NSURLCredential::credentialWithIdentity(
      pf::URLCredential::runtimeClass(), items[0].identity, {}, pf::NSURLCredentialPersistenceForSession);

  auto d = delegate();
  std::vector<std::pair<std::string, std::int64_t>> seen;  // on the serial delegate queue
  // The method and the count are recorded before answering, which gives the exact order of
  // challenges over both connections.
  d->onChallenge = [&seen, credential](const pf::Id& challenge, pf::ChallengeCompletion handler) {
    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    std::string method = pf::msg::NSURLProtectionSpace::authenticationMethod(space);
    seen.emplace_back(method, pf::msg::NSURLAuthenticationChallenge::previousFailureCount(challenge));
    if (method == pf::kNSURLAuthenticationMethodClientCertificate) {
      return handler(pf::NSURLSessionAuthChallengeUseCredential, credential);
    }
    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
  };
  int redirects = 0;
  d->onRedirect = [&redirects](const pf::Id&, const pf::Id& request, pf::RequestCompletion handler) {
    // The first redirect is followed and the second refused: the counter goes to 1, then to 2. The
    // refused 302 becomes the task's answer.
    handler(++redirects == 1 ? request : nullptr);
  };
  TaskOutcome outcome = run(sessionWith(d), requestFor(gateway.url("/first")), *d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 302);
  using P = std::pair<std::string, std::int64_t>;
  // The second connection asks for the client certificate again, and the credential given before
  // counts as one earlier failure. The trust challenge stays at 0 both times.
  EXPECT_EQ(seen, (std::vector<P>{{pf::kNSURLAuthenticationMethodServerTrust, 0},
                                  {pf::kNSURLAuthenticationMethodClientCertificate, 0},
                                  {pf::kNSURLAuthenticationMethodServerTrust, 0},
                                  {pf::kNSURLAuthenticationMethodClientCertificate, 1}}));
  EXPECT_EQ(gateway.received().size(), 2u);

  // A new task starts counting afresh.
  seen.clear();
  // Starting from 1 makes the next increment give 2, so the new task refuses its first redirect.
  // It makes one connection and sees two challenges.
  redirects = 1;
  auto again = delegate();
  // The copied hooks still refer to the same list and the same counter as the first delegate's.
  again->onChallenge = d->onChallenge;
  again->onRedirect = d->onRedirect;
  run(sessionWith(again), requestFor(gateway.url("/first")), *again);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second, 0);
}

TEST_F(SessionTest, SuspendPausesARunningTransferAndResumeLetsItFinish) {
  trustTestCA();
  // Sent three bytes at a time, four milliseconds apart, this makes 100 pieces over about 0.4
  // seconds, so most of the body is still to come when the first data arrives.
  std::string body(300, 'd');
  auto dripped = std::make_shared<std::promise<void>>();
  origin.respond("GET", "/drip",
                 LoopbackResponse{.body = body,
                                  .dripInterval = std::chrono::milliseconds(4),
                                  .dripChunk = 3,
                                  .onDripEnd = [dripped] { dripped->set_value(); }});
  auto d = delegate();
  pf::Id session = sessionWith(d);
  pf::Id task = ses::dataTaskWithRequest(session, requestFor(origin.url("/drip")));
  auto suspended = std::make_shared<std::promise<void>>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  d->onData = [first, suspended, task] {
    // The exchange gives true only once. Later data, also after the task is resumed, passes by;
    // without this the task would be suspended again and setting the promise a second time would
    // throw.
    if (!first->exchange(false)) return;
    tk::suspend(task);
    suspended->set_value();
  };
  tk::resume(task);
  ASSERT_EQ(suspended->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(tk::state(task), pf::NSURLSessionTaskStateSuspended);
  // Whatever the delegate queue still holds has reached the delegate.
  auto drained = [&] {
    auto done = std::make_shared<std::promise<void>>();
    auto queue = pf::objectAs<pf::OperationQueue>(ses::delegateQueue(session));
    // The delegate queue is serial, so when this block runs, the callbacks queued before it have
    // run too.
    queue->addBlock([done] { done->set_value(); });
    return done->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  auto received = [&] {
    // The delegate fills the body on its own queue, so the size is read under its lock.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->body.size();
  };
  // The server sends all it has; nothing more reaches the delegate.
  ASSERT_EQ(dripped->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(drained());
  // The first drain lets callbacks that were already queued finish, and the size is taken after
  // it. The second drain would reveal data that still got through while the task was suspended.
  std::size_t held = received();
  ASSERT_TRUE(drained());
  EXPECT_EQ(received(), held);
  // Without this the test would also pass if the body had arrived whole before the suspension took
  // hold.
  EXPECT_LT(held, body.size());

  tk::resume(task);
  TaskOutcome outcome = waitFor(*d);
  d->onData = nullptr;  // it holds the task
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  // The complete body proves that the part held back during the pause was kept, neither dropped
  // nor delivered twice.
  EXPECT_EQ(outcome.body, body);
}

TEST_F(SessionTest, HostileServersEndTheTaskWithAnError) {
  trustTestCA();
  // The server stops after 1000 of the 4000 bytes. The task must report a lost connection and not
  // pass the shorter body off as complete.
  origin.respond("GET", "/truncated", LoopbackResponse{.body = std::string(4000, 't'), .truncateAfter = 1000});
  // A single field of 60000 bytes is large but still accepted, while the three of the next route,
  // 270000 bytes together, are refused as a bad response.
  origin.respond("GET", "/big-header", LoopbackResponse{.headers = {{"X-Big", std::string(60000, 'h')}}, .body = "ok"});
  origin.respond("GET", "/huge-header",
                 LoopbackResponse{.headers = {{"X-A", std::string(90000, 'a')},
                                              {"X-B", std::string(90000, 'b')},
                                              {"X-C", std::string(90000, 'c')}},
                                  .body = "no"});
  pf::Id session = pf::URLSession::shared();
  TaskOutcome truncated = fetch(session, requestFor(origin.url("/truncated")));
  ASSERT_TRUE(truncated.error);
  EXPECT_EQ(truncated.error->code(), pf::NSURLErrorNetworkConnectionLost);
  TaskOutcome big = fetch(session, requestFor(origin.url("/big-header")));
  ASSERT_FALSE(big.error);
  EXPECT_EQ(big.body, "ok");
  TaskOutcome huge = fetch(session, requestFor(origin.url("/huge-header")));
  ASSERT_TRUE(huge.error);
  EXPECT_EQ(huge.error->code(), pf::NSURLErrorBadServerResponse);
}

TEST_F(SessionTest, CookiesGoToTheConfigurationStorageAndBackToTheServer) {
  trustTestCA();
  origin.respond("GET", "/login",
                 LoopbackResponse{.headers = {{"Set-Cookie", "sid=s1; Path=/; Expires=Thu, 01 Jan 2099 00:00:00 GMT"},
                                              {"Set-Cookie", "pref=dark; Path=/"}},
                                  .body = "in"});
  origin.echo("GET", "/whoami");
  // An ephemeral configuration has a cookie storage of its own. The test reads it directly and
  // then checks that the shared one stayed empty.
  auto config = pf::URLSessionConfiguration::makeEphemeral();
  pf::Id session = pf::URLSession::make(config, nullptr, nullptr);
  ASSERT_FALSE(fetch(session, requestFor(origin.url("/login"))).error);
  auto stored = pf::msg::NSHTTPCookieStorage::cookies(config->cookieStorage);
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_TRUE(pf::msg::NSHTTPCookieStorage::cookies(pf::HTTPCookieStorage::shared()).empty());
  ASSERT_FALSE(fetch(session, requestFor(origin.url("/whoami"))).error);
  auto received = origin.received();
  ASSERT_EQ(received.size(), 2u);
  std::string cookie = received[1].header("Cookie").value_or("");
  // Looks for each pair separately, so the order of the two in the header does not matter.
  EXPECT_NE(cookie.find("sid=s1"), std::string::npos);
  EXPECT_NE(cookie.find("pref=dark"), std::string::npos);
}

TEST_F(SessionTest, CacheServesFreshAnswersAndRevalidatesStaleOnes) {
  trustTestCA();
  origin.respond("GET", "/fresh", LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}}, .body = "fresh"});
  origin.route("GET", "/tagged", [](const LoopbackRequest& request) {
    // The server answers 304 without a body only if the request names the tag. "no-cache" allows
    // keeping the answer but asks for this check before each use.
    if (request.header("If-None-Match") == "\"v1\"") return LoopbackResponse{.status = 304};
    return LoopbackResponse{.headers = {{"ETag", "\"v1\""}, {"Cache-Control", "no-cache"}}, .body = "tagged"};
  });
  pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeEphemeral(), nullptr, nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fetch(session, requestFor(origin.url("/fresh"))).body, "fresh");
  // Two loads and one request: the second answer came from the cache, still fresh for its 600
  // seconds.
  EXPECT_EQ(origin.requestCount(), 1u);
  for (int i = 0; i < 2; ++i) {
    TaskOutcome outcome = fetch(session, requestFor(origin.url("/tagged")));
    EXPECT_EQ(outcome.body, "tagged");
    // The 304 stays inside the loading system. The caller gets the kept body with its original
    // status of 200.
    EXPECT_EQ(outcome.status(), 200);
  }
  auto received = origin.received();
  // One request for /fresh and two for /tagged, the last of which carries the tag.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].header("If-None-Match"), "\"v1\"");
}

// A permanent redirect the cache holds is a redirect, not the answer: the
// delegate is asked with the cached response and the target is loaded
// (refused, the cached redirect stands). A stale one is revalidated first.
TEST_F(SessionTest, CachedPermanentRedirectLeadsToItsTarget) {
  trustTestCA();
  origin.respond("GET", "/new", 200, "landed");
  // The body differs from the target's, so a load that wrongly took the answer of /old would show
  // it. Only a request with the tag gets the 304.
  origin.route("GET", "/old", [](const LoopbackRequest& request) {
    if (request.header("If-None-Match") == "\"v1\"") return LoopbackResponse{.status = 304};
    return LoopbackResponse{.body = "the server's own"};
  });
  struct Case {
    const char* name;
    std::int64_t status;
    pf::HTTPHeaderFields fields;
    bool refuse;
    std::int64_t answerStatus;
    const char* answerBody;
    std::vector<std::string> served;  // paths the origin saw
  };
  // The field sets cover a relative and an absolute target, an entry that has to be checked first,
  // and a redirect that names no target.
  const pf::HTTPHeaderFields fresh{{"Location", "/new"}, {"Cache-Control", "max-age=600"}};
  const pf::HTTPHeaderFields absolute{{"Location", origin.url("/new")}, {"Cache-Control", "max-age=600"}};
  const pf::HTTPHeaderFields stale{{"Location", "/new"}, {"Cache-Control", "no-cache"}, {"ETag", "\"v1\""}};
  const pf::HTTPHeaderFields nowhere{{"Cache-Control", "max-age=600"}};
  const Case cases[] = {
      {"fresh 301", 301, fresh, false, 200, "landed", {"/new"}},
      {"fresh 308, absolute", 308, absolute, false, 200, "landed", {"/new"}},
      {"stale 301 revalidated", 301, stale, false, 200, "landed", {"/old", "/new"}},
      {"fresh 301 refused", 301, fresh, true, 301, "", {}},
      {"fresh 301 without Location", 301, nowhere, false, 301, "", {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pf::URLSessionConfiguration::makeEphemeral();
    // The redirect is put into the cache by hand, so the server never has to send one; its own
    // route for /old answers differently.
    auto moved = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url("/old")), c.status, "HTTP/1.1", c.fields);
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        config->urlCache, pf::CachedURLResponse::make(moved, pf::make<pf::Data>()), requestFor(origin.url("/old")));
    auto d = delegate();
    // Stays 0 if the delegate is not asked, which is what the row without a Location expects.
    std::int64_t redirectStatus = 0;
    d->onRedirect = [&](const pf::Id& response, const pf::Id& request, pf::RequestCompletion handler) {
      redirectStatus = pf::msg::NSHTTPURLResponse::statusCode(response);
      handler(c.refuse ? nullptr : request);
    };
    // The server lives through all the rows, so its earlier requests are counted here and skipped
    // when the paths are compared.
    const std::size_t before = origin.requestCount();
    TaskOutcome outcome = run(pf::URLSession::make(config, d, nullptr), requestFor(origin.url("/old")), *d);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    // With the redirect refused or without a target, the cached 301 itself is the answer, and its
    // body is the empty one stored above.
    EXPECT_EQ(outcome.status(), c.answerStatus);
    EXPECT_EQ(outcome.body, c.answerBody);
    EXPECT_EQ(redirectStatus, c.fields.contains("Location") ? c.status : 0);
    std::vector<std::string> served;
    auto received = origin.received();
    // Collects just this row's requests. An empty list means that the cache did all the work;
    // "/old" before "/new" means that the entry was checked first.
    for (std::size_t i = before; i < received.size(); ++i) served.push_back(received[i].path);
    EXPECT_EQ(served, c.served);
  }
}

// A cached entry answers (or is revalidated for) only a GET or a HEAD; a
// POST or a PUT reaches its server with its body, whatever the cache holds
// for the URL, a permanent redirect included.
TEST_F(SessionTest, ACachedEntryAnswersOnlyAGetOrAHead) {
  trustTestCA();
  for (const char* method : {"GET", "HEAD", "POST", "PUT"}) {
    origin.echo(method, "/old");
    origin.echo(method, "/new");
  }
  struct Case {
    const char* method;
    std::int64_t cachedStatus;
    std::vector<std::string> served;  // method and path the origin saw
  };
  const Case cases[] = {
      {"GET", 200, {}},
      {"GET", 301, {"GET /new"}},
      {"HEAD", 308, {"HEAD /new"}},
      {"POST", 200, {"POST /old"}},
      {"POST", 301, {"POST /old"}},
      {"POST", 308, {"POST /old"}},
      {"PUT", 200, {"PUT /old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " over a cached " + std::to_string(c.cachedStatus));
    auto config = pf::URLSessionConfiguration::makeEphemeral();
    // All the entries are fresh and carry a Location, also the one with status 200, where it must
    // not cause a redirect. What differs between the rows is thus the method and the status.
    auto cached = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url("/old")), c.cachedStatus, "HTTP/1.1",
                                            {{"Location", "/new"}, {"Cache-Control", "max-age=600"}});
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        config->urlCache, pf::CachedURLResponse::make(cached, pf::make<pf::Data>(pf::Bytes::fromString("kept"))),
        requestFor(origin.url("/old")));
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/old")));
    pf::msg::NSMutableURLRequest::setHTTPMethod(request, c.method);
    // POST and PUT carry a body, so the test can show that it reaches the server unchanged.
    const bool withBody = std::string(c.method) == "POST" || std::string(c.method) == "PUT";
    if (withBody) pf::msg::NSMutableURLRequest::setHTTPBody(request, pf::make<pf::Data>(pf::Bytes::fromString("sent")));
    auto d = delegate();
    const std::size_t before = origin.requestCount();
    TaskOutcome outcome = run(pf::URLSession::make(config, d, nullptr), request, *d);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    // Only a GET over the cached 200 expects no request at all, and its body must then be the kept
    // one.
    if (c.served.empty()) {
      EXPECT_EQ(outcome.body, "kept");
    }
    std::vector<std::string> served;
    auto received = origin.received();
    for (std::size_t i = before; i < received.size(); ++i) {
      served.push_back(received[i].method + " " + received[i].path);
      if (withBody) {
        EXPECT_EQ(received[i].body, "sent");
      }
    }
    // The method is compared with the path, so a HEAD that follows the cached 308 must still be a
    // HEAD at the target.
    EXPECT_EQ(served, c.served);
  }
}

// A load that may not reach the network (the request's policy, or the
// configuration's when the request keeps the default) is answered by a kept
// entry and fails with -1008 when there is none for its method; a load that
// may reach it goes there.
TEST_F(SessionTest, ALoadThatMayNotLoadFailsWithoutAKeptAnswer) {
  trustTestCA();
  origin.respond("GET", "/kept", 200, "the server's own");
  origin.echo("POST", "/kept");
  origin.respond("GET", "/none", 200, "the server's own");
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    // The row gives both policies: the request's, and the configuration's, which counts only while
    // the request keeps the default. The last row sets them against each other, and the request's
    // wins.
    std::uint64_t requestPolicy;
    std::uint64_t configurationPolicy;
    const char* body;  // null: fails with -1008
    std::size_t served;
  };
  constexpr std::uint64_t kDefault = pf::NSURLRequestUseProtocolCachePolicy;
  constexpr std::uint64_t kDontLoad = pf::NSURLRequestReturnCacheDataDontLoad;
  constexpr std::uint64_t kElseLoad = pf::NSURLRequestReturnCacheDataElseLoad;
  const Case cases[] = {
      {"request, kept", "GET", "/kept", kDontLoad, kDefault, "kept", 0},
      {"request, nothing kept", "GET", "/none", kDontLoad, kDefault, nullptr, 0},
      {"request, a HEAD, nothing kept", "HEAD", "/none", kDontLoad, kDefault, nullptr, 0},
      {"request, a POST over a kept GET", "POST", "/kept", kDontLoad, kDefault, nullptr, 0},
      {"configuration, kept", "GET", "/kept", kDefault, kDontLoad, "kept", 0},
      {"configuration, nothing kept", "GET", "/none", kDefault, kDontLoad, nullptr, 0},
      {"request else load, nothing kept", "GET", "/none", kElseLoad, kDontLoad, "the server's own", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pf::URLSessionConfiguration::makeEphemeral();
    config->requestCachePolicy = c.configurationPolicy;
    // The entry is stale from the start (max-age=0), so the rows that get it show that these
    // policies use a kept answer whatever its age.
    auto stale = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url("/kept")), 200, "HTTP/1.1",
                                           {{"Cache-Control", "max-age=0"}});
    // One entry is stored, for a GET of /kept. /none therefore has nothing to offer, and neither
    // has a POST to /kept.
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        config->urlCache, pf::CachedURLResponse::make(stale, pf::make<pf::Data>(pf::Bytes::fromString("kept"))),
        requestFor(origin.url("/kept")));
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url(c.path)));
    pf::msg::NSMutableURLRequest::setHTTPMethod(request, c.method);
    pf::msg::NSMutableURLRequest::setCachePolicy(request, c.requestPolicy);
    auto d = delegate();
    const std::size_t before = origin.requestCount();
    TaskOutcome outcome = run(pf::URLSession::make(config, d, nullptr), request, *d);
    if (c.body) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, c.body);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), pf::kNSURLErrorDomain);
      // The missing answer is reported as an unavailable resource, and the count below shows that
      // the server was not tried first.
      EXPECT_EQ(outcome.error->code(), pf::NSURLErrorResourceUnavailable);
    }
    EXPECT_EQ(origin.requestCount() - before, c.served);
  }
}

// A task follows 16 redirects at most, as the OS does: the next one ends it
// with -1007, whether the loop runs through the server or through entries
// kept in the cache (which would otherwise never end).
TEST_F(SessionTest, ARedirectChainEndsAfterSixteen) {
  trustTestCA();
  // Builds a chain from /chain0 to /chain17 with 17 redirects. Starting at /chain1 leaves 16 of
  // them and just reaches the end; starting at /chain0 is one too many.
  for (int i = 0; i < 17; ++i) {
    origin.respond("GET", "/chain" + std::to_string(i),
                   LoopbackResponse{.status = 302, .headers = {{"Location", "/chain" + std::to_string(i + 1)}}});
  }
  origin.respond("GET", "/chain17", 200, "landed");
  origin.respond("GET", "/live-a", LoopbackResponse{.status = 301, .headers = {{"Location", "/live-b"}}});
  origin.respond("GET", "/live-b", LoopbackResponse{.status = 307, .headers = {{"Location", "/live-a"}}});
  struct Case {
    const char* name;
    const char* start;
    bool cachedLoop;
    std::size_t asked;   // redirects the delegate was asked about
    std::size_t served;  // requests the origin saw
    bool ends;           // else fails with -1007
  };
  // A failing chain on the server still makes 17 requests: the first one and the 16 redirects
  // followed. The answer to the last is the redirect that is not followed, and the delegate is not
  // asked about it.
  const Case cases[] = {
      {"16 redirects", "/chain1", false, 16, 17, true},
      {"17 redirects", "/chain0", false, 16, 17, false},
      {"a loop on the server", "/live-a", false, 16, 17, false},
      {"a loop in the cache", "/kept-a", true, 16, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = pf::URLSessionConfiguration::makeEphemeral();
    if (c.cachedLoop) {
      // Two fresh entries that point at each other, so the loop turns without a single request and
      // only the limit can end it.
      for (const auto& [from, to, status] : {std::tuple{"/kept-a", "/kept-b", 301}, {"/kept-b", "/kept-a", 308}}) {
        auto moved = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url(from)), status, "HTTP/1.1",
                                               {{"Location", to}, {"Cache-Control", "max-age=600"}});
        pf::msg::NSURLCache::storeCachedResponseForRequest(
            config->urlCache, pf::CachedURLResponse::make(moved, pf::make<pf::Data>()), requestFor(origin.url(from)));
      }
    }
    auto d = delegate();
    // Counted in the delegate's callback and read by the test's thread, hence atomic.
    std::atomic<std::size_t> asked{0};
    d->onRedirect = [&](const pf::Id&, const pf::Id& request, pf::RequestCompletion handler) {
      ++asked;
      handler(request);
    };
    const std::size_t before = origin.requestCount();
    TaskOutcome outcome = run(pf::URLSession::make(config, d, nullptr), requestFor(origin.url(c.start)), *d);
    EXPECT_EQ(asked.load(), c.asked);
    EXPECT_EQ(origin.requestCount() - before, c.served);
    if (c.ends) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, "landed");
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->domain(), pf::kNSURLErrorDomain);
      EXPECT_EQ(outcome.error->code(), pf::NSURLErrorHTTPTooManyRedirects);
    }
  }
}

TEST_F(SessionTest, InvalidatedSessionLetsItsDelegateGoAndRefusesTasks) {
  trustTestCA();
  auto d = delegate();
  // Watches the delegate without keeping it alive, so the end of the test can see when the last
  // owner lets go.
  std::weak_ptr<SessionDelegate> weak = d;
  pf::Id session = sessionWith(d);
  pf::Id task = ses::dataTaskWithRequest(session, requestFor(origin.url("/hello")));
  tk::resume(task);
  ses::invalidateAndCancel(session);
  // After the invalidation the session hands out no task: the result is null rather than a task
  // that fails later.
  EXPECT_FALSE(ses::dataTaskWithRequest(session, requestFor(origin.url("/hello"))));
  TaskOutcome outcome = waitFor(*d);
  ASSERT_TRUE(outcome.error);
  // The task that was already running does not vanish silently; its delegate still hears that it
  // was cancelled.
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorCancelled);
  // The delegate hears of the invalidation, and then the session lets it go.
  ASSERT_TRUE(pf::runMainLoopUntil(
      [&] {
        std::lock_guard<std::mutex> lock(d->mutex);
        return d->invalidated;
      },
      1, 20));
  // The test's own reference has to go first, or the weak pointer could never expire.
  d.reset();
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return weak.expired(); }, 1, 20));
}

TEST_F(SessionTest, UploadsFromDataAndBodilessPosts) {
  trustTestCA();
  origin.echo("PUT", "/echo");
  origin.echo("POST", "/echo");
  pf::Id session = pf::URLSession::shared();
  auto put = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/echo")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(put, "PUT");
  auto done = std::make_shared<std::promise<TaskOutcome>>();
  tk::resume(ses::uploadTaskWithRequestFromDataCompletion(
      session, put, pf::make<pf::Data>(pf::Bytes{'a', 'b', 'c'}),
      [done](const pf::Id& data, const pf::Id& response, const std::optional<pf::Error>& error) {
        TaskOutcome outcome{.body = {}, .response = response, .error = error};
        // Without data the body stays empty, so a failed upload can still be reported through the
        // same structure.
        if (auto* bytes = pf::objectAs<pf::Data>(data.get())) outcome.body = std::string(bytes->bytes().asStringView());
        done->set_value(outcome);
      }));
  TaskOutcome uploaded = done->get_future().get();
  ASSERT_FALSE(uploaded.error);
  // The echo names the method and the path it received, which shows that the upload task kept PUT.
  EXPECT_NE(uploaded.body.find("PUT /echo"), std::string::npos);
  auto post = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/echo")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(post, "POST");
  ASSERT_FALSE(fetch(session, post).error);
  auto received = origin.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body, "abc");
  EXPECT_EQ(received[1].method, "POST");
  // A POST without a body must say so with an explicit length of zero instead of leaving the field
  // out.
  EXPECT_EQ(received[1].header("Content-Length"), "0");
}

TEST_F(SessionTest, DownloadLandsInATemporaryFileRemovedAfterTheHandler) {
  trustTestCA();
  origin.respond("GET", "/file", 200, "file body");
  auto done = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
  tk::resume(ses::downloadTaskWithRequestCompletion(
      pf::URLSession::shared(), requestFor(origin.url("/file")),
      [done](const std::optional<pf::URL>& location, const pf::Id&, const std::optional<pf::Error>& error) {
        // A failed download answers with two empty strings. The promise is then still fulfilled,
        // so the test fails at its checks instead of waiting forever.
        if (error || !location) return done->set_value({"", ""});
        // The file has to be read inside the handler, since it is removed once the handler has
        // returned.
        auto bytes = pf::Env::current().readFile(location->path());
        done->set_value({location->path(), bytes.ok() ? std::string(bytes->view().asStringView()) : ""});
      }));
  auto [path, content] = done->get_future().get();
  EXPECT_EQ(content, "file body");
  ASSERT_FALSE(path.empty());
  // A match at position 0 means that the file lies below the app's temporary directory.
  EXPECT_EQ(path.rfind(pf::temporaryDirectory().string(), 0), 0u);
  // The removal comes after the handler, possibly later than this line, so the test waits for it
  // instead of looking once.
  EXPECT_TRUE(pf::runMainLoopUntil([&] { return !pf::Env::current().stat(path).ok(); }, 1, 20));
}

TEST_F(SessionTest, NamesResolveOnlyThroughTheDeviceScript) {
  trustTestCA();
  // The certificate is made for the name, as the connection goes to a loopback address but is
  // checked against the host in the URL.
  LoopbackOrigin named({.identity = CertificateFactory::server(pki.ca, "origin.lanternway.test")});
  named.respond("GET", "/hello", 200, "by name");
  ASSERT_TRUE(
      pf::scriptHostLookup(app.device(), "origin.lanternway.test", {.addresses = {"127.0.0.1"}, .error = {}}).ok());
  ASSERT_TRUE(pf::scriptHostLookup(app.device(), "down.lanternway.test",
                                   {.addresses = {}, .error = {pf::kCFStreamErrorDomainNetDB, pf::kHostErrorFail}})
                  .ok());
  std::string port = std::to_string(named.port());
  pf::Id session = pf::URLSession::shared();
  TaskOutcome byName = fetch(session, requestFor("https://origin.lanternway.test:" + port + "/hello"));
  ASSERT_FALSE(byName.error) << byName.error->description();
  EXPECT_EQ(byName.body, "by name");
  // One name is scripted to fail and the other is not in the script at all. Both must end in the
  // same error, which shows that an unknown name is not looked up elsewhere.
  for (const char* host : {"down.lanternway.test", "unscripted.lanternway.test"}) {
    TaskOutcome failed = fetch(session, requestFor(std::string("https://") + host + ":" + port + "/hello"));
    ASSERT_TRUE(failed.error) << host;
    EXPECT_EQ(failed.error->code(), pf::NSURLErrorCannotFindHost) << host;
  }
  // Just the load by the scripted name reached the server, although all three used its port.
  EXPECT_EQ(named.requestCount(), 1u);
}

// Addresses the script gives a name last only while it gives them: with
// the script cleared, the same name goes where it is written again, also on
// a transfer thread that loaded it by the script before.
TEST_F(SessionTest, ScriptedAddressesEndWithTheScript) {
  trustTestCA();
  const std::string url = "https://127.0.0.1:" + std::to_string(origin.port()) + "/hello";
  pf::Id session = pf::URLSession::shared();
  // Repeats the change back and forth, so that later rounds meet threads and connections which
  // have already worked with the other setting.
  for (int round = 0; round < 3; ++round) {
    // Loopback too, but nothing listens there on the origin's port.
    ASSERT_TRUE(pf::scriptHostLookup(app.device(), "127.0.0.1", {.addresses = {"127.0.0.2"}, .error = {}}).ok());
    // The script replaces even an address written as digits. The load then goes to the other
    // loopback address, where the connection is refused.
    TaskOutcome scripted = fetch(session, requestFor(url));
    ASSERT_TRUE(scripted.error) << round;
    EXPECT_EQ(scripted.error->code(), pf::NSURLErrorCannotConnectToHost) << round;
    ASSERT_TRUE(pf::clearHostLookupScript(app.device()).ok());
    // The same URL in the same session must now reach the server, so nothing of the scripted
    // address may be left over.
    TaskOutcome asWritten = fetch(session, requestFor(url));
    ASSERT_FALSE(asWritten.error) << round << ": " << asWritten.error->description();
    EXPECT_EQ(asWritten.body, "hi");
  }
}

// A redirect to another origin carries none of the first origin's
// credentials; one within the origin keeps them.
TEST_F(SessionTest, RedirectToAnotherOriginDropsCredentialsAndCookies) {
  trustTestCA();
  // Another host name and another port make this a different origin, although both servers run on
  // the same machine.
  LoopbackOrigin other({.identity = CertificateFactory::server(pki.ca, "other.lanternway.test")});
  ASSERT_TRUE(
      pf::scriptHostLookup(app.device(), "other.lanternway.test", {.addresses = {"127.0.0.1"}, .error = {}}).ok());
  other.echo("GET", "/landing");
  origin.echo("GET", "/landing");
  const std::string away = "https://other.lanternway.test:" + std::to_string(other.port()) + "/landing";
  origin.redirect("/away", 302, away);
  origin.redirect("/stay", 307, "/landing");
  pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeEphemeral(), nullptr, nullptr);
  // Makes a new request for each case, with three fields that carry credentials and one ordinary
  // field for comparison.
  auto withCredentials = [&](const std::string& path) {
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url(path)));
    namespace mr = pf::msg::NSMutableURLRequest;
    mr::setValueForHTTPHeaderField(request, std::string("Bearer app-token"), "Authorization");
    mr::setValueForHTTPHeaderField(request, std::string("Basic cHJveHk6c2VjcmV0"), "Proxy-Authorization");
    mr::setValueForHTTPHeaderField(request, std::string("sid=first-origin"), "Cookie");
    mr::setValueForHTTPHeaderField(request, std::string("kept"), "X-App-Note");
    return request;
  };
  struct Case {
    const char* path;
    // The server where the redirect ends, which is where the arriving fields are read.
    LoopbackServer* landing;
    bool credentialsKept;
  };
  for (const Case& c : {Case{"/away", &other, false}, Case{"/stay", &origin, true}}) {
    TaskOutcome outcome = fetch(session, withCredentials(c.path));
    ASSERT_FALSE(outcome.error) << c.path;
    ASSERT_EQ(outcome.status(), 200) << c.path;
    // The last request is the one that landed: in the case of /stay the same server has already
    // received the redirected request before it.
    LoopbackRequest landed = c.landing->received().back();
    EXPECT_EQ(landed.path, "/landing") << c.path;
    // The ordinary field must survive both redirects, so a load that simply dropped all fields
    // would fail here.
    EXPECT_EQ(landed.header("X-App-Note"), "kept") << c.path;
    for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie"})
      EXPECT_EQ(landed.header(field).has_value(), c.credentialsKept) << c.path << " " << field;
  }
}

// A body the delegate cannot keep pace with (the transfer waits for it) or
// that is too large for the cache still arrives whole and in order, to a
// completion handler or a delegate, with the session's cache or without, on
// the built-in protocol and through a protocol class with a private session.
TEST_F(SessionTest, BodiesArriveWholeWhateverTakesThemAndWhateverTheCache) {
  trustTestCA();
  auto patterned = [](std::size_t size) {
    std::string body(size, '\0');
    // The second term shifts the pattern every 4093 bytes; without it the text would repeat every
    // 26 bytes and a misplaced block could go unnoticed. Index 4093 gives 28651 + 1 = 28652, a
    // multiple of 26, hence 'a', where the first term alone would give 'z'.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return body;
  };
  // 10 KiB fits into the session's cache, while 12 MiB is more than it keeps for one answer.
  const std::string small = patterned(10 * 1024), large = patterned(12 << 20);
  // Sixteen loads of up to 12 MiB under the sanitizers may outlast the
  // fixture server's two minutes on a busy machine: this one lives longer.
  LoopbackOrigin files{{.identity = pki.leaf, .lifetime = std::chrono::minutes(10)}};
  files.respond("GET", "/small", 200, small);
  files.respond("GET", "/large", 200, large);
  pf::Class* relay = relayProtocolClass("LWTestRelayWholeBodies");
  for (bool throughRelay : {false, true}) {
    for (bool withCache : {true, false}) {
      for (bool withHandler : {true, false}) {
        for (const std::string* body : {&small, &large}) {
          // Compares addresses, not contents: the loop's pointer refers to one of the two strings
          // above.
          const std::string path = body == &small ? "/small" : "/large";
          SCOPED_TRACE(path + (throughRelay ? " relay" : " built-in") + (withCache ? " cache" : " no cache") +
                       (withHandler ? " handler" : " delegate"));
          auto config = pf::URLSessionConfiguration::makeEphemeral();
          if (!withCache) config->urlCache = nullptr;
          // Put in front of the default classes, so the relay is asked first and the built-in
          // class remains for what the relay leaves.
          if (throughRelay) config->protocolClasses.insert(config->protocolClasses.begin(), relay);
          auto d = delegate();
          // A slow delegate: the transfer runs far ahead of it.
          std::atomic<int> calls{0};
          d->onData = [&calls] {
            // Gives up the processor at every eighth call, which lets the transfer get ahead
            // without making the test slow.
            if (++calls % 8 == 0) std::this_thread::yield();
          };
          pf::Id session = pf::URLSession::make(config, d, nullptr);
          TaskOutcome outcome =
              withHandler ? fetch(session, requestFor(files.url(path))) : run(session, requestFor(files.url(path)), *d);
          ASSERT_FALSE(outcome.error) << outcome.error->description();
          EXPECT_EQ(outcome.body.size(), body->size());
          EXPECT_TRUE(outcome.body == *body);
          // Looked at only when the built-in class served this session directly and there is a
          // cache to ask.
          if (withCache && !throughRelay) {
            // The cache keeps the small body, whole, and not the large one.
            pf::Id cached =
                pf::msg::NSURLCache::cachedResponseForRequest(config->urlCache, requestFor(files.url(path)));
            if (body == &small) {
              ASSERT_TRUE(cached);
              auto* data = pf::objectAs<pf::Data>(pf::msg::NSCachedURLResponse::data(cached).get());
              ASSERT_TRUE(data);
              EXPECT_TRUE(std::string(data->bytes().asStringView()) == small);
            } else {
              EXPECT_FALSE(cached);
            }
          }
          // Ends the session before the next round. The hook refers to a counter that lives only
          // as long as this one.
          pf::msg::NSURLSession::invalidateAndCancel(session);
        }
      }
    }
  }
}

// The session's cache keeps within its capacity: each new response pushes
// out the least recently used, and one over a twentieth of the capacity is
// not kept at all.
TEST_F(SessionTest, SessionCacheKeepsWithinItsCapacity) {
  trustTestCA();
  // Forty parts of 40 KiB are 1600 KiB, more than the 1 MiB the cache gets below, so older ones
  // have to make room.
  for (int i = 0; i < 40; ++i)
    origin.respond(
        "GET", "/part" + std::to_string(i),
        LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}}, .body = std::string(40 * 1024, 'p')});
  // A twentieth of 1 MiB is 52428 bytes. The 61440 of this body are over it, while a part's 40960
  // are under it.
  origin.respond("GET", "/big",
                 LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}}, .body = std::string(60 * 1024, 'g')});
  auto config = pf::URLSessionConfiguration::makeEphemeral();
  config->urlCache = pf::msg::NSURLCache::initWithMemoryCapacity(pf::msg::NSObject::alloc(pf::URLCache::runtimeClass()),
                                                                 1 << 20, 0, std::nullopt);
  pf::Id session = pf::URLSession::make(config, nullptr, nullptr);
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(fetch(session, requestFor(origin.url("/part" + std::to_string(i)))).error);
    // The first part stays in use, so it stays cached.
    ASSERT_FALSE(fetch(session, requestFor(origin.url("/part0"))).error);
  }
  EXPECT_LE(pf::msg::NSURLCache::currentMemoryUsage(config->urlCache), 1u << 20);
  const std::size_t before = origin.requestCount();
  // One request for each part: the extra loads of /part0 were all answered from the cache, so it
  // was never pushed out.
  EXPECT_EQ(before, 40u);
  ASSERT_FALSE(fetch(session, requestFor(origin.url("/part39"))).error);  // recent: from the cache
  ASSERT_FALSE(fetch(session, requestFor(origin.url("/part1"))).error);   // evicted: from the server
  // Of these two loads only /part1 went to the server. It had not been used since its first load
  // and was pushed out by later parts.
  EXPECT_EQ(origin.requestCount(), before + 1);
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(fetch(session, requestFor(origin.url("/big"))).error);
  // One request for /part1 and two for /big: the second load of the large body found nothing kept.
  EXPECT_EQ(origin.requestCount(), before + 3);
}

// Tests that move the platform clock: timeouts follow it.
class SessionClockTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The virtual clock starts at the real time, so dates that depend on it, such as those of
    // certificates, still make sense.
    pf::Clock::useVirtual(static_cast<double>(std::time(nullptr)));
  }
  void TearDown() override {
    // Back to the real clock before the rest is taken down, as the setting is global and would
    // reach the next test.
    pf::Clock::useReal();
    SessionTest::TearDown();
  }
};

TEST_F(SessionClockTest, SlowDripIsBoundedByTheResourceTimeout) {
  trustTestCA();
  // One byte every 20 milliseconds would take 2000 seconds for the whole body. Data keeps coming
  // all the while, so a limit on silence would not end this load.
  origin.respond("GET", "/drip",
                 LoopbackResponse{.body = std::string(100000, 'd'),
                                  .dripInterval = std::chrono::milliseconds(20),
                                  .dripChunk = 1});
  auto config = pf::URLSessionConfiguration::makeDefault();
  config->timeoutIntervalForResource = 30;
  auto d = delegate();
  auto flowing = std::make_shared<std::promise<void>>();
  d->onData = [flowing] {
    try {
      // Runs for each piece of data, but a promise can be set just once; from the second call on
      // it throws, and the handler below swallows that.
      flowing->set_value();
    } catch (const std::future_error&) {
    }
  };
  pf::Id session = pf::URLSession::make(config, d, nullptr);
  tk::resume(ses::dataTaskWithRequest(session, requestFor(origin.url("/drip"))));
  // Once bytes flow, thirty seconds pass on the platform clock.
  ASSERT_EQ(flowing->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // One second more than the limit of thirty. The test itself does not wait for that time to pass.
  pf::Clock::advance(31);
  TaskOutcome outcome = waitFor(*d);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorTimedOut);
  // Some bytes had arrived, and the task must end by the timeout and not by completing.
  EXPECT_LT(outcome.body.size(), 100000u);
}

// A field a session adds to every request counts for Vary like one the
// request carries: sessions sharing a cache get only their own variant.
TEST_F(SessionTest, VaryCountsTheSessionsOwnFields) {
  trustTestCA();
  origin.respond(
      "GET", "/words",
      LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "Accept-Language"}}, .body = "words"});
  // One cache for all the sessions below, so that an answer kept by one can be offered to another.
  pf::Id cache = pf::URLCache::makeEmpty();
  auto sessionFor = [&](const char* language) {
    auto config = pf::URLSessionConfiguration::makeEphemeral();
    config->urlCache = cache;
    // The language is set on the configuration and not on the request, so the requests look the
    // same and only the session tells the variants apart.
    config->additionalHeaders["Accept-Language"] = language;
    return pf::URLSession::make(config, nullptr, nullptr);
  };
  struct Load {
    const char* language;
    std::size_t seenAfter;  // requests the server has seen after the load
  };
  // The first "en" goes to the server, the second is answered from the cache, and "fr" must go to
  // the server again instead of getting the "en" answer.
  const Load loads[] = {{"en", 1}, {"en", 1}, {"fr", 2}};
  for (const Load& load : loads) {
    SCOPED_TRACE(load.language);
    TaskOutcome outcome = fetch(sessionFor(load.language), requestFor(origin.url("/words")));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "words");
    EXPECT_EQ(origin.requestCount(), load.seenAfter);
  }
}

// An answer that varies on the credential the loading system sends after a
// challenge is not kept: the request the cache compares never holds it, so a
// kept one would answer the next user without a challenge.
TEST_F(SessionTest, AnAnswerVaryingOnTheChallengesCredentialIsNotKept) {
  trustTestCA();
  origin.route("GET", "/mine", [](const LoopbackRequest& request) {
    auto authorization = request.header("Authorization");
    // The first request carries no credential and gets the 401 that leads to the challenge; the
    // repeated one gets a page that names its sender and says it may be kept for 600 seconds.
    if (!authorization)
      return LoopbackResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"staff\""}}};
    return LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "Authorization"}},
                            .body = "the page of " + *authorization};
  });
  // Both users' sessions are made from this one configuration and so share its cache, which is
  // what could pass the first user's page to the second.
  auto config = pf::URLSessionConfiguration::makeEphemeral();
  for (const char* user : {"ann", "bob"}) {
    SCOPED_TRACE(user);
    auto d = delegate();
    d->onChallenge = [user](const pf::Id&, pf::ChallengeCompletion handler) {
      handler(pf::NSURLSessionAuthChallengeUseCredential,
              pf::msg::NSURLCredential::credentialWithUserPassword(pf::URLCredential::runtimeClass(), user, "secret",
                                                                   pf::NSURLCredentialPersistenceNone));
    };
    pf::Id session = pf::URLSession::make(config, d, nullptr);
    TaskOutcome outcome = run(session, requestFor(origin.url("/mine")), *d);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    // Counts just the Basic challenges, because the server's trust is asked about as well. One for
    // each user means that neither got the page without being asked.
    EXPECT_EQ(std::count(d->challengeMethods.begin(), d->challengeMethods.end(),
                         std::string(pf::kNSURLAuthenticationMethodHTTPBasic)),
              1);
    EXPECT_EQ(outcome.body.find("the page of Basic "), 0u);
  }
  // Two users with two requests each, the refused one and the one with the credential. A kept page
  // would have made the number smaller.
  EXPECT_EQ(origin.requestCount(), 4u);
}

// An unsafe method that succeeds ends the kept answer of its URL, a redirect
// (the POST-redirect-GET pattern) being a success too; the target's own
// answer is kept as usual.
TEST_F(SessionTest, AnUnsafeMethodThatSucceedsEndsWhatIsKeptForItsURL) {
  trustTestCA();
  const LoopbackResponse page{.headers = {{"Cache-Control", "max-age=600"}}, .body = "the page"};
  origin.respond("GET", "/item", page);
  origin.respond("GET", "/done", page);
  // The 303 turns the POST into a GET of /done, which is already in the cache when the POST is
  // sent.
  origin.respond("POST", "/item", LoopbackResponse{.status = 303, .headers = {{"Location", "/done"}}});
  pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeEphemeral(), nullptr, nullptr);
  auto post = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/item")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(post, "POST");
  pf::msg::NSMutableURLRequest::setHTTPBody(post, pf::make<pf::Data>(pf::Bytes::fromString("a=1")));
  struct Load {
    pf::Id request;
    std::size_t seenAfter;  // requests the server has seen after the load
  };
  // The order is the test. Loading /item twice costs one request, /done the second and the POST
  // the third. After it /item has to be fetched again, the fourth, while /done is still answered
  // from the cache.
  const Load loads[] = {
      {requestFor(origin.url("/item")), 1}, {requestFor(origin.url("/item")), 1},
      {requestFor(origin.url("/done")), 2}, {post, 3},  // the target answered from what is kept
      {requestFor(origin.url("/item")), 4}, {requestFor(origin.url("/done")), 4},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(pf::msg::NSURLRequest::URL(load.request)->absoluteString());
    TaskOutcome outcome = fetch(session, load.request);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "the page");
    EXPECT_EQ(origin.requestCount(), load.seenAfter);
  }
}

}  // namespace
