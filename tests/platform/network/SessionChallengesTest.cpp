// A load blocked on an unanswered challenge is woken by cancel and by its
// timeout on the platform clock; relayed challenge hops run on distinct threads.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <sstream>
#include <thread>

#include "tests/support/RelayURLProtocol.h"
#include "SessionTestKit.h"
#include "platform/dispatch/Clock.h"
#include "platform/security/TrustAnchors.h"

namespace {

using namespace lwtest;
namespace ses = pf::msg::NSURLSession;
namespace tk = pf::msg::NSURLSessionTask;

// The origin speaks HTTPS with a leaf from the test CA, and the challenge arises while the
// connection is being set up. A test can therefore hold a load there before any request reaches
// the origin.
class SessionChallenges : public ::testing::Test {
 protected:
  void SetUp() override {
    origin.respond("GET", "/hello", 200, "hi");
    resetRelayLog();
  }
  void TearDown() override {
    // The relay chain and the clock are set through static calls and outlive the fixture, so both
    // are put back for the next test.
    setRelayChain({});
    pf::Clock::useReal();
  }

  // A delegate that keeps the challenge unanswered and says when it came.
  std::shared_ptr<SessionDelegate> stallingDelegate(std::shared_ptr<std::promise<void>> asked) {
    auto d = pf::make<SessionDelegate>();
    // Storing the handler keeps the load blocked. It is stored before the signal, so a test that
    // has seen asked can rely on stalled.front(). The promise can be set only once, so this
    // delegate suits a load with a single challenge.
    d->onChallenge = [this, asked](const pf::Id&, pf::ChallengeCompletion handler) {
      std::lock_guard<std::mutex> lock(mutex);
      stalled.push_back(std::move(handler));
      asked->set_value();
    };
    return d;
  }

  InProcessApp app;
  TestPKI pki;
  LoopbackOrigin origin{{.identity = pki.leaf}};
  std::mutex mutex;
  std::vector<pf::ChallengeCompletion> stalled;
};

TEST_F(SessionChallenges, CancelWakesTheBlockedChallenge) {
  auto asked = std::make_shared<std::promise<void>>();
  auto d = stallingDelegate(asked);
  pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeDefault(), d, nullptr);
  pf::Id task = ses::dataTaskWithRequest(session, requestFor(origin.url("/hello")));
  tk::resume(task);
  // Cancelling before the challenge has come would end a task that is not blocked yet and prove
  // nothing about the waking.
  ASSERT_EQ(asked->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  tk::cancel(task);
  TaskOutcome outcome = waitFor(*d);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorCancelled);
  EXPECT_EQ(origin.requestCount(), 0u);
  // A late answer reaches nobody.
  std::lock_guard<std::mutex> lock(mutex);
  stalled.front()(pf::NSURLSessionAuthChallengeUseCredential, nullptr);
}

TEST_F(SessionChallenges, TimeoutOnThePlatformClockWakesTheBlockedChallenge) {
  // Switched before the task exists, so that its timeout is counted on virtual time from the
  // beginning.
  pf::Clock::useVirtual(static_cast<double>(std::time(nullptr)));
  auto asked = std::make_shared<std::promise<void>>();
  auto d = stallingDelegate(asked);
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/hello")));
  pf::msg::NSMutableURLRequest::setTimeoutInterval(request, 5);
  pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeDefault(), d, nullptr);
  tk::resume(ses::dataTaskWithRequest(session, request));
  ASSERT_EQ(asked->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The timeout is 5 seconds, so a jump of 6 puts the deadline one second in the past without any
  // real waiting.
  pf::Clock::advance(6);
  TaskOutcome outcome = waitFor(*d);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorTimedOut);
}

TEST_F(SessionChallenges, RelayedChallengeHopsRunOnDistinctThreads) {
  // This hook answers with default handling, which judges the certificate, so the CA has to be an
  // anchor. The stalled tests never reach a verdict and do without.
  ASSERT_TRUE(pf::addSystemTrustAnchor(app.device(), pki.ca.der()).ok());
  pf::Class* relay = relayProtocolClass("LWTestRelayChallenges");
  setRelayChain({relay, pf::builtInHTTPProtocolClass()});
  auto config = pf::URLSessionConfiguration::makeDefault();
  config->protocolClasses = {relay, pf::builtInHTTPProtocolClass()};
  auto d = pf::make<SessionDelegate>();
  std::atomic<bool> nested{false};
  d->onChallenge = [&nested](const pf::Id&, pf::ChallengeCompletion handler) {
    // Checked before answering, while still inside the challenge callback; true would mean that it
    // was called from within the relay's hop. The flag is atomic because the callback runs on
    // another thread.
    if (insideRelayHop()) nested = true;
    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
  };
  pf::Id session = pf::URLSession::make(config, d, nullptr);
  tk::resume(ses::dataTaskWithRequest(session, requestFor(origin.url("/hello"))));
  TaskOutcome outcome = waitFor(*d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "hi");
  ASSERT_EQ(relayLog().relayThreads.size(), 1u);
  ASSERT_EQ(d->challengeThreads.size(), 1u);
  // Each hop is queued to the next one's queue, never run inside the previous
  // hop; neither runs on the test's thread (nor on the transfer's, which waits).
  EXPECT_FALSE(nested.load());
  // The logs hold thread ids as streamed text, so this thread's id is put in the same form to be
  // comparable.
  std::ostringstream self;
  self << std::this_thread::get_id();
  EXPECT_NE(relayLog().relayThreads[0], self.str());
  EXPECT_NE(d->challengeThreads[0], self.str());
}

}  // namespace
