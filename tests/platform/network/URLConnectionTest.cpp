// Connections load through the same protocol classes and transport as
// sessions, against real HTTPS servers on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "SessionTestKit.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/network/URLConnection.h"
#include "platform/network/URLProtocol.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/TrustAnchors.h"
#include "tests/support/RelayURLProtocol.h"

namespace {

using namespace lwtest;
namespace con = pf::msg::NSURLConnection;
namespace cd = pf::msg::NSURLConnectionDelegate;
namespace cdd = pf::msg::NSURLConnectionDataDelegate;
namespace snd = pf::msg::NSURLAuthenticationChallengeSender;

// A thread id can be written to a stream but not converted directly, hence the detour. Two results
// are compared only for equality, to tell whether callbacks ran on the test's thread.
std::string connectionThreadName() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// Records every message in order; hooks decide redirects and challenges.
class ConnectionDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  std::function<pf::Id(const pf::Id& request, const pf::Id& redirectResponse)> onRedirect;
  std::function<void(const pf::Id& challenge)> onChallenge;

  // Guards the records below, because callbacks may run on a queue's thread while the test polls.
  // The two hooks above are outside it: tests set them before the load starts.
  std::mutex mutex;
  std::vector<std::string> events;
  std::set<std::string> threads;
  std::string body;
  // Stays 0 until a response arrives, and is 0 again for a response that is not HTTP.
  std::int64_t status = 0;
  std::optional<pf::Error> error;
  std::vector<std::int64_t> failureCounts;
  // Set on success and on failure alike, so it means that the load is over; whether it worked is
  // told by the error.
  bool finished = false;

  // Takes the lock itself, and the mutex is not recursive: a caller that already holds it would
  // deadlock. The callbacks below therefore call this before they lock.
  void note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    threads.insert(connectionThreadName());
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
  }
};

using D = ConnectionDelegate;

pf::Class* ConnectionDelegate::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWTestConnectionDelegate")
          .native<ConnectionDelegate>()
          .protocol(pf::urlConnectionDataDelegateProtocol())
          .method(cdd::willSendRequest,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id& request, const pf::Id& redirect) -> pf::Id {
                    // This is also called without a redirect response, before the first request
                    // goes out. That call passes the request on unrecorded, so "redirect" in the
                    // log stands for a real one.
                    if (!redirect) return request;
                    self->note("redirect");
                    return self->onRedirect ? self->onRedirect(request, redirect) : request;
                  })
          .method(
              cd::willSendRequestForAuthenticationChallenge,
              [](D* self, pf::Sel, const pf::Id&, const pf::Id& challenge) {
                self->note("challenge");
                {
                  // The inner block frees the lock before the challenge is answered, since an
                  // answer can lead to more callbacks that need it.
                  std::lock_guard<std::mutex> lock(self->mutex);
                  self->failureCounts.push_back(pf::msg::NSURLAuthenticationChallenge::previousFailureCount(challenge));
                }
                pf::Id sender = pf::msg::NSURLAuthenticationChallenge::sender(challenge);
                if (self->onChallenge) {
                  self->onChallenge(challenge);
                } else {
                  // A challenge has to be answered for the load to go on, so without a hook the
                  // default handling is asked for.
                  snd::performDefaultHandling(sender, challenge);
                }
              })
          .method(cdd::didReceiveResponse,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id& response) {
                    self->note("response");
                    auto* http = pf::objectAs<pf::HTTPURLResponse>(response.get());
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->status = http ? http->statusCode : 0;
                  })
          .method(cdd::didReceiveData,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id& data) {
                    self->note("data");
                    auto bytes = pf::msg::NSData::bytes(data);
                    std::lock_guard<std::mutex> lock(self->mutex);
                    // Appends because a body may come in several pieces, each with its own call.
                    self->body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                  })
          .method(cdd::didFinishLoading,
                  [](D* self, pf::Sel, const pf::Id&) {
                    self->note("finish");
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->finished = true;
                  })
          .method(cd::didFailWithError,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Error& error) {
                    self->note("fail");
                    std::lock_guard<std::mutex> lock(self->mutex);
                    // Stored under the same lock as the flag, so a test that sees the load as done
                    // also sees its error.
                    self->error = error;
                    self->finished = true;
                  })
          .build();
  return cls;
}

// Turns the main run loop (the test's thread) until DONE, in real time.
void runMainUntil(const std::function<bool()>& done) {
  // Measured on the steady clock, not the platform's own, so the limit is thirty real seconds.
  // Running out of time is not reported here: the caller's checks must notice it.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    pf::RunLoop::main().runMode(pf::kDefaultRunLoopMode, pf::Clock::now());
    std::this_thread::yield();
  }
}

// Only sleeps and never turns the main run loop, so it suits delegates called on a background
// queue. A delegate scheduled on the main loop would hear nothing until the limit passed.
void waitUntil(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The relay log is shared by tests, so entries of an earlier one must go first.
    resetRelayLog();
    origin.respond("GET", "/hello", 200, "hi");
    origin.redirect("/old", 302, "/hello");
  }
  void TearDown() override {
    // Registration goes beyond one test, so the classes a test added are taken out again or they
    // would see the next test's requests.
    for (pf::Class* cls : registered) pf::msg::NSURLProtocol::unregisterClass(pf::URLProtocol::runtimeClass(), cls);
  }
  void trustTestCA() { ASSERT_TRUE(pf::addSystemTrustAnchor(app.device(), pki.ca.der()).ok()); }

  InProcessApp app;
  TestPKI pki;
  // Uses the leaf of the member above, so the key kit must stay declared before the server.
  LoopbackOrigin origin{{.identity = pki.leaf}};
  std::vector<pf::Class*> registered;
};

TEST_F(ConnectionTest, DelegateHearsEverythingOnTheSchedulingRunLoopAfterProtocolClassesSawTheRequest) {
  trustTestCA();
  pf::Class* relay = relayProtocolClass("LWTestConnectionRelay");
  ASSERT_TRUE(pf::msg::NSURLProtocol::registerClass(pf::URLProtocol::runtimeClass(), relay));
  registered.push_back(relay);

  auto d = pf::make<ConnectionDelegate>();
  // No start call follows: this form starts loading by itself and reports on the run loop of the
  // calling thread, which runMainUntil then turns.
  auto connection = pf::URLConnection::make(requestFor(origin.url("/old")), d);
  ASSERT_TRUE(connection);
  runMainUntil([&] { return d->done(); });

  std::lock_guard<std::mutex> lock(d->mutex);
  EXPECT_FALSE(d->error) << d->error->description();
  // The trace of two requests: /old brings a trust challenge and the redirect, /hello a second
  // challenge and then the answer.
  EXPECT_EQ(d->events, (std::vector<std::string>{"challenge", "redirect", "challenge", "response", "data", "finish"}));
  EXPECT_EQ(d->threads, std::set<std::string>{connectionThreadName()});
  EXPECT_EQ(d->status, 200);
  EXPECT_EQ(d->body, "hi");
  // A server-trust check comes with each connection and is never a failure.
  EXPECT_EQ(d->failureCounts, (std::vector<std::int64_t>{0, 0}));
  ASSERT_GE(relayLog().accepted.size(), 1u);
  EXPECT_EQ(relayLog().accepted.front(), "LWTestConnectionRelay");
  auto current = pf::msg::NSURLRequest::URL(con::currentRequest(connection));
  // The current request is the one after the redirect, not the one the connection was made with.
  EXPECT_EQ(current ? current->absoluteString() : "", origin.url("/hello"));
}

TEST_F(ConnectionTest, DelegateQueueAndChallengeAnswersThroughTheSender) {
  struct Case {
    const char* name;
    bool trusted;
    std::function<void(const pf::Id& challenge)> answer;
    std::optional<std::int64_t> errorCode;
  };
  auto cancel = [](const pf::Id& c) {
    snd::cancelAuthenticationChallenge(pf::msg::NSURLAuthenticationChallenge::sender(c), c);
  };
  // Builds a credential from the very trust object the challenge carries, which accepts the server
  // even though its CA is not among the anchors.
  auto vouch = [](const pf::Id& c) {
    pf::Id space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(c);
    pf::Id credential = pf::msg::NSURLCredential::credentialForTrust(pf::URLCredential::runtimeClass(),
                                                                     pf::msg::NSURLProtectionSpace::serverTrust(space));
    snd::useCredential(pf::msg::NSURLAuthenticationChallenge::sender(c), credential, c);
  };
  const Case cases[] = {
      // Anchors only grow: the cases without the test CA come first.
      {"default handling, unknown CA", false, nullptr, pf::NSURLErrorServerCertificateUntrusted},
      {"use credential for the trust", false, vouch, std::nullopt},
      {"default handling, trusted CA", true, nullptr, std::nullopt},
      {"cancel", true, cancel, pf::NSURLErrorCancelled},
  };
  bool caTrusted = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The app and its anchors serve all the rows, so the CA is added once, at the first row that
    // wants it.
    if (c.trusted && !caTrusted) {
      trustTestCA();
      caTrusted = true;
    }
    auto d = pf::make<ConnectionDelegate>();
    d->onChallenge = c.answer;
    // The last argument holds the start back, leaving time to set the delegate queue before a
    // callback can happen.
    pf::Id connection = con::initWithRequestStartImmediately(
        pf::msg::NSObject::alloc(pf::URLConnection::runtimeClass()), requestFor(origin.url("/hello")), d, false);
    auto queue = pf::OperationQueue::makeBackground(true);
    con::setDelegateQueue(connection, queue);
    con::start(connection);
    waitUntil([&] { return d->done(); });
    std::lock_guard<std::mutex> lock(d->mutex);
    // waitUntil also returns when its time is up, so this separates a finished load from one that
    // hung.
    ASSERT_TRUE(d->finished);
    EXPECT_EQ(d->threads.count(connectionThreadName()), 0u);
    if (c.errorCode) {
      ASSERT_TRUE(d->error);
      EXPECT_EQ(d->error->code(), *c.errorCode);
      // The failure must be the last thing the delegate hears; a later callback would take its
      // place at the end.
      EXPECT_EQ(d->events.back(), "fail");
    } else {
      EXPECT_FALSE(d->error) << d->error->description();
      EXPECT_EQ(d->body, "hi");
    }
  }
}

TEST_F(ConnectionTest, RefusedRedirectEndsWithTheRedirectResponse) {
  trustTestCA();
  auto d = pf::make<ConnectionDelegate>();
  // Returning null refuses the redirect. The load then ends without an error and the 302 itself is
  // the answer.
  d->onRedirect = [](const pf::Id&, const pf::Id&) -> pf::Id { return nullptr; };
  pf::Id connection = con::initWithRequestStartImmediately(pf::msg::NSObject::alloc(pf::URLConnection::runtimeClass()),
                                                           requestFor(origin.url("/old")), d, false);
  con::setDelegateQueue(connection, pf::OperationQueue::makeBackground(true));
  con::start(connection);
  waitUntil([&] { return d->done(); });
  std::lock_guard<std::mutex> lock(d->mutex);
  EXPECT_FALSE(d->error);
  EXPECT_EQ(d->status, 302);
  // One request means that /old was asked and /hello was not.
  EXPECT_EQ(origin.requestCount(), 1u);
}

TEST_F(ConnectionTest, CancelBeforeStartSendsNothing) {
  trustTestCA();
  auto d = pf::make<ConnectionDelegate>();
  pf::Id connection = con::initWithRequestStartImmediately(pf::msg::NSObject::alloc(pf::URLConnection::runtimeClass()),
                                                           requestFor(origin.url("/hello")), d, false);
  con::cancel(connection);
  // Starting after the cancel must have no effect, neither a request nor a callback.
  con::start(connection);
  // A later connection to the same server finishes; the cancelled one never reached it.
  auto later = pf::make<ConnectionDelegate>();
  // The returned connection is dropped at once, yet its load must finish, so it cannot depend on
  // the caller keeping it.
  pf::URLConnection::make(requestFor(origin.url("/hello")), later);
  // Turning the loop for the later load also gives the cancelled one the chance to deliver
  // something, which makes its empty log meaningful.
  runMainUntil([&] { return later->done(); });
  EXPECT_TRUE(later->done());
  EXPECT_EQ(origin.requestCount(), 1u);
  std::lock_guard<std::mutex> lock(d->mutex);
  EXPECT_TRUE(d->events.empty());
}

TEST_F(ConnectionTest, AsynchronousAndSynchronousRequestsReturnTheWholeBody) {
  trustTestCA();
  std::string big(200000, 'x');
  // Every seventh byte becomes a letter that depends on its position (index 7 gives 'h', index 14
  // gives 'o'), so a lost or misplaced piece changes the text.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  origin.respond("GET", "/big", 200, big);

  auto queue = pf::OperationQueue::makeBackground(true);
  std::promise<std::tuple<std::string, std::int64_t, bool>> promise;
  con::sendAsynchronousRequest(
      pf::URLConnection::runtimeClass(), requestFor(origin.url("/big")), queue,
      [&](const pf::Id& response, const pf::Id& data, const std::optional<pf::Error>& error) {
        auto bytes = data ? pf::msg::NSData::bytes(data) : pf::ByteView();
        auto* http = pf::objectAs<pf::HTTPURLResponse>(response.get());
        promise.set_value({std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           http ? http->statusCode : 0, pf::OperationQueue::current() == queue && !error});
      });
  auto future = promise.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [body, status, onQueue] = future.get();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, big);
  EXPECT_TRUE(onQueue);

  pf::Id response;
  std::optional<pf::Error> error;
  pf::Id data = con::sendSynchronousRequest(pf::URLConnection::runtimeClass(), requestFor(origin.url("/hello")),
                                            &response, &error);
  ASSERT_TRUE(data);
  EXPECT_FALSE(error);
  EXPECT_EQ(pf::msg::NSData::length(data), 2u);
  auto* http = pf::objectAs<pf::HTTPURLResponse>(response.get());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode, 200);
}

// The CA is deliberately not added. The check fails while the connection is being set up, before
// the HTTP request is sent, so the server counts none.
TEST_F(ConnectionTest, SynchronousRequestToAnUntrustedServerFails) {
  pf::Id response;
  std::optional<pf::Error> error;
  pf::Id data = con::sendSynchronousRequest(pf::URLConnection::runtimeClass(), requestFor(origin.url("/hello")),
                                            &response, &error);
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), pf::NSURLErrorServerCertificateUntrusted);
  EXPECT_EQ(origin.requestCount(), 0u);
}

}  // namespace
