// Requests taken before the engine is ready wait for it: readiness releases
// them (a covered one goes through the gateway, an uncovered one directly,
// handling cookies as the app's task does, its redirects judged by the rules
// afresh), a deadline on the virtual clock fails them with -1001, stop wakes
// every waiter, and a load cancelled while it waits sends nothing anywhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "TunnelTestKit.h"
#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/Application.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"

namespace {

using namespace tunneltest;
namespace ses = pf::msg::NSURLSession;
namespace tk = pf::msg::NSURLSessionTask;
namespace cs = pf::msg::NSHTTPCookieStorage;
using lwtest::LoopbackResponse;

constexpr const char* kWaiting = "Waiting for Lanternway library to be ready.";

class HeldRequests : public TunnelTest {
 protected:
  HeldRequests() {
    LWLog::setLogLevel(LWLogLevelDebug);
    origin.respond("GET", "/hello", 200, "hi");
    usePolicy(defaultPolicy());
  }
  ~HeldRequests() override { pf::Clock::useReal(); }

  struct Held {
    std::shared_ptr<lwtest::SessionDelegate> delegate;
    pf::Id session;
    pf::Id task;
  };
  // Starts a load and returns once COUNT waiters are waiting.
  Held hold(const std::string& url, double timeout = 60, std::size_t count = 1) {
    auto delegate = pf::make<lwtest::SessionDelegate>();
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(url));
    pf::msg::NSMutableURLRequest::setTimeoutInterval(request, timeout);
    return hold(appSession(delegate), delegate, request, count);
  }
  // Starts REQUEST in SESSION (whose delegate is DELEGATE) and returns once
  // COUNT waiters are waiting.
  Held hold(const pf::Id& session, std::shared_ptr<lwtest::SessionDelegate> delegate, const pf::Id& request,
            std::size_t count = 1) {
    Held h{std::move(delegate), session, ses::dataTaskWithRequest(session, request)};
    tk::resume(h.task);
    waitForLine(kWaiting, count);
    return h;
  }
  void waitForLine(const char* line, std::size_t count = 1) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.count(line) < count && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_GE(log.count(line), count) << line;
  }

  // The shared store's cookie COOKIE ("name=value; ...") for URL.
  void storeCookie(const std::string& url, const std::string& cookie) {
    auto parsed = pf::URL::parse(url);
    auto made = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(),
                                                                       {{"Set-Cookie", cookie}}, *parsed);
    cs::setCookiesForURL(pf::HTTPCookieStorage::shared(), made, parsed, std::nullopt);
  }
  // The names of the shared store's cookies for URL.
  std::vector<std::string> storedCookieNames(const std::string& url) {
    std::vector<std::string> names;
    for (const pf::Id& cookie : cs::cookiesForURL(pf::HTTPCookieStorage::shared(), *pf::URL::parse(url)))
      names.push_back(pf::msg::NSHTTPCookie::name(cookie));
    return names;
  }
  void dropStoredCookies(const std::string& url) {
    for (const pf::Id& cookie : cs::cookiesForURL(pf::HTTPCookieStorage::shared(), *pf::URL::parse(url)))
      cs::deleteCookie(pf::HTTPCookieStorage::shared(), cookie);
  }

  pf::SystemLogCapture log;
};

TEST_F(HeldRequests, ReadinessReleasesCoveredAndUncoveredLoads) {
  Held covered = hold(appURL("/held"));
  Held direct = hold(origin.url("/hello"), 60, 2);
  makeReady();
  lwtest::TaskOutcome tunnelled = lwtest::waitFor(*covered.delegate);
  ASSERT_FALSE(tunnelled.error) << tunnelled.error->description();
  EXPECT_EQ(tunnelled.body, "OK");
  lwtest::TaskOutcome untunnelled = lwtest::waitFor(*direct.delegate);
  ASSERT_FALSE(untunnelled.error) << untunnelled.error->description();
  EXPECT_EQ(untunnelled.body, "hi");
  EXPECT_TRUE(log.contains("Bypassing tunneling the request"));
  EXPECT_EQ(gateway.requestCount(), 1u);
}

// An uncovered request taken before readiness loads directly; its server's
// redirect into a covered host is a new request that the rules judge afresh,
// so it goes through the gateway, as the same load made after readiness
// does. The covered host's own server never hears from the app.
TEST_F(HeldRequests, RedirectOfADirectLoadIntoACoveredHostGoesThroughTheGateway) {
  lwtest::LoopbackOrigin covered{{.identity = lwtest::CertificateFactory::server(pki.ca, kAppHost)}};
  covered.respond("GET", "/secret", 200, "direct");
  const std::string secret = "https://" + std::string(kAppHost) + ":" + std::to_string(covered.port()) + "/secret";
  origin.redirect("/held", 302, secret);
  struct Case {
    const char* name;
    bool held;
  };
  for (const Case& c : {Case{"held before readiness", true}, Case{"made after readiness", false}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = gateway.requestCount();
    lwtest::TaskOutcome outcome;
    if (c.held) {
      Held h = hold(origin.url("/held"));
      makeReady();
      outcome = lwtest::waitFor(*h.delegate);
      EXPECT_TRUE(log.contains("Bypassing tunneling the request"));
    } else {
      outcome = load(requestFor("/held"));
    }
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(outcome.body, "OK");
    EXPECT_EQ(covered.requestCount(), 0u);
    auto received = gateway.received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().header("X-Quorvane-App-OriginalURL"), secret);
  }
}

// How the app's task handles cookies: its session's configuration and its
// request, and what the origin then sees and the shared store keeps.
struct CookieRow {
  const char* name;
  bool ephemeral;                   // the app's session is ephemeral
  bool configurationSetsCookies;    // HTTPShouldSetCookies of its configuration
  bool requestHandlesCookies;       // HTTPShouldHandleCookies of the request
  const char* appCookie;            // a Cookie field the app set, or null
  const char* sent;                 // the first request's Cookie field ("" none)
  std::vector<std::string> landed;  // names in the redirect target's Cookie field
  std::vector<std::string> kept;    // names the shared store holds after
  const char* appCookieName = "Cookie";  // the name the app spelt its field with
};

class HeldDirectLoadCookies : public HeldRequests, public ::testing::WithParamInterface<CookieRow> {
 protected:
  pf::Id sessionFor(const CookieRow& row, const pf::Id& delegate) {
    namespace cf = pf::msg::NSURLSessionConfiguration;
    pf::Class* cls = pf::URLSessionConfiguration::runtimeClass();
    pf::Id config = row.ephemeral ? cf::ephemeralSessionConfiguration(cls) : cf::defaultSessionConfiguration(cls);
    cf::setHTTPShouldSetCookies(config, row.configurationSetsCookies);
    return ses::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(), config, delegate, nullptr);
  }
  pf::Id requestFor(const CookieRow& row) {
    namespace mr = pf::msg::NSMutableURLRequest;
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/held")));
    mr::setHTTPShouldHandleCookies(request, row.requestHandlesCookies);
    if (row.appCookie) mr::setValueForHTTPHeaderField(request, std::string(row.appCookie), row.appCookieName);
    return request;
  }
};

std::vector<std::string> cookieNames(const std::optional<std::string>& field) {
  std::vector<std::string> names;
  const std::string text = field.value_or("");
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find(';'));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (!pair.empty()) names.emplace_back(pair.substr(0, pair.find('=')));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The direct load of a held request handles cookies as the loading system
// handles them for the app's task after readiness: the task configuration's
// store, only when its configuration and its request say so, never over a
// Cookie field the app set; the cookies its answers set (the redirect's and
// the final answer's) are kept under the same conditions.
TEST_P(HeldDirectLoadCookies, FollowTheAppsTaskAsAfterReadiness) {
  const CookieRow& row = GetParam();
  origin.route("GET", "/held", [](const lwtest::LoopbackRequest&) {
    return LoopbackResponse{.status = 302, .headers = {{"Location", "/landed"}, {"Set-Cookie", "hop=h1; Path=/"}}};
  });
  origin.respond("GET", "/landed",
                 LoopbackResponse{.status = 200, .headers = {{"Set-Cookie", "fresh=f1; Path=/"}}, .body = "landed"});
  const std::string site = origin.url("/");
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held before readiness" : "made after readiness");
    dropStoredCookies(site);
    storeCookie(site, "sid=s7; Path=/");
    const std::size_t before = origin.requestCount();
    auto delegate = pf::make<lwtest::SessionDelegate>();
    pf::Id session = sessionFor(row, delegate);
    if (held) {
      hold(session, delegate, requestFor(row));
      makeReady();
    } else {
      tk::resume(ses::dataTaskWithRequest(session, requestFor(row)));
    }
    lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
    ses::finishTasksAndInvalidate(session);
    auto received = origin.received();
    auto kept = storedCookieNames(site);
    std::sort(kept.begin(), kept.end());
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "landed");
    ASSERT_EQ(received.size(), before + 2);
    EXPECT_EQ(received[before].path, "/held");
    EXPECT_EQ(received[before].header("Cookie").value_or(""), row.sent);
    EXPECT_EQ(received[before + 1].path, "/landed");
    EXPECT_EQ(cookieNames(received[before + 1].header("Cookie")), row.landed);
    EXPECT_EQ(kept, row.kept);
  }
  EXPECT_TRUE(log.contains("Bypassing tunneling the request"));
  EXPECT_EQ(gateway.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldDirectLoadCookies,
    ::testing::Values(
        CookieRow{"DefaultSession", false, true, true, nullptr, "sid=s7", {"hop", "sid"}, {"fresh", "hop", "sid"}},
        CookieRow{"EphemeralSession", true, true, true, nullptr, "", {"hop"}, {"sid"}},
        CookieRow{"ConfigurationSetsNone", false, false, true, nullptr, "", {}, {"sid"}},
        CookieRow{"RequestHandlesNone", false, true, false, nullptr, "", {}, {"sid"}},
        CookieRow{"AppsOwnCookieField", false, true, true, "app=1", "app=1", {"app"}, {"fresh", "hop", "sid"}},
        CookieRow{
            "AppsOwnFieldInLowerCase", false, true, true, "app=1", "app=1", {"app"}, {"fresh", "hop", "sid"}, "cookie"},
        CookieRow{"AppsOwnFieldRequestHandlesNone", false, true, false, "app=1", "app=1", {"app"}, {"sid"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A held load sent directly over a permanent redirect the app's cache keeps
// is led to the target; neither the redirect the app's delegate sees nor
// the answer carries the marker of the entry the load seeded.
TEST_F(HeldRequests, ADirectLoadOverAKeptRedirectShowsNoMarker) {
  setUseCaching(true);
  origin.respond("GET", "/landed", 200, "landed");
  struct Load {
    int status;
    Held held;
    std::vector<std::optional<std::string>> markers;  // of the redirects the delegate saw
  };
  std::vector<std::unique_ptr<Load>> loads;
  for (int status : {301, 308}) {
    const std::string from = "/kept-" + std::to_string(status);
    auto moved = pf::HTTPURLResponse::make(*pf::URL::parse(origin.url(from)), status, "HTTP/1.1",
                                           {{"Location", "/landed"}, {"Cache-Control", "max-age=600"}});
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        pf::URLCache::shared(), pf::CachedURLResponse::make(moved, pf::make<pf::Data>()), requestFor(from));
    auto load = std::make_unique<Load>();
    load->status = status;
    auto delegate = pf::make<lwtest::SessionDelegate>();
    delegate->onRedirect = [markers = &load->markers](const pf::Id& response, const pf::Id& request,
                                                      pf::RequestCompletion handler) {
      markers->push_back(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(response, kLWCachedResponseMarkerHeader));
      handler(request);
    };
    load->held = hold(appSession(delegate), delegate, requestFor(from), loads.size() + 1);
    loads.push_back(std::move(load));
  }
  makeReady();
  for (auto& load : loads) {
    SCOPED_TRACE(load->status);
    lwtest::TaskOutcome outcome = lwtest::waitFor(*load->held.delegate);
    ses::finishTasksAndInvalidate(load->held.session);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body, "landed");
    EXPECT_FALSE(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(outcome.response, kLWCachedResponseMarkerHeader));
    EXPECT_EQ(load->markers, std::vector<std::optional<std::string>>{std::nullopt});
  }
  EXPECT_TRUE(log.contains("Bypassing tunneling the request"));
  EXPECT_EQ(origin.requestCount(), 2u);  // the target alone, once a load
}

TEST_F(HeldRequests, DeadlineOnTheVirtualClockFailsWithTimeout) {
  pf::Clock::useVirtual(static_cast<double>(std::time(nullptr)));
  Held h = hold(appURL("/late"), 0.5);
  pf::Clock::advance(0.4);
  lwtest::TaskOutcome outcome = lwtest::waitFor(*h.delegate);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain(), pf::kNSURLErrorDomain);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorTimedOut);
  const pf::Plist* reason = outcome.error->userInfo().find("NSLocalizedFailureReason");
  ASSERT_TRUE(reason && reason->asString());
  EXPECT_EQ(*reason->asString(), "Request timed out earlier than tunneling config was received.");
  EXPECT_EQ(gateway.requestCount(), 0u);
}

TEST_F(HeldRequests, StopWakesEveryWaiter) {
  Held first = hold(origin.url("/hello"));
  Held second = hold(origin.url("/hello"), 60, 2);
  lw::msg::Lanternway::stop(Lanternway::shared());
  // Each decides again: once the engine is gone the SDK takes nothing and it
  // loads directly; while the engine still stands nothing was configured and
  // it fails as a held request does. Never through the gateway.
  for (Held* h : {&first, &second}) {
    lwtest::TaskOutcome outcome = lwtest::waitFor(*h->delegate);
    if (outcome.error) {
      EXPECT_EQ(outcome.error->code(), pf::NSURLErrorTimedOut);
    } else {
      EXPECT_EQ(outcome.body, "hi");
    }
  }
  EXPECT_EQ(gateway.requestCount(), 0u);
}

TEST_F(HeldRequests, CancelledWhileHeldSendsNothing) {
  Held h = hold(appURL("/cancelled"));
  tk::cancel(h.task);
  lwtest::TaskOutcome outcome = lwtest::waitFor(*h.delegate);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), pf::NSURLErrorCancelled);
  waitForLine("Stop Loading");  // the loading system stops the load after telling the app
  makeReady();
  waitForLine("The request was stopped while it waited; dropping it.");
  EXPECT_EQ(gateway.requestCount(), 0u);
  EXPECT_EQ(origin.requestCount(), 0u);
}

TEST_F(HeldRequests, BackgroundBeforeReadinessDecidesWithTheCachedConfiguration) {
  // The engine holds no configuration yet; the cache has the policy.
  companions.script().configurations.erase(104);
  companions.script().cachedConfigurations[104] = tunnelingConfigOf(defaultPolicy());
  pf::Application::shared()->enterBackground();
  lwtest::TaskOutcome covered = load(lwtest::requestFor(appURL("/bg")));
  ASSERT_FALSE(covered.error) << covered.error->description();
  EXPECT_EQ(covered.body, "OK");
  EXPECT_EQ(gateway.requestCount(), 1u);
  lwtest::TaskOutcome direct = load(lwtest::requestFor(origin.url("/hello")));
  ASSERT_FALSE(direct.error) << direct.error->description();
  EXPECT_EQ(direct.body, "hi");
  EXPECT_EQ(log.count(kWaiting), 0u);
}

}  // namespace
