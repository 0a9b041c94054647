// HTTP authentication in the built-in protocol against a real HTTPS server on
// loopback: a 401 raises a challenge of its scheme, a user and password send
// the request again, cancel fails the load, default handling answers the 401;
// and a request that does not handle cookies neither sends nor stores them.

#include <gtest/gtest.h>

#include "SessionTestKit.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/Stream.h"
#include "platform/security/TrustAnchors.h"

namespace {

using namespace lwtest;
namespace ses = pf::msg::NSURLSession;
namespace tk = pf::msg::NSURLSessionTask;
namespace ps = pf::msg::NSURLProtectionSpace;
namespace ch = pf::msg::NSURLAuthenticationChallenge;

// "user:secret" in Base64.
constexpr const char* kGoodBasic = "Basic dXNlcjpzZWNyZXQ=";

// Each test loads from a loopback HTTPS origin that is set up anew with its routes. The delegate's
// challenge callback records what it was asked and passes the decision to the test's own function.
class HTTPAuthentication : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets default handling of the server trust challenge accept the origin's certificate; without
    // it a load would fail before any 401 arrived.
    ASSERT_TRUE(pf::addSystemTrustAnchor(app.device(), pki.ca.der()).ok());
    origin.route("GET", "/basic", &basicGate);
    origin.route("POST", "/basic", &basicGate);
    // This route and the digest one answer 401 whatever the request carries, so they show how a
    // challenge is raised, not a login that succeeds.
    origin.respond("GET", "/ntlm",
                   LoopbackResponse{.status = 401, .headers = {{"WWW-Authenticate", "NTLM"}}, .body = "who?"});
    origin.respond(
        "GET", "/digest",
        LoopbackResponse{.status = 401,
                         .headers = {{"WWW-Authenticate", "Digest realm=\"vault\", nonce=\"n1\", qop=\"auth\""}},
                         .body = "who?"});
  }
  // Compares the whole header with the one good value. The request body is echoed after "in:", so
  // a GET yields "in:" and a POST of "payload" yields "in:payload", which shows whether the body
  // arrived with the retry.
  static LoopbackResponse basicGate(const LoopbackRequest& request) {
    if (request.header("Authorization") == kGoodBasic) return {.status = 200, .body = "in:" + request.body};
    return {.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"staff area\""}}, .body = "denied"};
  }

  // Runs a data task of a session whose delegate answers each challenge with
  // ANSWER, recording what it was asked.
  struct Asked {
    std::string method, protocol;
    std::optional<std::string> realm;
    std::int64_t failures = -1;
    bool hasFailureResponse = false;
  };
  // Blocks until the task is over, which is what lets the callback hold ASKED by reference. A
  // delegate passed in keeps its other callbacks, but its onChallenge is replaced.
  TaskOutcome load(const pf::Id& request, std::function<void(const pf::Id&, pf::ChallengeCompletion)> answer,
                   std::vector<Asked>& asked, std::shared_ptr<SessionDelegate> d = nullptr) {
    if (!d) d = pf::make<SessionDelegate>();
    d->onChallenge = [&asked, answer](const pf::Id& challenge, pf::ChallengeCompletion handler) {
      pf::Id space = ch::protectionSpace(challenge);
      // Recorded before the answer is given, so the entry is there by the time the load can end.
      asked.push_back({ps::authenticationMethod(space), ps::protocol(space), ps::realm(space),
                       ch::previousFailureCount(challenge), ch::failureResponse(challenge) != nullptr});
      answer(challenge, std::move(handler));
    };
    // A new ephemeral session for each load keeps a credential from reaching the next one. The
    // first row of the table below logs in with the right password, and the next row still expects
    // to be challenged and refused.
    pf::Id session = pf::URLSession::make(pf::URLSessionConfiguration::makeEphemeral(), d, nullptr);
    tk::resume(ses::dataTaskWithRequest(session, request));
    return waitFor(*d);
  }
  // Static, so that the tests' lambdas can call it without capturing the fixture.
  static pf::Id credential(const std::string& user, const std::string& password) {
    return pf::msg::NSURLCredential::credentialWithUserPassword(pf::URLCredential::runtimeClass(), user, password,
                                                                pf::NSURLCredentialPersistenceForSession);
  }

  InProcessApp app;
  // Declared before the origin, whose initializer reads the leaf identity; members are built in
  // the order of declaration.
  TestPKI pki;
  LoopbackOrigin origin{{.identity = pki.leaf}};
};

TEST_F(HTTPAuthentication, EachAnswerToABasicChallenge) {
  struct Case {
    const char* name;
    std::int64_t disposition;
    const char* password;  // null: no credential
    std::int64_t status;   // 0: the load fails
    std::int64_t errorCode;
    const char* body;
    // How often the origin is reached: 2 when a credential is sent, once for the 401 and once for
    // the repeat with Authorization, otherwise 1.
    std::size_t requests;
  };
  // Using a credential without supplying one ends like default handling: the 401 and its body are
  // delivered as the answer, with no second request.
  const Case cases[] = {
      {"user and password", pf::NSURLSessionAuthChallengeUseCredential, "secret", 200, 0, "in:", 2},
      {"default handling", pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr, 401, 0, "denied", 1},
      {"use without credential", pf::NSURLSessionAuthChallengeUseCredential, nullptr, 401, 0, "denied", 1},
      {"cancel", pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr, 0, pf::NSURLErrorCancelled, "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin and its count are shared by all rows, so each row measures the difference.
    std::size_t before = origin.requestCount();
    std::vector<Asked> asked;
    TaskOutcome outcome = load(
        requestFor(origin.url("/basic")),
        [&c](const pf::Id& challenge, pf::ChallengeCompletion handler) {
          // Over HTTPS the same callback is also asked about the server's certificate. That must
          // get default handling, or the row's answer would be spent on the wrong challenge.
          std::string method = ps::authenticationMethod(ch::protectionSpace(challenge));
          if (method == pf::kNSURLAuthenticationMethodServerTrust) {
            return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
          }
          handler(c.disposition, c.password ? credential("user", c.password) : nullptr);
        },
        asked);
    // Trust challenges are not what is counted here; what remains must be the single Basic one.
    std::erase_if(asked, [](const Asked& a) { return a.method == pf::kNSURLAuthenticationMethodServerTrust; });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, pf::kNSURLAuthenticationMethodHTTPBasic);
    EXPECT_EQ(asked[0].protocol, pf::kNSURLProtectionSpaceHTTPS);
    EXPECT_EQ(asked[0].realm, "staff area");
    EXPECT_EQ(asked[0].failures, 0);
    EXPECT_TRUE(asked[0].hasFailureResponse);
    // Status 0 marks a row that ends in an error, where there is no response to compare.
    if (c.status) {
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.status(), c.status);
      EXPECT_EQ(outcome.body, c.body);
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code(), c.errorCode);
    }
    EXPECT_EQ(origin.requestCount() - before, c.requests);
  }
}

// The first challenge has count 0 and gets the wrong password; the gate refuses it, so a second
// one comes with count 1. The function then cancels, and the load ends with the cancelled error
// instead of a 401.
TEST_F(HTTPAuthentication, WrongPasswordMeetsTheChallengeAgainWithACount) {
  std::vector<Asked> asked;
  TaskOutcome outcome = load(
      requestFor(origin.url("/basic")),
      [](const pf::Id& challenge, pf::ChallengeCompletion handler) {
        std::string method = ps::authenticationMethod(ch::protectionSpace(challenge));
        if (method == pf::kNSURLAuthenticationMethodServerTrust) {
          return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
        }
        if (ch::previousFailureCount(challenge) == 0)
          return handler(pf::NSURLSessionAuthChallengeUseCredential, credential("user", "wrong"));
        handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
      },
      asked);
  std::erase_if(asked, [](const Asked& a) { return a.method == pf::kNSURLAuthenticationMethodServerTrust; });
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].failures, 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorCancelled);
}

TEST_F(HTTPAuthentication, OtherSchemesRaiseTheirMethods) {
  // The NTLM header names no realm, so none may be reported, while the digest one carries "vault".
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"/ntlm", pf::kNSURLAuthenticationMethodNTLM, std::nullopt},
      {"/digest", pf::kNSURLAuthenticationMethodHTTPDigest, std::string("vault")},
  };
  for (const auto& [path, method, realm] : cases) {
    SCOPED_TRACE(path);
    std::vector<Asked> asked;
    TaskOutcome outcome = load(
        requestFor(origin.url(path)),
        [](const pf::Id&, pf::ChallengeCompletion handler) {
          // The one answer suits the server trust challenge as well, so the method needs no check
          // here.
          handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
        },
        asked);
    std::erase_if(asked, [](const Asked& a) { return a.method == pf::kNSURLAuthenticationMethodServerTrust; });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, method);
    EXPECT_EQ(asked[0].realm, realm);
    // A 401 left to default handling is an ordinary response with a body, not a failed load.
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.status(), 401);
    EXPECT_EQ(outcome.body, "who?");
  }
}

// A stream can be read only once. The first POST uses up the request's own stream and is refused,
// so the repeat with the password needs a fresh one from the delegate.
TEST_F(HTTPAuthentication, RetriedBodyStreamComesFromTheDelegate) {
  auto d = pf::make<SessionDelegate>();
  int streamsAsked = 0;
  d->onNeedBodyStream = [&](pf::StreamCompletion handler) {
    ++streamsAsked;
    handler(pf::InputStream::withData(pf::ByteView(std::string_view("payload"))));
  };
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/basic")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(request, "POST");
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, "application/octet-stream", "Content-Type");
  // The length of "payload", given by hand because a stream does not tell its size.
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, "7", "Content-Length");
  pf::msg::NSMutableURLRequest::setHTTPBodyStream(request,
                                                  pf::InputStream::withData(pf::ByteView(std::string_view("payload"))));
  std::vector<Asked> asked;
  TaskOutcome outcome = load(
      request,
      [](const pf::Id& challenge, pf::ChallengeCompletion handler) {
        std::string method = ps::authenticationMethod(ch::protectionSpace(challenge));
        if (method == pf::kNSURLAuthenticationMethodServerTrust) {
          return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
        }
        handler(pf::NSURLSessionAuthChallengeUseCredential, credential("user", "secret"));
      },
      asked, d);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "in:payload");
  // Only a lower bound: the test requires that the delegate was asked, not how many times.
  EXPECT_GE(streamsAsked, 1);
}

TEST_F(HTTPAuthentication, RequestWithoutCookieHandlingNeitherSendsNorStores) {
  origin.respond("GET", "/login", LoopbackResponse{.headers = {{"Set-Cookie", "sid=s1; Path=/"}}, .body = "in"});
  origin.echo("GET", "/whoami");
  // Kept in a variable so that its cookie storage can be examined after the load.
  auto config = pf::URLSessionConfiguration::makeEphemeral();
  pf::Id session = pf::URLSession::make(config, nullptr, nullptr);
  auto quiet = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/login")));
  pf::msg::NSMutableURLRequest::setHTTPShouldHandleCookies(quiet, false);
  // Only read back below; nothing here depends on requests being pipelined.
  pf::msg::NSMutableURLRequest::setHTTPShouldUsePipelining(quiet, true);
  EXPECT_FALSE(pf::msg::NSURLRequest::HTTPShouldHandleCookies(quiet));
  EXPECT_TRUE(pf::msg::NSURLRequest::HTTPShouldUsePipelining(quiet));
  // An untouched request handles cookies by default, which the ordinary login further down relies
  // on.
  EXPECT_TRUE(pf::msg::NSURLRequest::HTTPShouldHandleCookies(requestFor(origin.url("/x"))));
  ASSERT_FALSE(fetch(session, quiet).error);
  // The login answer did carry Set-Cookie, so an empty storage means the cookie was ignored.
  EXPECT_TRUE(pf::msg::NSHTTPCookieStorage::cookies(config->cookieStorage).empty());
  // Stored by an ordinary request, then kept from a quiet one.
  ASSERT_FALSE(fetch(session, requestFor(origin.url("/login"))).error);
  auto whoami = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/whoami")));
  pf::msg::NSMutableURLRequest::setHTTPShouldHandleCookies(whoami, false);
  ASSERT_FALSE(fetch(session, whoami).error);
  auto received = origin.received();
  ASSERT_EQ(received.size(), 3u);
  // Entries 0 and 1 are the two logins, so 2 is the whoami request, sent after the ordinary login
  // had been given a cookie for the path "/".
  EXPECT_FALSE(received[2].header("Cookie"));
}

}  // namespace
