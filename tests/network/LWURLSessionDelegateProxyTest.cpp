// Sessions on systems below version 10, where a session delegate's answer to
// a challenge that a URL protocol raised does not reach the challenge's
// sender by itself: the SDK's proxy stands in as every session's delegate
// and carries the app's answer to the SDK protocol's private session. The
// base protocol's test class loads from a loopback origin that asks for
// Basic credentials.

#include <gtest/gtest.h>

#include <algorithm>

#include "NetworkTestKit.h"
#include "network/protocol/LWURLProtocolAdditions.h"
#include "network/session/LWURLSessionDelegateProxy.h"
#include "platform/network/URLAuthentication.h"

namespace {

using namespace nettest;
namespace ses = pf::msg::NSURLSession;
namespace proxy = lw::msg::LWURLSessionDelegateProxy;
namespace lwTask = lw::msg::NSURLSessionTask_LW;

class DelegateProxy : public NetworkTest {
 protected:
  DelegateProxy() {
    makeReady();
    origin.route("GET", "/members", [](const lwtest::LoopbackRequest& request) {
      if (request.header("Authorization") == std::optional<std::string>("Basic dTpw"))  // u:p
        return lwtest::LoopbackResponse{.status = 200, .body = "member"};
      return lwtest::LoopbackResponse{.status = 401,
                                      .headers = {{"WWW-Authenticate", "Basic realm=\"members\""}},
                                      .body = "who"};
    });
  }
  void useSystem(const char* version) { ASSERT_TRUE(app.device().setSystemVersion(version).ok()); }
  // The app's answer: the Basic credentials, the system's judgement of trust.
  static void answer(const pf::Id& challenge, pf::ChallengeCompletion handler) {
    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
    if (pf::msg::NSURLProtectionSpace::authenticationMethod(space) != pf::kNSURLAuthenticationMethodHTTPBasic)
      return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
    handler(pf::NSURLSessionAuthChallengeUseCredential,
            pf::msg::NSURLCredential::credentialWithUserPassword(pf::URLCredential::runtimeClass(), "u", "p",
                                                                 pf::NSURLCredentialPersistenceNone));
  }
  static std::size_t count(const std::vector<std::string>& methods, const std::string& method) {
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
  }
};

TEST_F(DelegateProxy, BelowTenEverySessionsDelegateIsTheProxyOfTheAppsOwn) {
  struct Case {
    const char* version;
    bool proxied;
  };
  for (const Case& c : {Case{"9.3", true}, Case{"8.4.1", true}, Case{"10.0", false}, Case{"17.0", false}}) {
    SCOPED_TRACE(c.version);
    useSystem(c.version);
    auto delegate = pf::make<lwtest::SessionDelegate>();
    pf::Id withDelegate = ses::delegate(appSession(delegate));
    pf::Id withoutDelegate = ses::delegate(appSession(nullptr));
    if (!c.proxied) {
      EXPECT_EQ(withDelegate, pf::Id(delegate));
      EXPECT_FALSE(withoutDelegate);
      continue;
    }
    ASSERT_TRUE(withDelegate && withoutDelegate);
    EXPECT_EQ(pf::classGetName(pf::classOf(withDelegate.get())), "LWURLSessionDelegateProxy");
    EXPECT_EQ(proxy::originalDelegate(withDelegate), pf::Id(delegate));
    EXPECT_EQ(pf::classGetName(pf::classOf(withoutDelegate.get())), "LWURLSessionDelegateProxy");
    EXPECT_FALSE(proxy::originalDelegate(withoutDelegate));
  }
}

// The app answers the challenge of its own task; the SDK protocol's private
// session must hear it, or the origin never sees the credentials.
TEST_F(DelegateProxy, TheAppsAnswerReachesTheProtocolsPrivateSession) {
  for (const char* version : {"9.3", "10.0"}) {
    SCOPED_TRACE(version);
    useSystem(version);
    const bool below = std::string(version) == "9.3";
    auto delegate = pf::make<lwtest::SessionDelegate>();
    pf::Id session = appSession(delegate);
    pf::Id task = ses::dataTaskWithRequest(session, requestFor("/members"));
    bool currentWasTheChallenge = false, currentWasSet = false;
    delegate->onChallenge = [&](const pf::Id& challenge, pf::ChallengeCompletion handler) {
      pf::Id current = lwTask::lw_currentChallenge(task);
      currentWasSet = currentWasSet || current != nullptr;
      currentWasTheChallenge = currentWasTheChallenge || current == challenge;
      answer(challenge, std::move(handler));
    };
    pf::msg::NSURLSessionTask::resume(task);
    lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
    pf::msg::NSURLSession::finishTasksAndInvalidate(session);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(outcome.body, "member");
    EXPECT_EQ(count(delegate->challengeMethods, pf::kNSURLAuthenticationMethodHTTPBasic), 1u);
    EXPECT_EQ(currentWasSet, below);
    EXPECT_EQ(currentWasTheChallenge, below);
    EXPECT_FALSE(lwTask::lw_currentChallenge(task));  // cleared by the answer
  }
}

// Every challenge reaches the proxy at task level; connection-level ones go
// on to the app's session-level method when it has one.
TEST_F(DelegateProxy, ConnectionLevelChallengesGoToTheAppsSessionLevelMethod) {
  useSystem("9.3");
  auto delegate = pf::make<FullSessionDelegate>();
  delegate->onChallenge = answer;
  lwtest::TaskOutcome outcome = load(requestFor("/members"), delegate);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "member");
  // One server-trust check per connection the private session opened.
  ASSERT_FALSE(delegate->sessionLevel.empty());
  EXPECT_EQ(count(delegate->sessionLevel, pf::kNSURLAuthenticationMethodServerTrust), delegate->sessionLevel.size());
  EXPECT_EQ(delegate->challengeMethods, std::vector<std::string>{pf::kNSURLAuthenticationMethodHTTPBasic});
}

TEST_F(DelegateProxy, ASessionWithoutDelegateGetsDefaultHandling) {
  useSystem("9.3");
  pf::Id session = appSession(nullptr);
  lwtest::TaskOutcome outcome = lwtest::fetch(session, requestFor("/members"));
  pf::msg::NSURLSession::finishTasksAndInvalidate(session);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 401);
  EXPECT_EQ(outcome.body, "who");
}

}  // namespace
