// The base protocol through a test subclass registered ahead of the
// built-in protocol, against a real HTTPS origin on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "NetworkTestKit.h"
#include "engine/facade/Lanternway.h"
#include "network/detail/LWCacheStoragePolicy.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "network/protocol/LWURLProtocolChallengeSender.h"
#include "network/protocol/LWURLSessionDelegatePlaceholder.h"
#include "platform/foundation/Exception.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLResponse.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

using namespace nettest;
namespace up = pf::msg::NSURLProtocol;
namespace rs = pf::msg::NSHTTPURLResponse;
namespace cr = pf::msg::NSCachedURLResponse;

// Ready, so that the tunnel protocol holds none of these loads for a policy.
class HTTPProtocolLoad : public NetworkTest {
 protected:
  HTTPProtocolLoad() { makeReady(); }
};

// A missing response and a missing header both give nullopt. A test that expects the header to be
// absent therefore checks the status as well, or it would pass with no response at all.
std::optional<std::string> header(const lwtest::TaskOutcome& outcome, const std::string& name) {
  return outcome.response ? rs::valueForHTTPHeaderField(outcome.response, name) : std::nullopt;
}

TEST_F(HTTPProtocolLoad, CookiesOfTheResponseLandInTheAppConfigurationsStorage) {
  origin.respond("GET", "/hello", {.status = 200, .headers = {{"Set-Cookie", "session=abc; Path=/"}}, .body = "hi"});
  lwtest::TaskOutcome outcome = load(requestFor("/hello"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "hi");
  // The private session is ephemeral: only the protocol's copy can put the
  // cookie into the process's storage.
  auto cookies =
      pf::msg::NSHTTPCookieStorage::cookiesForURL(pf::HTTPCookieStorage::shared(), *pf::URL::parse(origin.url("/")));
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(pf::msg::NSHTTPCookie::value(cookies[0]), "abc");
  // One request shows that the protocol's private load replaced the app's own and did not run
  // beside it.
  EXPECT_EQ(origin.requestCount(), 1u);
}

TEST_F(HTTPProtocolLoad, A503BecomesAnErrorOfTheHostWithoutResponse) {
  origin.respond("GET", "/busy", 503, "busy");
  auto delegate = pf::make<lwtest::SessionDelegate>();
  lwtest::TaskOutcome outcome = load(requestFor("/busy"), delegate);
  ASSERT_TRUE(outcome.error);
  // The error is made from the answer: the host becomes its domain and the status its code.
  EXPECT_EQ(outcome.error->domain(), "127.0.0.1");
  EXPECT_EQ(outcome.error->code(), 503);
  // The status has to be examined before anything is passed on. Once the delegate has been given a
  // response or data, the load can no longer look like a plain failure.
  EXPECT_FALSE(delegate->response);
  EXPECT_EQ(outcome.body, "");
}

// One row of the redirect table: caching and cookie are the inputs, stored is the expected result.
// The name becomes the suffix of the test's name, where googletest accepts only letters, digits
// and underscores.
struct RedirectCacheCase {
  const char* name;
  bool caching;
  bool cookie;
  bool stored;
};

class PermanentRedirect : public HTTPProtocolLoad, public ::testing::WithParamInterface<RedirectCacheCase> {};

TEST_P(PermanentRedirect, IsCachedOnlyWithCachingAllowedAndNoCookie) {
  const RedirectCacheCase& c = GetParam();
  setUseCaching(c.caching);
  lwtest::LoopbackResponse moved{.status = 301, .headers = {{"Location", "/new"}}};
  // The cookie sits on the 301 itself and not on the page it leads to, because it is the redirect
  // that is or is not stored.
  if (c.cookie) moved.headers.push_back({"Set-Cookie", "moved=1; Path=/"});
  origin.respond("GET", "/old", moved);
  origin.respond("GET", "/new", 200, "new home");
  auto delegate = pf::make<lwtest::SessionDelegate>();
  lwtest::TaskOutcome outcome = load(requestFor("/old"), delegate);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "new home");
  // The lookup uses the old address: the entry belongs to the request that was redirected. Finding
  // /new in the cache would say nothing about the 301.
  pf::Id entry = pf::msg::NSURLCache::cachedResponseForRequest(pf::URLCache::shared(), requestFor("/old"));
  // Compares presence with the expectation, so a row fails both on a missing entry and on one that
  // should not be there. Rows without an entry end here, as the checks below need one.
  ASSERT_EQ(entry != nullptr, c.stored);
  if (!c.stored) return;
  EXPECT_EQ(rs::statusCode(cr::response(entry)), 301);
  // The origin sent neither a Cache-Control nor a body with its 301, so both were added on
  // storing. The lifetime is 7 × 86400 = 604800 seconds, seven days; a later change to it or to
  // the body text must be repeated here.
  EXPECT_EQ(rs::valueForHTTPHeaderField(cr::response(entry), "Cache-Control"),
            std::optional<std::string>("max-age=604800"));
  auto* data = pf::objectAs<pf::Data>(cr::data(entry).get());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->bytes().asStringView(), "301PermMove");
}

INSTANTIATE_TEST_SUITE_P(Cases, PermanentRedirect,
                         ::testing::Values(RedirectCacheCase{"CachingOnNoCookie", true, false, true},
                                           RedirectCacheCase{"CachingOff", false, false, false},
                                           RedirectCacheCase{"WithCookie", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPProtocolLoad, TheAppsDelegateSeesARedirectWithoutTheMark) {
  origin.redirect("/from", 302, "/to");
  origin.respond("GET", "/to", 200, "there");
  auto delegate = pf::make<lwtest::SessionDelegate>();
  // Starts as true, so the test also fails if the redirect handler never runs.
  bool marked = true;
  delegate->onRedirect = [&marked](const pf::Id&, const pf::Id& request, pf::RequestCompletion handler) {
    // The mark is what makes canInitWithRequest turn a request down. If it stayed on the request
    // offered to the app, the protocol would not take the load again after the redirect.
    marked = up::propertyForKey(pf::URLProtocol::runtimeClass(), testMarkKey(), request) != nullptr;
    handler(request);
  };
  lwtest::TaskOutcome outcome = load(requestFor("/from"), delegate);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.body, "there");
  ASSERT_EQ(delegate->redirects.size(), 1u);
  EXPECT_FALSE(marked);
}

TEST_F(HTTPProtocolLoad, ASeededEntryRevalidatedWith304IsTheAnswer) {
  setUseCaching(true);
  // The body reveals the path taken: "cached" can only come from the stored entry after a 304,
  // "fresh" only from a full answer by the origin.
  origin.route("GET", "/doc", [](const lwtest::LoopbackRequest& request) {
    if (request.header("If-None-Match") == std::optional<std::string>("\"v1\""))
      return lwtest::LoopbackResponse{.status = 304, .headers = {{"ETag", "\"v1\""}}};
    return lwtest::LoopbackResponse{.status = 200, .headers = {{"ETag", "\"v1\""}}, .body = "fresh"};
  });
  // The app's cache holds a stale entry with a validator.
  auto stale = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url("/doc")), 200, "HTTP/1.1",
                                         {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=0"}});
  pf::msg::NSURLCache::storeCachedResponseForRequest(
      pf::URLCache::shared(), pf::CachedURLResponse::make(stale, pf::make<pf::Data>(pf::Bytes::fromString("cached"))),
      requestFor("/doc"));

  lwtest::TaskOutcome outcome = load(requestFor("/doc"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  // The 304 stays between the protocol and the origin; the app gets the status and the body of the
  // stored entry.
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "cached");
  EXPECT_FALSE(header(outcome, kLWCachedResponseMarkerHeader));
  auto seen = origin.received();
  // One request in all: the 304 settles the load, and no second, unconditional request follows it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("If-None-Match"), std::optional<std::string>("\"v1\""));
}

// The app's fresh entry answers without the origin: as a valid cached
// response, unless it must be revalidated (in any case of letters), when it
// reaches the app as an ordinary response that is offered for caching.
TEST_F(HTTPProtocolLoad, AFreshSeededEntryIsValidUnlessItMustRevalidate) {
  setUseCaching(true);
  origin.respond("GET", "/fresh", 200, "from the origin");
  struct Case {
    const char* control;
    bool ordinary;
  };
  for (const Case& c : {Case{"max-age=600", false}, Case{"max-age=600, MUST-Revalidate", true}}) {
    SCOPED_TRACE(c.control);
    auto fresh = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url("/fresh")), 200, "HTTP/1.1",
                                           {{"Cache-Control", c.control}});
    // Storing under the same request replaces the previous round's entry, so each round meets its
    // own Cache-Control.
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        pf::URLCache::shared(), pf::CachedURLResponse::make(fresh, pf::make<pf::Data>(pf::Bytes::fromString("cached"))),
        requestFor("/fresh"));
    auto delegate = pf::make<FullSessionDelegate>();
    lwtest::TaskOutcome outcome = load(requestFor("/fresh"), delegate);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(outcome.body, "cached");
    EXPECT_FALSE(header(outcome, kLWCachedResponseMarkerHeader));
    // Status and body are the same in both rounds; only the offer for caching tells an ordinary
    // response from a valid cached one.
    EXPECT_EQ(delegate->offeredForCaching.load(), c.ordinary);
  }
  // The count covers both rounds. must-revalidate takes effect once an entry is stale, and this
  // one stays fresh for 600 seconds, so the second round needs no request either.
  EXPECT_EQ(origin.requestCount(), 0u);
}

TEST_F(HTTPProtocolLoad, AServerSendingTheMarkerGetsAnOrdinaryResponse) {
  setUseCaching(true);
  // The marker's name also serves as its value. It arrives from the origin here, so the answer
  // must be treated like any other and lose the header on its way to the app.
  origin.respond(
      "GET", "/forged",
      {.status = 200, .headers = {{kLWCachedResponseMarkerHeader, kLWCachedResponseMarkerHeader}}, .body = "real"});
  lwtest::TaskOutcome outcome = load(requestFor("/forged"));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, "real");
  EXPECT_FALSE(header(outcome, kLWCachedResponseMarkerHeader));
}

// A challenge the app is asked carries the server's answer as its failure
// response, without the marker too.
TEST_F(HTTPProtocolLoad, AChallengesFailureResponseCarriesNoMarker) {
  setUseCaching(true);
  origin.respond("GET", "/locked",
                 {.status = 401,
                  .headers = {{"WWW-Authenticate", "Basic realm=\"vault\""},
                              {kLWCachedResponseMarkerHeader, kLWCachedResponseMarkerHeader}},
                  .body = "locked"});
  auto delegate = pf::make<lwtest::SessionDelegate>();
  // Both stay empty if the handler never runs or the challenge has no failure response. The check
  // of failureStatus then fails, which keeps the check of the absent marker from passing on
  // nothing.
  std::optional<std::int64_t> failureStatus;
  std::optional<std::string> marker;
  delegate->onChallenge = [&](const pf::Id& challenge, pf::ChallengeCompletion handler) {
    pf::Id failure = pf::msg::NSURLAuthenticationChallenge::failureResponse(challenge);
    if (failure) {
      failureStatus = rs::statusCode(failure);
      marker = rs::valueForHTTPHeaderField(failure, kLWCachedResponseMarkerHeader);
    }
    // Default handling with no credential lets the 401 through as the final response. The load
    // ends without an error, and the marker can be checked on the challenge's response and on the
    // app's.
    handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
  };
  lwtest::TaskOutcome outcome = load(requestFor("/locked"), delegate);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 401);
  EXPECT_EQ(failureStatus, 401);
  EXPECT_FALSE(marker);
  EXPECT_FALSE(header(outcome, kLWCachedResponseMarkerHeader));
}

TEST_F(HTTPProtocolLoad, AcceptanceAndCanonicalForm) {
  pf::Class* cls = testProtocolClass();
  auto request = [](const std::string& url) { return pf::MutableURLRequest::with(*pf::URL::parse(url)); };
  // The scheme is compared without regard to case.
  EXPECT_TRUE(up::canInitWithRequest(cls, request("HTTPS://example.com/a")));
  EXPECT_FALSE(up::canInitWithRequest(cls, request("ftp://example.com/a")));
  auto marked = request("https://example.com/a");
  // The mark counts by its presence: an empty data object is enough. It is set through the base
  // class because request properties are kept per request and key, not per protocol class.
  up::setProperty(pf::URLProtocol::runtimeClass(), pf::make<pf::Data>(), testMarkKey(), marked);
  EXPECT_FALSE(up::canInitWithRequest(cls, marked));
  // Another class's mark does not stop this one.
  auto other = request("https://example.com/a");
  // The key names the class that set it, so a request already handled by one protocol can still be
  // taken by the next one, while no protocol takes its own request twice.
  up::setProperty(pf::URLProtocol::runtimeClass(), pf::make<pf::Data>(), "LWTunnelingURLProtocolDidProcessRequest",
                  other);
  EXPECT_TRUE(up::canInitWithRequest(cls, other));
  // The canonical form carries neither the mark nor a spooling service.
  pf::Id canonical = up::canonicalRequestForRequest(cls, marked);
  EXPECT_FALSE(up::propertyForKey(pf::URLProtocol::runtimeClass(), testMarkKey(), canonical));
  EXPECT_EQ(lw::msg::LWHTTPURLProtocol::didProcessRequestPropertyKey(cls), "LWTestHTTPURLProtocolDidProcessRequest");
  // Without an engine nothing is taken.
  lw::msg::Lanternway::stop(Lanternway::shared());
  EXPECT_FALSE(up::canInitWithRequest(cls, request("https://example.com/a")));
}

TEST(HTTPProtocolClass, ASubclassWithASessionLevelChallengeHandlerIsRefused) {
  // The added method is all that sets this class apart from its parent. Building it succeeds; the
  // refusal comes only when an instance is allocated.
  pf::Class* cls = pf::ClassBuilder("LWTestSessionLevelProtocol", LWHTTPURLProtocol::runtimeClass())
                       .method(pf::msg::NSURLSessionDelegate::didReceiveChallenge,
                               [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, pf::ChallengeCompletion) {})
                       .build();
  try {
    pf::msg::NSObject::alloc(cls);
    FAIL() << "no exception";
  } catch (const pf::Exception& e) {
    EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
    EXPECT_EQ(e.reason(),
              "Please use task level 'URLSession:task:didReceiveChallenge:completionHandler:' instead of sesssion "
              "level 'URLSession:didReceiveChallenge:completionHandler:' in order to pervent conflicts");
  }
}

TEST(CacheStoragePolicy, FollowsStatusMethodAndCacheControl) {
  // A null control or range means that the header is not set at all. range comes last and has a
  // default, so only the rows about ranges mention it.
  struct Case {
    const char* what;
    const char* url;
    const char* method;
    int status;
    const char* responseControl;
    const char* requestControl;
    std::uint64_t policy;
    const char* range = nullptr;  // the request's Range
  };
  // An https answer may stay in memory only, an http one may also go to disk. A no-store in the
  // response forbids storing in any case of letters; in the request it takes no-store and no-cache
  // together, so the POST answered 404 with no-store alone is still kept in memory. A range
  // forbids storing from either side: a 206 is refused even if no range was asked for, and a 200
  // is refused if one was.
  const Case cases[] = {
      {"https GET", "https://a.example/x", "GET", 200, nullptr, nullptr, pf::NSURLCacheStorageAllowedInMemoryOnly},
      {"http GET", "http://a.example/x", "GET", 200, nullptr, nullptr, pf::NSURLCacheStorageAllowed},
      {"PUT", "https://a.example/x", "PUT", 200, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed},
      {"302", "https://a.example/x", "GET", 302, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed},
      {"no-store answer", "https://a.example/x", "GET", 200, "No-Store", nullptr, pf::NSURLCacheStorageNotAllowed},
      {"both in request", "https://a.example/x", "GET", 200, nullptr, "no-store, no-cache",
       pf::NSURLCacheStorageNotAllowed},
      {"no-store alone", "https://a.example/x", "POST", 404, nullptr, "no-store",
       pf::NSURLCacheStorageAllowedInMemoryOnly},
      {"lower-case get", "https://a.example/x", "get", 200, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed},
      {"a part", "https://a.example/x", "GET", 206, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed},
      {"a part over http", "http://a.example/x", "GET", 206, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed},
      {"the whole for a range", "https://a.example/x", "GET", 200, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed,
       "bytes=0-"},
      {"a part for its range", "https://a.example/x", "GET", 206, nullptr, nullptr, pf::NSURLCacheStorageNotAllowed,
       "bytes=0-3"},
  };
  for (const Case& c : cases) {
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(c.url));
    // The method goes in as the row spells it; the "get" row depends on it not being turned into
    // upper case on the way.
    pf::msg::NSMutableURLRequest::setHTTPMethod(request, c.method);
    if (c.requestControl)
      pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, std::string(c.requestControl), "Cache-Control");
    if (c.range) pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, std::string(c.range), "Range");
    pf::HTTPHeaderFields fields;
    if (c.responseControl) fields["Cache-Control"] = c.responseControl;
    auto response = pf::HTTPURLResponse::make(*pf::URL::parse(c.url), c.status, "HTTP/1.1", fields);
    EXPECT_EQ(QV_LW_CacheStoragePolicyForRequestAndResponse(request, response), c.policy) << c.what;
  }
}

TEST(ChallengeSender, EachSenderMethodAnswersOnceWithItsDispositionAndTheFirstWins) {
  namespace snd = pf::msg::NSURLAuthenticationChallengeSender;
  pf::Id credential = pf::msg::NSURLCredential::credentialWithUserPassword(pf::URLCredential::runtimeClass(), "u", "p",
                                                                           pf::NSURLCredentialPersistenceNone);
  struct Case {
    std::function<void(const pf::Id& sender)> answer;
    std::int64_t disposition;
    bool withCredential;
  };
  // The numbers are the platform's challenge dispositions. 0 appears twice, with a credential and
  // without one, so the first two rows differ only in withCredential.
  const Case cases[] = {
      {[&](const pf::Id& s) { snd::useCredential(s, credential, nullptr); }, 0, true},
      {[](const pf::Id& s) { snd::continueWithoutCredential(s, nullptr); }, 0, false},
      {[](const pf::Id& s) { snd::cancelAuthenticationChallenge(s, nullptr); }, 2, false},
      {[](const pf::Id& s) { snd::performDefaultHandling(s, nullptr); }, 1, false},
      {[](const pf::Id& s) { snd::rejectProtectionSpaceAndContinue(s, nullptr); }, 3, false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::int64_t, bool>> answers;
    // The block notes the disposition and whether a credential came with it, and the vector's size
    // shows how often it was called.
    pf::Id sender = LWURLProtocolChallengeSender::make(
        [&answers](std::int64_t d, const pf::Id& k) { answers.emplace_back(d, k != nullptr); });
    c.answer(sender);
    // In the row that cancels, this repeats the same answer and only the count can show that it
    // was dropped. In the others a wrong winner would also show as disposition 2.
    snd::cancelAuthenticationChallenge(sender, nullptr);  // too late
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, c.disposition);
    EXPECT_EQ(answers[0].second, c.withCredential);
  }
}

namespace dd = pf::msg::NSURLSessionDataDelegate;

// A session delegate that counts the data it is given.
struct PlaceholderTarget : pf::Object {
  // The class implements didReceiveData, the one selector these tests ask for, so a positive
  // answer from the placeholder can only reflect its delegate.
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("LWTestPlaceholderTarget")
                                .native<PlaceholderTarget>()
                                .method(dd::didReceiveData, [](PlaceholderTarget* self, pf::Sel, const pf::Id&,
                                                               const pf::Id&, const pf::Id&) { ++self->count; })
                                .build();
    return cls;
  }
  std::atomic<int> count{0};
};

TEST(DelegatePlaceholder, ForwardsWhileItsDelegateLivesAndDropsAfterwards) {
  pf::Id placeholder = LWURLSessionDelegatePlaceholder::make();
  // What the placeholder claims to respond to follows its delegate at that moment. With none set
  // it must say no, or a session would send it messages nobody handles.
  EXPECT_FALSE(pf::msg::NSObject::respondsToSelector(placeholder, dd::didReceiveData.sel()));
  auto target = pf::make<PlaceholderTarget>();
  lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, target);
  EXPECT_TRUE(pf::msg::NSObject::respondsToSelector(placeholder, dd::didReceiveData.sel()));
  // Null arguments are enough, because the target ignores them and only counts.
  dd::didReceiveData(placeholder, nullptr, nullptr, nullptr);
  EXPECT_EQ(target->count.load(), 1);
  // Drops the test's own reference. The placeholder must not keep its delegate alive, or the
  // target would survive this line and the next check would fail.
  target.reset();
  EXPECT_FALSE(pf::msg::NSObject::respondsToSelector(placeholder, dd::didReceiveData.sel()));
  dd::didReceiveData(placeholder, nullptr, nullptr, nullptr);  // dropped quietly
}

// The protocol lets go of the placeholder on the loader thread while the
// private session's queue is still asking it and forwarding through it.
TEST(DelegatePlaceholder, ReplacedOnOneThreadWhileAnotherForwards) {
  pf::Id placeholder = LWURLSessionDelegatePlaceholder::make();
  auto target = pf::make<PlaceholderTarget>();
  lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, target);  // as before the session starts
  std::atomic<bool> replaced{false};
  std::thread loader([&] {
    // Even rounds set the target and odd rounds set null. The last round is 19999, an odd number,
    // so the placeholder is left without a delegate when the thread ends.
    for (int i = 0; i < 20000; ++i)
      lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, i % 2 ? pf::Id() : pf::Id(target));
    replaced = true;
  });
  // Runs until the loader is done, so the two threads overlap for as long as the swapping lasts.
  // The delegate can vanish between the question and the message, so a yes from the first call
  // promises nothing for the second; the message must then be dropped, not crash.
  while (!replaced.load()) {
    (void)pf::msg::NSObject::respondsToSelector(placeholder, dd::didReceiveData.sel());
    dd::didReceiveData(placeholder, nullptr, nullptr, nullptr);
  }
  loader.join();
  // Needed because the loader's last round left null behind; without it the final message would be
  // dropped.
  lw::msg::LWURLSessionDelegatePlaceholder::setDelegate(placeholder, target);
  // How many messages got through during the race depends on timing, so only the step from this
  // number to the next is checked.
  const int before = target->count.load();
  dd::didReceiveData(placeholder, nullptr, nullptr, nullptr);
  EXPECT_EQ(target->count.load(), before + 1);
}

}  // namespace
