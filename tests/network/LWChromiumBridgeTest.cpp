// The bridge to the external HTTP stack, with and without the outside
// classes; the stack is a recording double registered by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "NetworkTestKit.h"
#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "keys/Tools/LWBase64.h"
#include "engine/core/Lanternway_impl.h"
#include "network/LWNetworkingImpl.h"
#include "network/bridge/LWChromiumURLProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLResponse.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/security/Identity.h"
#include "platform/runtime/Concat.h"
#include "policy/LWCertTools.h"
#include "policy/PBLWSchema.h"
#include "tests/support/CertificateFactory.h"

namespace {

using namespace nettest;
namespace cp = lw::msg::LWChromiumURLProtocol;
namespace qv = lw::msg::QVURLConnection;
namespace qd = lw::msg::QVURLConnectionDelegate;
namespace up = pf::msg::NSURLProtocol;

// What the outside stack was told, in order.
struct StackRecord {
  // Guards calls and redirectAnswers, since play() and the loading threads append to them while
  // the test body reads them.
  std::mutex mutex;
  std::condition_variable answered;  // a redirect answer was recorded
  std::vector<std::string> calls;
  std::vector<std::string> redirectAnswers;
  // What canHandleRequest returns. It is read without the mutex, so a test changes it only while
  // no thread is asking, and puts it back to true because the record outlives the test.
  bool canHandle = true;
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  // Hands over the calls so far and leaves the list empty, so an assertion covers just what
  // happened since the previous take(). Tests also call it for the emptying alone, to drop what
  // setup or an earlier test left behind.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }
};
// One record for the whole process, allocated once and not freed, so a block still running on a
// global queue at exit cannot touch a destroyed mutex.
StackRecord& record() {
  static auto* r = new StackRecord();
  return *r;
}

// Native storage for both configuration doubles. Each setter appends one labelled item, so the
// values and the order of the calls can be compared as plain text.
struct Recorded : pf::Object {
  std::vector<std::string> calls;
};

pf::Class* tollenConfigClass() {
  namespace tc = lw::msg::TollenConfig;
  using R = Recorded;
  // Built on the first call; the static keeps later calls from building a class of the same name
  // again. Certificates are recorded by length, so the six bytes of "PKCS12" show up as "cert:6".
  static pf::Class* cls =
      pf::ClassBuilder("TollenConfig")
          .native<Recorded>()
          .method(tc::setHostAndPort, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("host:" + v); })
          .method(tc::setClientCert,
                  [](R* s, pf::Sel, const pf::Bytes& v) { s->calls.push_back("cert:" + std::to_string(v.size())); })
          .method(tc::setClientCertPassword,
                  [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("password:" + v); })
          .method(tc::setServerCert,
                  [](R* s, pf::Sel, const pf::Bytes& v) { s->calls.push_back("server:" + std::to_string(v.size())); })
          .method(tc::setAcceptSelfSignedServerCert,
                  [](R* s, pf::Sel, bool v) { s->calls.push_back(std::string("selfSigned:") + (v ? "YES" : "NO")); })
          .method(tc::setMUserId, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("user:" + v); })
          .method(tc::setMAppBundleId, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("bundle:" + v); })
          .method(tc::setMDeviceId, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("device:" + v); })
          .method(tc::setConfigId, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("config:" + v); })
          .method(tc::AddExtraHeader, [](R* s, pf::Sel, const std::string& n,
                                         const std::string& v) { s->calls.push_back("extra:" + n + "=" + v); })
          .build();
  return cls;
}

pf::Class* tollenRuleClass() {
  namespace tr = lw::msg::TollenRule;
  using R = Recorded;
  // The two setters append in the order they are called, so the expected text also fixes that the
  // service is set before the pattern.
  static pf::Class* cls =
      pf::ClassBuilder("TollenRule")
          .native<Recorded>()
          .method(tr::setService, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("service:" + v); })
          .method(tr::setMatchPattern, [](R* s, pf::Sel, const std::string& v) { s->calls.push_back("pattern:" + v); })
          .build();
  return cls;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  // The space goes in only once text holds something, so {"a", "b"} gives "a b" with nothing
  // leading or trailing.
  for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

// A connection that answers from a script by the request's path, on a
// global queue, as an outside stack's own thread would.
struct Connection : pf::Object {
  // Both fields are set in initWithRequest before play() is queued, so the queued block can read
  // them without a lock.
  pf::Id request;
  pf::Id delegate;
  // Set by whichever thread sends cancel and read by play() on the queue, hence atomic.
  std::atomic<bool> cancelled{false};
};

// Runs one whole exchange on the calling thread: it picks a script by the path, sends the delegate
// its messages in order, and blocks in the certificate script until the challenge is answered. A
// path without a script of its own gets a 200 with "from the stack", which is how /page and /final
// are answered.
void play(const std::shared_ptr<Connection>& c) {
  auto url = *pf::msg::NSURLRequest::URL(c->request);
  const std::string path = url.path();
  auto respond = [&](int status, const std::string& body) {
    qd::didReceiveResponse(c->delegate, c, pf::HTTPURLResponse::make(url, status, "HTTP/1.1", {}));
    // The only place where a cancel is noticed: a delegate that cancels while handling the
    // response gets neither data nor a finish, while a later cancel changes nothing.
    if (c->cancelled) return;
    qd::didReceiveData(c->delegate, c, pf::make<pf::Data>(pf::Bytes::fromString(body)));
    qd::didFinishLoading(c->delegate, c);
  };
  if (path == "/cert" || path == "/cert-again") {
    // A client-certificate challenge (after a failure for "/cert-again"); the
    // connection waits for its sender's answer.
    auto answered = std::make_shared<std::promise<pf::Id>>();
    // The promise is shared with the sender's block because the sender may be kept longer than
    // this function runs, for instance when the answer comes after the time limit below. A promise
    // takes one value and throws on a second, so the block relies on being called once.
    pf::Id sender = pf::URLChallengeBlockSender::make([answered](std::int64_t disposition, const pf::Id& credential) {
      // Each disposition other than using a credential becomes a null one, so cancelling,
      // rejecting and default handling all end in the same error below.
      answered->set_value(disposition == pf::NSURLSessionAuthChallengeUseCredential ? credential : nullptr);
    });
    pf::Id space = pf::URLProtectionSpace::make(url.host().value_or(""), 443, "https", std::nullopt,
                                                pf::kNSURLAuthenticationMethodClientCertificate);
    // The count of earlier failures is 0 for "/cert" and 1 for "/cert-again". Nothing else in the
    // two challenges differs, so any difference in how the bridge treats them comes from that
    // count.
    qd::willSendRequestForAuthenticationChallenge(
        c->delegate, c,
        pf::URLAuthenticationChallenge::make(space, nullptr, path == "/cert" ? 0 : 1, nullptr, std::nullopt, sender));
    // Taking the future after the challenge was sent loses nothing: a promise that was already set
    // inside the call keeps its value for it.
    auto answer = answered->get_future();
    pf::Id credential;
    // The limit turns a challenge nobody answers into a failed load instead of a hang; credential
    // then stays null and the error branch runs.
    if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready) credential = answer.get();
    auto* given = pf::objectAs<pf::URLCredential>(credential.get());
    pf::SecCertificateRef certificate;
    // The subject is read out of the identity, so the body tells which identity was chosen and not
    // merely that there was one. A null credential short-circuits before its identity is touched.
    if (given && pf::SecIdentityCopyCertificate(pf::objectAs<pf::SecIdentity>(given->identity), &certificate) ==
                     pf::errSecSuccess) {
      respond(200, "identity " + pf::SecCertificateCopySubjectSummary(certificate));
    } else {
      qd::didFailWithError(c->delegate, c, pf::urlError(pf::NSURLErrorUserCancelledAuthentication, url, "no identity"));
    }
  } else if (path == "/stream") {
    // Whether a stream came back is put into the body, because the test sees only the outcome of
    // the load.
    pf::Id stream = qd::needNewBodyStream(c->delegate, c, c->request);
    respond(200, stream ? "a new stream" : "no new stream");
  } else if (path == "/redirect") {
    // The target is absolute and on a host other than the loopback origin, so the second half of
    // the load can be answered only by the stack.
    auto target = pf::MutableURLRequest::with(*pf::URL::parse("https://stack.example/final"));
    // A null answer refuses the redirect. The double sends nothing more whatever the answer is, so
    // the load ends only if the bridge itself tells the loading system about the redirect.
    pf::Id answer = qd::willSendRequest(c->delegate, c, target,
                                        pf::HTTPURLResponse::make(url, 302, "HTTP/1.1", {{"Location", "/final"}}));
    std::lock_guard<std::mutex> lock(record().mutex);
    record().redirectAnswers.push_back(answer ? "request" : "nil");
    // Notified after the answer is in the list and with the mutex still held, so a woken waiter
    // finds its predicate true.
    record().answered.notify_all();
  } else if (path == "/busy") {
    respond(503, "busy");
  } else {
    respond(200, "from the stack");
  }
}

pf::Class* connectionClass() {
  using C = Connection;
  // Handlers taking a pf::Class* are class methods and stand for settings of the whole stack;
  // those taking a C* act on one connection.
  static pf::Class* cls =
      pf::ClassBuilder("QVURLConnection")
          .native<Connection>()
          .method(qv::setLogLevel,
                  [](pf::Class*, pf::Sel, std::int64_t l) { record().add("logLevel:" + std::to_string(l)); })
          .method(qv::clearCookies, [](pf::Class*, pf::Sel) { record().add("clearCookies"); })
          .method(qv::enableCache,
                  [](pf::Class*, pf::Sel, bool on) { record().add(std::string("cache:") + (on ? "YES" : "NO")); })
          .method(qv::RemoveAllTollens, [](pf::Class*, pf::Sel) { record().add("RemoveAllTollens"); })
          .method(qv::CreateOrUpdateTollen,
                  [](pf::Class*, pf::Sel, const pf::Id& config, const std::vector<pf::Id>& rules) {
                    // The whole call becomes one string with the rules nested inside their
                    // gateway, so a single comparison also checks which rule went to which
                    // gateway. Each rule gets its own parentheses, and a gateway without rules
                    // ends in "rules[]".
                    std::string text = "gateway[" + joined(pf::objectAs<Recorded>(config.get())->calls) + "] rules[";
                    for (const auto& rule : rules)
                      text += pf::concat({"(", joined(pf::objectAs<Recorded>(rule.get())->calls), ")"});
                    record().add(text + "]");
                  })
          .method(qv::canHandleRequest,
                  [](pf::Class*, pf::Sel, const pf::Id&) {
                    // The question itself is recorded, which lets tests prove when the stack was
                    // asked, or that it was not asked at all.
                    record().add("canHandleRequest");
                    return record().canHandle;
                  })
          .method(qv::initWithRequest,
                  [](C* self, pf::Sel, const pf::Id& request, const pf::Id& delegate, bool start) -> pf::Id {
                    self->request = request;
                    self->delegate = delegate;
                    // Only the path is kept, so the expected strings need no host or port of the
                    // origin.
                    record().add("connection:" + pf::msg::NSURLRequest::URL(request)->path());
                    record().add("cachePolicy:" + std::to_string(pf::msg::NSURLRequest::cachePolicy(request)));
                    // The queued block holds its own reference, so the connection lives until
                    // play() ends even if the caller drops it earlier.
                    auto me = pf::objectAs<Connection>(pf::retain(self));
                    // Delegate messages come from another thread and may begin before
                    // initWithRequest has returned. With start false nothing is ever played.
                    if (start) pf::Queue::global()->async([me] { play(me); });
                    return me;
                  })
          .method(qv::cancel, [](C* self, pf::Sel) { self->cancelled = true; })
          .build();
  return cls;
}

// Makes the stack present for the rest of the process, as nothing here removes a class again.
// Repeated calls are harmless because each builder runs once, so each test that needs the stack
// calls this itself and does not lean on the order of tests.
void defineStack() {
  connectionClass();
  tollenConfigClass();
  tollenRuleClass();
}

class ChromiumBridge : public NetworkTest {
 protected:
  // The switch belongs to the class and would stay on for the next test. Turning it off in the
  // destructor also covers a body that an ASSERT ended early.
  ~ChromiumBridge() override { cp::setEnable(LWChromiumURLProtocol::runtimeClass(), false); }
  pf::Class* bridge() { return LWChromiumURLProtocol::runtimeClass(); }
};

// Must run before another test of this process defines the stack's classes.
TEST_F(ChromiumBridge, WithoutTheOutsideClassesNothingIsTakenAndSettingsDoNothing) {
  // With shuffled or repeated tests the classes may already be there. They cannot be removed, so
  // the precondition is gone and the test skips instead of failing.
  if (pf::lookUpClass("QVURLConnection")) GTEST_SKIP() << "the outside classes exist in this process";
  makeReady();
  cp::setEnable(bridge(), true);
  // The engine is ready and the bridge switched on, so a refusal here points to the absent classes
  // and not to the switch.
  EXPECT_FALSE(up::canInitWithRequest(bridge(), requestFor("/x")));
  // These calls have no result to check: the test passes if they return without the classes, an
  // empty policy included.
  cp::setupPolicy(bridge(), pf::Bytes());
  cp::setLogLevel(bridge(), 3);
  cp::clearCookies(bridge());
  cp::enableCache(bridge(), true);
  lwtest::TaskOutcome outcome = load(requestFor("/x"));
  EXPECT_EQ(outcome.status(), 404);  // the origin answered: the bridge took nothing
}

TEST(ChromiumMatchPattern, PortGoesAfterTheHostPart) {
  struct Case {
    const char* pattern;
    bool hasPort;
    int port;
    const char* expected;
  };
  // The port goes in before the first slash, so "*.example.com/api/v1" becomes
  // "*.example.com:8443/api/v1". A pattern that starts with a slash has no host part and stays as
  // it is. The port counts only if it is both present and above zero, so 0 and -5 leave the
  // pattern alone.
  const Case cases[] = {
      {"*.example.com", true, 8443, "*.example.com:8443"},
      {"*.example.com/api/v1", true, 8443, "*.example.com:8443/api/v1"},
      {"/api", true, 8443, "/api"},
      {"host.example", false, 8443, "host.example"},
      {"host.example", true, 0, "host.example"},
      {"host.example", true, -5, "host.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(lwTollenMatchPattern(c.pattern, c.hasPort, c.port), c.expected) << c.pattern;
}

TEST_F(ChromiumBridge, SetupPolicyHandsEveryGatewayWithItsRulesToTheStack) {
  defineStack();
  record().take();
  auto builder = PBLWTunnelingPolicy::builder();
  auto& policy = *builder.operator->();
  // Certificate and password belong to the policy, not to a gateway, so both gateways are expected
  // to receive the same values. The bytes need not be a real bundle, as the double records only
  // their length.
  policy.set_client_cert("PKCS12");
  policy.set_client_cert_password("pw");
  auto addGateway = [&](std::int64_t id, const std::string& host, int port) {
    auto* g = policy.add_tollens();
    g->set_id(id);
    g->set_external_hostname(host);
    g->set_external_port(port);
    g->set_tollen_cert("CERT");
  };
  addGateway(7, "gw.example", 443);
  addGateway(9, "gw2.example", 8443);
  auto addRule = [&](const std::string& pattern, int port, const std::string& service, std::int64_t gateway) {
    auto* r = policy.add_rules();
    r->set_domain_regex_pattern(pattern);
    r->set_port(port);
    r->set_service(service);
    r->set_tollen_id(gateway);
  };
  // Both rules name gateway 7, so gateway 9 must arrive with no rules. The port 8443 lands inside
  // the first pattern, giving "*.corp.example:8443/api"; the port 0 leaves the second pattern
  // untouched.
  addRule("*.corp.example/api", 8443, "web", 7);
  addRule("mail.corp.example", 0, "mail", 7);
  auto addLine = [&](const std::string& name, const std::string& value) {
    auto* l = policy.add_header_lines();
    l->set_header_key(name);
    l->set_header_value(value);
  };
  addLine("X-Quorvane-App-UserName", "alice");
  addLine("X-Custom", "one");
  addLine("X-Quorvane-App-BundleId", "com.example.host");
  addLine("X-Quorvane-App-DeviceUuid", "D-1");
  addLine("X-Quorvane-App-ConfigUuid", "C-1");
  // Names are matched with their case: this spelling is not taken for the user name and travels as
  // an extra header, like X-Custom.
  addLine("x-quorvane-app-username", "not an identity name");
  auto built = builder.build();
  ASSERT_TRUE(built.ok());
  const std::string serialized = built.value().data();

  cp::setupPolicy(bridge(), pf::Bytes::fromString(serialized));
  // The items follow the order of the policy's header lines, so the extra X-Custom stands between
  // user and bundle. The lengths 6 and 4 are those of "PKCS12" and "CERT".
  const std::string identity =
      "cert:6 password:pw server:4 selfSigned:YES user:alice extra:X-Custom=one bundle:com.example.host device:D-1 "
      "config:C-1 extra:x-quorvane-app-username=not an identity name";
  // The removal has to come first: done later it would also wipe the gateways just created. After
  // it comes one call for each gateway, in the policy's order.
  const std::vector<std::string> expected{
      "RemoveAllTollens",
      "gateway[host:gw.example:443 " + identity +
          "] rules[(service:web pattern:*.corp.example:8443/api)(service:mail pattern:mail.corp.example)]",
      "gateway[host:gw2.example:8443 " + identity + "] rules[]"};
  EXPECT_EQ(record().take(), expected);

  // The settings calls reach the stack; the engine's networking goes the same way.
  LWNetworkingImpl networking;
  networking.setLogLevel(4);
  networking.clearCookies();
  networking.enableCache(false);
  networking.setChromiumEnabled(true);
  EXPECT_TRUE(networking.isChromiumEnabled());
  // Three calls for four settings: setChromiumEnabled is a switch of the bridge itself and leaves
  // no trace in the stack.
  EXPECT_EQ(record().take(), (std::vector<std::string>{"logLevel:4", "clearCookies", "cache:NO"}));
}

TEST_F(ChromiumBridge, LoadsGoThroughTheConnectionWithItsAnswersRelayed) {
  defineStack();
  makeReady();
  cp::setEnable(bridge(), false);
  record().take();
  EXPECT_EQ(load(requestFor("/x")).status(), 404);  // off: the stack is not even asked
  EXPECT_TRUE(record().take().empty());

  cp::setEnable(bridge(), true);
  lwtest::TaskOutcome ok = load(requestFor("/page"));
  ASSERT_FALSE(ok.error) << ok.error->description();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.body, "from the stack");

  lwtest::TaskOutcome busy = load(requestFor("/busy"));
  ASSERT_TRUE(busy.error);
  // The error is built from the answer: its domain is the host of the request and its code the
  // HTTP status.
  EXPECT_EQ(busy.error->domain(), "127.0.0.1");
  EXPECT_EQ(busy.error->code(), 503);

  // A redirect: the loading system restarts; the stack never follows it itself.
  record().take();
  {
    std::lock_guard<std::mutex> lock(record().mutex);
    // take() empties calls but not this list. Without the clear, a repeated run would find the
    // older answer and the comparison with a single "nil" would fail.
    record().redirectAnswers.clear();
  }
  lwtest::TaskOutcome moved = load(requestFor("/redirect"));
  ASSERT_FALSE(moved.error) << moved.error->description();
  EXPECT_EQ(moved.body, "from the stack");
  std::vector<std::string> connections;
  // Only the connection lines are kept, because questions and cache policies are mixed in with
  // them and how often the stack is asked is not the point here.
  for (const auto& call : record().take())
    if (call.rfind("connection:", 0) == 0) connections.push_back(call);
  EXPECT_EQ(connections, (std::vector<std::string>{"connection:/redirect", "connection:/final"}));
  // The stack records the bridge's answer once the call returns, which may be
  // after the restarted load has already finished.
  std::unique_lock<std::mutex> lock(record().mutex);
  // The predicate is tested before sleeping, so an answer recorded earlier is not missed. If the
  // time runs out, the next line fails on an empty list.
  record().answered.wait_for(lock, std::chrono::seconds(30), [] { return !record().redirectAnswers.empty(); });
  EXPECT_EQ(record().redirectAnswers, std::vector<std::string>{"nil"});
  // Only the load made with the bridge off reached the origin; the page, the busy answer and both
  // halves of the redirect stayed with the stack.
  EXPECT_EQ(origin.requestCount(), 1u);
}

// With local caching forbidden the stack is asked to ignore its local data
// and no answer goes into the app's cache; allowed, both stay the app's.
TEST_F(ChromiumBridge, CachingForbiddenReachesTheStackAndTheAppsCache) {
  defineStack();
  makeReady();
  cp::setEnable(bridge(), true);
  for (bool caching : {false, true}) {
    SCOPED_TRACE(caching ? "caching allowed" : "caching forbidden");
    setUseCaching(caching);
    // Emptied in each round, so an entry found below can only come from this round's load.
    pf::msg::NSURLCache::removeAllCachedResponses(pf::URLCache::shared());
    record().take();
    lwtest::TaskOutcome outcome = load(requestFor("/page"));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "from the stack");
    // The text initWithRequest records for the request the bridge passed on. It is searched for,
    // not compared by position, since other calls surround it.
    const std::string policy = "cachePolicy:" + std::to_string(caching ? pf::NSURLRequestUseProtocolCachePolicy
                                                                       : pf::NSURLRequestReloadIgnoringLocalCacheData);
    auto calls = record().take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), policy), calls.end()) << joined(calls);
    pf::Id entry = pf::msg::NSURLCache::cachedResponseForRequest(pf::URLCache::shared(), requestFor("/page"));
    // Checks both directions: an entry must exist with caching allowed and must be absent with it
    // forbidden.
    EXPECT_EQ(entry != nullptr, caching);
  }
}

// A first client-certificate challenge is answered from the certificate
// rule covering the host; one after a failure is the app's to answer.
TEST_F(ChromiumBridge, ClientCertificateChallengeIsAnsweredFromTheRulesOnce) {
  defineStack();
  makeReady();
  cp::setEnable(bridge(), true);
  auto authority = lwtest::CertificateFactory::authority("Bridge Client CA");
  pf::Bytes bundle =
      lwtest::CertificateFactory::pkcs12(lwtest::CertificateFactory::client(authority, "member-5"), {authority}, "pw");
  LWCertTools::sharedInstance().receiveNewInternalAppConfig(
      pf::Plist(pf::PlistDictionary{{"QV_LW_CLIENT_CERT_1", pf::Plist(qvlwBase64Encode(bundle))},
                                    {"QV_LW_CLIENT_CERT_1_RULE", pf::Plist("127.0.0.1")},
                                    {"QV_LW_CLIENT_CERT_1_QV_CERT_PW", pf::Plist("pw")}}));
  auto delegate = pf::make<lwtest::SessionDelegate>();
  lwtest::TaskOutcome first = load(requestFor("/cert"), delegate);
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.body, "identity member-5");
  // The bridge answered by itself, so the app's delegate was not asked.
  EXPECT_TRUE(delegate->challengeMethods.empty());

  auto app = pf::make<lwtest::SessionDelegate>();
  // Cancelling supplies no credential, and NSURLErrorUserCancelledAuthentication, expected below,
  // is also what the double reports when it gets none. The certificate rule is still in place, so
  // a bridge that used it again would end in a 200 instead.
  app->onChallenge = [](const pf::Id&, pf::ChallengeCompletion handler) {
    handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
  };
  lwtest::TaskOutcome again = load(requestFor("/cert-again"), app);
  // The certificate tools are one instance for the process, so the rule is taken out before the
  // ASSERT below can leave the test.
  LWCertTools::sharedInstance().receiveNewInternalAppConfig(pf::Plist());
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->code(), pf::NSURLErrorUserCancelledAuthentication);
  EXPECT_EQ(app->challengeMethods, std::vector<std::string>{pf::kNSURLAuthenticationMethodClientCertificate});
}

TEST_F(ChromiumBridge, ANewBodyStreamIsRefusedWithAWarning) {
  defineStack();
  makeReady();
  cp::setEnable(bridge(), true);
  // Capturing starts before the load, so a warning logged from a loader thread is caught as well.
  pf::SystemLogCapture log;
  lwtest::TaskOutcome outcome = load(requestFor("/stream"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  // The refusal does not end the load: the double gets a null stream, answers anyway, and the
  // answer arrives whole.
  EXPECT_EQ(outcome.body, "no new stream");
  EXPECT_TRUE(log.contains("needNewBodyStream should not get called: Request: "));
}

class ChromiumBridgeWait : public ChromiumBridge {
 protected:
  // Asks the bridge on a worker thread; answers once the wait ends.
  std::future<bool> askOffMain(pf::SystemLogCapture& log) {
    // std::launch::async forces a real thread. A deferred task would run only inside get(), and
    // the log line awaited below would never appear.
    auto answer = std::async(std::launch::async, [this] { return up::canInitWithRequest(bridge(), requestFor("/x")); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The log line is the signal that the worker has begun to wait. The limit turns a missing line
    // into a failed expectation instead of an endless loop.
    while (!log.contains("Waiting for Lanternway library to be ready.") && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    EXPECT_TRUE(log.contains("Waiting for Lanternway library to be ready."));
    EXPECT_EQ(record().take(), std::vector<std::string>{});  // the stack is asked only after the wait
    // A future from std::async joins its thread when destroyed, so the caller must make the engine
    // ready or stop it before letting go of this one.
    return answer;
  }
};

TEST_F(ChromiumBridgeWait, AWaitingWorkerIsReleasedByReadinessOrByStop) {
  defineStack();
  LWLog::setLogLevel(LWLogLevelDebug);
  cp::setEnable(bridge(), true);
  record().take();
  // On the main thread: answered at once, ready or not.
  EXPECT_TRUE(up::canInitWithRequest(bridge(), requestFor("/x")));
  EXPECT_EQ(record().take(), std::vector<std::string>{"canHandleRequest"});

  {
    pf::SystemLogCapture log;
    std::future<bool> answer = askOffMain(log);
    // Sent only after askOffMain() saw the wait begin, so this tests the release of a waiting
    // worker and not a question asked when the engine was already ready.
    makeReady();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(log.contains("Resumed processing the URL request after Lanternway became ready."));
    EXPECT_EQ(record().take(), std::vector<std::string>{"canHandleRequest"});  // asked once the wait ended
  }
  // A new engine, stopped while a worker waits.
  lw::msg::Lanternway::stop(Lanternway::shared());
  // The engine of the first half is ready and would hold no worker back; the new one starts out
  // not ready.
  lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  LWLog::setLogLevel(LWLogLevelDebug);
  // Makes the false below the stack's own reply. The record shows that the stack is still asked
  // after the stop, so stopping ends the wait without deciding the question.
  record().canHandle = false;
  {
    pf::SystemLogCapture log;
    std::future<bool> answer = askOffMain(log);
    lw::msg::Lanternway::stop(Lanternway::shared());
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(record().take(), std::vector<std::string>{"canHandleRequest"});
  }
  record().canHandle = true;
}

TEST(NetworkingCompanion, RegistersTheProtocolClassesByName) {
  LWNetworkingImpl networking;
  for (const char* name :
       {"LWClientTLSProtocol", "LWTunnelingURLProtocol", "LWCertURLProtocol", "LWChromiumURLProtocol"})
    networking.registerProtocolClass(name);
  auto registered = pf::URLProtocol::registeredClasses();
  // At least four and not exactly four, because other protocol classes may be registered in the
  // process too.
  ASSERT_GE(registered.size(), 4u);
  // The last registered is asked first.
  EXPECT_EQ(pf::classGetName(registered[0]), "LWChromiumURLProtocol");
  // The list runs against the order of registration: the fourth name is at index 0 and the first
  // at index 3. Checking both ends fixes the direction.
  EXPECT_EQ(pf::classGetName(registered[3]), "LWClientTLSProtocol");
  // The registry is shared by the process, and classes left in it would be offered the loads of
  // later tests.
  for (const char* name :
       {"LWChromiumURLProtocol", "LWCertURLProtocol", "LWTunnelingURLProtocol", "LWClientTLSProtocol"})
    networking.unregisterProtocolClass(name);
  // rfind with position 0 matches only at the start: it gives 0 for a name beginning with "LW" and
  // npos for any other.
  for (pf::Class* cls : pf::URLProtocol::registeredClasses())
    EXPECT_EQ(pf::classGetName(cls).rfind("LW", 0), std::string::npos);
  EXPECT_FALSE(networking.URLIsAllowed(*pf::URL::parse("https://example.com/")));
}

}  // namespace
