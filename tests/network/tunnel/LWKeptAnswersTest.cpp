// What the app's cache keeps of loads through the tunnel, through Client TLS
// and through no SDK class, and what it answers later: a HEAD's answer never
// answers a GET, a HEAD over a kept GET answer gets its headers without the
// body, a POST's answer (a permanent redirect too) never answers a GET, an
// entry answers only requests that match the fields it varies on, and a
// request that may not load fails when nothing is kept. A kept answer
// answers only a request it covers: the whole body (never a part, never a
// range), the varied fields as the load sends them (so none that the loading
// system fills in from its stores), under the cache policy the session
// resolves; an unsafe method that succeeds ends what is kept for its URL.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TunnelTestKit.h"
#include "platform/dispatch/Clock.h"
#include "platform/host/Env.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/objects/Data.h"

namespace {

using namespace tunneltest;
using lwtest::LoopbackResponse;
namespace mr = pf::msg::NSMutableURLRequest;

std::string httpDate(double unixDate) {
  std::time_t t = static_cast<std::time_t>(unixDate);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// The ways a load of the app goes.
enum class Road { Tunnel, ClientTLS, NoSDK };

const char* nameOf(Road road) {
  switch (road) {
    case Road::Tunnel: return "tunnel";
    case Road::ClientTLS: return "Client TLS";
    case Road::NoSDK: return "no SDK class";
  }
  return "";
}

class KeptAnswers : public TunnelTest {
 protected:
  KeptAnswers() {
    usePolicy(defaultPolicy());
    setUseCaching(true);
    makeReady();
  }

  // Sets up ROAD; answers for PATH then come from `serve`.
  void take(Road road) {
    road_ = road;
    if (road == Road::ClientTLS) {
      useClientTLS({{pki.ca.der(), {"127.0.0.1"}}}, false);
    } else {
      companions.script().configurations.erase(114);
    }
  }
  std::string url(const std::string& path) const { return road_ == Road::Tunnel ? appURL(path) : origin.url(path); }
  // The server that answers the app's URLs on the current road.
  lwtest::LoopbackServer& server() {
    return road_ == Road::Tunnel ? static_cast<lwtest::LoopbackServer&>(gateway) : origin;
  }
  // Answers METHOD requests for PATH with RESPONSE (the gateway answers
  // every request alike).
  void serve(const std::string& method, const std::string& path, LoopbackResponse response) {
    if (road_ == Road::Tunnel) {
      gateway.answer(std::move(response));
    } else {
      origin.respond(method, path, std::move(response));
    }
  }
  pf::Id request(const std::string& method, const std::string& path) {
    auto made = pf::MutableURLRequest::with(*pf::URL::parse(url(path)));
    mr::setHTTPMethod(made, method);
    return made;
  }
  // A load through a session of the app whose default configuration
  // CONFIGURE shapes first.
  lwtest::TaskOutcome loadWith(const pf::Id& request, const std::function<void(const pf::Id&)>& configure) {
    auto delegate = pf::make<lwtest::SessionDelegate>();
    pf::Id configuration =
        pf::msg::NSURLSessionConfiguration::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
    configure(configuration);
    pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                             configuration, delegate, nullptr);
    pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, request));
    lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
    pf::msg::NSURLSession::finishTasksAndInvalidate(session);
    return outcome;
  }
  // Keeps BODY as the answer to a GET of PATH, fresh or stale.
  void keep(const std::string& path, const std::string& body, bool fresh) {
    auto response = pf::HTTPURLResponse::make(*pf::URL::parse(url(path)), 200, "HTTP/1.1",
                                              {{"Cache-Control", fresh ? "max-age=600" : "max-age=0"}});
    pf::msg::NSURLCache::storeCachedResponseForRequest(
        pf::URLCache::shared(), pf::CachedURLResponse::make(response, pf::make<pf::Data>(pf::Bytes::fromString(body))),
        request("GET", path));
  }
  // The process's cookie storage (the app session's, and the one the SDK
  // classes send from) holds "sid=VALUE" for the app's host.
  void holdSession(const std::string& value) {
    auto at = *pf::URL::parse(url("/"));
    auto cookies = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(
        pf::HTTPCookie::runtimeClass(), {{"Set-Cookie", "sid=" + value + "; Path=/"}}, at);
    pf::msg::NSHTTPCookieStorage::setCookiesForURL(pf::HTTPCookieStorage::shared(), cookies, at, std::nullopt);
  }
  // The methods of the requests the server got since BEFORE.
  std::vector<std::string> methodsSince(std::size_t before) {
    std::vector<std::string> methods;
    auto received = server().received();
    for (std::size_t i = before; i < received.size(); ++i) methods.push_back(received[i].method);
    return methods;
  }

  Road road_ = Road::NoSDK;
};

constexpr Road kRoads[] = {Road::Tunnel, Road::ClientTLS, Road::NoSDK};

// The usual way to learn a file's size: a HEAD before the GET. The GET gets
// the whole body from the server; a HEAD after a kept GET gets its headers
// and no body, without the server.
TEST_F(KeptAnswers, AHeadsAnswerNeverAnswersAGet) {
  const double now = pf::Clock::now();
  struct Freshness {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Freshness freshness[] = {
      {"max-age", {{"Cache-Control", "max-age=600"}}},
      {"Expires", {{"Date", httpDate(now)}, {"Expires", httpDate(now + 600)}}},
      {"Date and Last-Modified", {{"Date", httpDate(now)}, {"Last-Modified", httpDate(now - 30 * 86400)}}},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Freshness& f : freshness) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + f.name);
      take(road);
      const std::string headFirst = "/head-first-" + std::to_string(row);
      const std::string getFirst = "/get-first-" + std::to_string(++row);
      const LoopbackResponse file{.headers = f.headers, .body = "the whole file"};
      struct Step {
        const char* method;
        const char* body;
      };
      struct Sequence {
        std::string path;
        std::vector<Step> steps;
        std::vector<std::string> served;
      };
      const Sequence sequences[] = {
          {headFirst, {{"HEAD", ""}, {"GET", "the whole file"}, {"GET", "the whole file"}}, {"HEAD", "GET"}},
          {getFirst, {{"GET", "the whole file"}, {"HEAD", ""}, {"GET", "the whole file"}}, {"GET"}},
      };
      for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.path);
        serve("GET", s.path, file);
        const std::size_t before = server().requestCount();
        for (const Step& step : s.steps) {
          SCOPED_TRACE(step.method);
          lwtest::TaskOutcome outcome = load(request(step.method, s.path));
          ASSERT_FALSE(outcome.error) << outcome.error->description();
          EXPECT_EQ(outcome.status(), 200);
          EXPECT_EQ(outcome.body, step.body);
        }
        EXPECT_EQ(methodsSince(before), s.served);
      }
    }
  }
}

// Only answers to a GET (and a HEAD, for HEADs) are kept: a POST's fresh
// answer or permanent redirect leaves a later GET of its URL to the server.
TEST_F(KeptAnswers, APostsAnswerNeverAnswersAGet) {
  origin.respond("GET", "/landed", 200, "landed");
  origin.respond("POST", "/landed", 200, "landed");
  struct Case {
    const char* name;
    LoopbackResponse answer;
  };
  const Case cases[] = {
      {"fresh 200", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "posted"}},
      {"301", {.status = 301, .headers = {{"Location", origin.url("/landed")}}}},
      {"308", {.status = 308, .headers = {{"Location", origin.url("/landed")}}}},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + c.name);
      take(road);
      const std::string path = "/form-" + std::to_string(++row);
      serve("POST", path, c.answer);
      auto post = request("POST", path);
      mr::setHTTPBody(post, pf::make<pf::Data>(pf::Bytes::fromString("order=1")));
      lwtest::TaskOutcome posted = load(post);
      ASSERT_FALSE(posted.error) << posted.error->description();
      EXPECT_EQ(posted.status(), 200);

      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      const std::size_t before = server().requestCount();
      lwtest::TaskOutcome outcome = load(request("GET", path));
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, "the server's own");
      EXPECT_EQ(methodsSince(before), std::vector<std::string>{"GET"});
    }
  }
}

// A kept answer that varies on a field answers only a request with the same
// value of it (an absent field is a value too); one that varies on "*"
// answers none.
TEST_F(KeptAnswers, AnEntryAnswersOnlyTheRequestsItVariesFor) {
  struct Case {
    const char* name;
    const char* vary;
    std::vector<std::string> served;  // the languages the server saw
  };
  const std::vector<const char*> asked = {"en", "en", "fr", "fr", nullptr, "en"};
  const Case cases[] = {
      {"one field", "Accept-Language", {"en", "fr", "-", "en"}},
      {"two fields, lower case", "accept-encoding, accept-language", {"en", "fr", "-", "en"}},
      {"a field never sent", "X-Flavour", {"en"}},
      {"every field", "*", {"en", "en", "fr", "fr", "-", "en"}},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + c.name);
      take(road);
      const std::string path = "/words-" + std::to_string(++row);
      const LoopbackResponse words{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", c.vary}}, .body = "words"};
      serve("GET", path, words);
      const std::size_t before = server().requestCount();
      for (const char* language : asked) {
        SCOPED_TRACE(language ? language : "no language");
        auto get = request("GET", path);
        if (language) mr::setValueForHTTPHeaderField(get, std::string(language), "Accept-Language");
        lwtest::TaskOutcome outcome = load(get);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.body, "words");
      }
      std::vector<std::string> served;
      auto received = server().received();
      for (std::size_t i = before; i < received.size(); ++i)
        served.push_back(received[i].header("Accept-Language").value_or("-"));
      EXPECT_EQ(served, c.served);
    }
  }
}

// A request that may not load is answered by what is kept, however old, and
// fails with -1008 when nothing is; the server hears nothing either way.
TEST_F(KeptAnswers, ARequestThatMayNotLoadFailsWhenNothingIsKept) {
  int row = 0;
  for (Road road : kRoads) {
    for (bool kept : {false, true}) {
      SCOPED_TRACE(std::string(nameOf(road)) + (kept ? ", a stale entry kept" : ", nothing kept"));
      take(road);
      const std::string path = "/offline-" + std::to_string(++row);
      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      if (kept) {
        auto stale =
            pf::HTTPURLResponse::make(*pf::URL::parse(url(path)), 200, "HTTP/1.1", {{"Cache-Control", "max-age=0"}});
        pf::msg::NSURLCache::storeCachedResponseForRequest(
            pf::URLCache::shared(),
            pf::CachedURLResponse::make(stale, pf::make<pf::Data>(pf::Bytes::fromString("kept"))),
            request("GET", path));
      }
      auto get = request("GET", path);
      mr::setCachePolicy(get, pf::NSURLRequestReturnCacheDataDontLoad);
      const std::size_t before = server().requestCount();
      lwtest::TaskOutcome outcome = load(get);
      if (kept) {
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.body, "kept");
      } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), pf::kNSURLErrorDomain);
        EXPECT_EQ(outcome.error->code(), pf::NSURLErrorResourceUnavailable);
      }
      EXPECT_EQ(server().requestCount(), before);
    }
  }
}

// A part (206) answers only the request for its range and is never kept; a
// kept whole body never answers a request for a range. Each range reaches
// the server, and a plain GET gets the whole body, from the server until it
// is kept and from the cache after. The server is a file server: it cuts the
// file to the range asked.
TEST_F(KeptAnswers, APartIsNeverKeptAndARangeIsNeverAnsweredFromTheCache) {
  const double now = pf::Clock::now();
  const std::string file = "0123456789abcdef";
  struct Freshness {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Freshness freshness[] = {
      {"Date and Last-Modified", {{"Date", httpDate(now)}, {"Last-Modified", httpDate(now - 30 * 86400)}}},
      {"max-age", {{"Cache-Control", "max-age=600"}}},
  };
  struct Step {
    const char* range;  // null: a plain GET
    int status;         // the server's status (a load that reaches the server gets it)
    bool reachesServer;
    const char* body;  // what the load gets
  };
  const Step steps[] = {
      {"bytes=0-3", 206, true, "0123"},          {nullptr, 200, true, "0123456789abcdef"},
      {"bytes=4-7", 206, true, "4567"},          {nullptr, 206, false, "0123456789abcdef"},
      {"bytes=0-3", 206, true, "0123"},          {"bytes=0-", 200, true, "0123456789abcdef"},
      {nullptr, 206, false, "0123456789abcdef"},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Freshness& f : freshness) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + f.name);
      take(road);
      const std::string path = "/file-" + std::to_string(++row);
      for (const Step& step : steps) {
        SCOPED_TRACE(step.range ? step.range : "whole");
        serve("GET", path, LoopbackResponse{.status = step.status, .headers = f.headers, .body = file});
        auto get = request("GET", path);
        if (step.range) mr::setValueForHTTPHeaderField(get, std::string(step.range), "Range");
        const std::size_t before = server().requestCount();
        lwtest::TaskOutcome outcome = load(get);
        EXPECT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.status(), step.reachesServer ? step.status : 200);
        EXPECT_EQ(outcome.body, step.body);
        EXPECT_EQ(server().requestCount() - before, step.reachesServer ? 1u : 0u);
      }
    }
  }
}

// An answer that varies on a field the loading system fills in from its
// stores (the cookies of the cookie storage, the credential of a challenge)
// is never kept: the request the cache would compare does not hold the value
// the load sends. After a login changes the session cookie, the page comes
// from the server again, with the new cookie.
TEST_F(KeptAnswers, AnAnswerVaryingOnAFieldTheLoadFillsInIsNeverKept) {
  struct Case {
    const char* name;
    const char* vary;
  };
  const Case cases[] = {
      {"Cookie", "Cookie"},
      {"cookie among others", "Accept-Language, cookie"},
      {"Authorization", "Authorization"},
      {"AUTHORIZATION among others", "X-Flavour,AUTHORIZATION"},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + c.name);
      take(road);
      const std::string path = "/account-" + std::to_string(++row);
      struct Visit {
        const char* sid;
        const char* page;
      };
      for (const Visit& visit : {Visit{"A", "the page of A"}, Visit{"B", "the page of B"}}) {
        SCOPED_TRACE(visit.sid);
        holdSession(visit.sid);
        serve("GET", path,
              LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", c.vary}}, .body = visit.page});
        const std::size_t before = server().requestCount();
        lwtest::TaskOutcome outcome = load(request("GET", path));
        EXPECT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.body, visit.page);
        auto received = server().received();
        EXPECT_EQ(received.size(), before + 1);
        if (received.size() > before) {
          EXPECT_EQ(received.back().header("Cookie").value_or(""), std::string("sid=") + visit.sid);
        }
      }
    }
  }
}

// A request left at the default cache policy goes by its session
// configuration's, as on the platform's own road: reloading ignores what is
// kept, "else load" and "don't load" take what is kept however old, and
// "don't load" fails with -1008 when nothing is; a request's own policy
// wins over the configuration's.
TEST_F(KeptAnswers, TheSessionsCachePolicyHoldsForARequestLeftAtTheDefault) {
  enum class Kept { Nothing, Fresh, Stale };
  enum class Outcome { Kept, Server, Unavailable };
  constexpr std::uint64_t kDefault = pf::NSURLRequestUseProtocolCachePolicy;
  constexpr std::uint64_t kReload = pf::NSURLRequestReloadIgnoringLocalCacheData;
  constexpr std::uint64_t kElseLoad = pf::NSURLRequestReturnCacheDataElseLoad;
  constexpr std::uint64_t kDontLoad = pf::NSURLRequestReturnCacheDataDontLoad;
  struct Case {
    const char* name;
    std::uint64_t configurationPolicy;
    std::uint64_t requestPolicy;
    Kept kept;
    Outcome outcome;
  };
  const Case cases[] = {
      {"default, fresh", kDefault, kDefault, Kept::Fresh, Outcome::Kept},
      {"default, stale", kDefault, kDefault, Kept::Stale, Outcome::Server},
      {"reload, fresh", kReload, kDefault, Kept::Fresh, Outcome::Server},
      {"else load, stale", kElseLoad, kDefault, Kept::Stale, Outcome::Kept},
      {"else load, nothing", kElseLoad, kDefault, Kept::Nothing, Outcome::Server},
      {"don't load, stale", kDontLoad, kDefault, Kept::Stale, Outcome::Kept},
      {"don't load, nothing", kDontLoad, kDefault, Kept::Nothing, Outcome::Unavailable},
      {"the request reloads", kDontLoad, kReload, Kept::Stale, Outcome::Server},
      {"the request takes the stale", kReload, kElseLoad, Kept::Stale, Outcome::Kept},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + c.name);
      take(road);
      const std::string path = "/policy-" + std::to_string(++row);
      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      if (c.kept != Kept::Nothing) keep(path, "kept", c.kept == Kept::Fresh);
      auto get = request("GET", path);
      mr::setCachePolicy(get, c.requestPolicy);
      const std::size_t before = server().requestCount();
      lwtest::TaskOutcome outcome = loadWith(get, [&](const pf::Id& configuration) {
        pf::msg::NSURLSessionConfiguration::setRequestCachePolicy(configuration, c.configurationPolicy);
      });
      switch (c.outcome) {
        case Outcome::Kept:
        case Outcome::Server:
          EXPECT_FALSE(outcome.error) << outcome.error->description();
          EXPECT_EQ(outcome.body, c.outcome == Outcome::Kept ? "kept" : "the server's own");
          break;
        case Outcome::Unavailable:
          EXPECT_EQ(outcome.error.value_or(pf::Error("none", 0)).domain(), pf::kNSURLErrorDomain);
          EXPECT_EQ(outcome.error.value_or(pf::Error("none", 0)).code(), pf::NSURLErrorResourceUnavailable);
          break;
      }
      EXPECT_EQ(server().requestCount() - before, c.outcome == Outcome::Server ? 1u : 0u);
    }
  }
}

// An unsafe method that succeeds (any status below 400) ends what is kept
// for its URL: the next GET reaches the server. A safe method, or an unsafe
// one that fails, leaves it.
TEST_F(KeptAnswers, AnUnsafeMethodThatSucceedsEndsTheKeptAnswer) {
  struct Case {
    const char* method;
    int status;
    bool ends;
  };
  const Case cases[] = {
      {"PUT", 200, true},   {"DELETE", 204, true}, {"POST", 201, true},     {"PATCH", 200, true},
      {"POST", 409, false}, {"PUT", 404, false},   {"OPTIONS", 200, false}, {"HEAD", 200, false},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + c.method + " " + std::to_string(c.status));
      take(road);
      const std::string path = "/item-" + std::to_string(++row);
      keep(path, "kept", true);
      serve(c.method, path, LoopbackResponse{.status = c.status});
      auto change = request(c.method, path);
      if (std::string(c.method) != "DELETE" && std::string(c.method) != "HEAD" && std::string(c.method) != "OPTIONS")
        mr::setHTTPBody(change, pf::make<pf::Data>(pf::Bytes::fromString("name=new")));
      lwtest::TaskOutcome changed = load(change);
      EXPECT_FALSE(changed.error) << changed.error->description();
      EXPECT_EQ(changed.status(), c.status);

      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      const std::size_t before = server().requestCount();
      lwtest::TaskOutcome outcome = load(request("GET", path));
      EXPECT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.body, c.ends ? "the server's own" : "kept");
      EXPECT_EQ(server().requestCount() - before, c.ends ? 1u : 0u);
    }
  }
}

// The rules hold one step off the tables above: a Range in lower case is a
// Range, an If-Range alone asks for the whole; Vary names with odd spacing;
// an unsafe method on the URL with a fragment ends the URL's kept answers
// (the HEAD's too), on the URL with a query it leaves them; a POST redirected
// elsewhere ends its own URL's kept answer, not the target's.
TEST_F(KeptAnswers, TheRulesHoldForOtherSpellingsAndNeighbouringURLs) {
  int row = 0;
  for (Road road : kRoads) {
    SCOPED_TRACE(nameOf(road));
    take(road);
    {
      const std::string path = "/probe-range-" + std::to_string(++row);
      keep(path, "kept", true);
      serve("GET", path, LoopbackResponse{.status = 206, .body = "0123"});
      auto get = request("GET", path);
      mr::setValueForHTTPHeaderField(get, std::string("bytes=0-3"), "range");
      std::size_t before = server().requestCount();
      lwtest::TaskOutcome part = load(get);
      EXPECT_FALSE(part.error);
      EXPECT_EQ(part.body, "0123");
      EXPECT_EQ(server().requestCount() - before, 1u);
      auto ifRange = request("GET", path);
      mr::setValueForHTTPHeaderField(ifRange, std::string("\"v1\""), "If-Range");
      before = server().requestCount();
      lwtest::TaskOutcome whole = load(ifRange);
      EXPECT_EQ(whole.body, "kept");
      EXPECT_EQ(server().requestCount() - before, 0u);
    }
    for (const char* vary : {"  accept ,\tCOOKIE  ", "Accept,authorization"}) {
      SCOPED_TRACE(vary);
      const std::string path = "/probe-vary-" + std::to_string(++row);
      for (const char* sid : {"A", "B"}) {
        holdSession(sid);
        serve("GET", path,
              LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", vary}}, .body = sid});
        const std::size_t before = server().requestCount();
        lwtest::TaskOutcome outcome = load(request("GET", path));
        EXPECT_EQ(outcome.body, sid);
        EXPECT_EQ(server().requestCount() - before, 1u);
      }
    }
    struct Change {
      const char* suffix;
      bool ends;
    };
    for (const Change& change : {Change{"#part", true}, Change{"?v=2", false}}) {
      SCOPED_TRACE(change.suffix);
      const std::string path = "/probe-put-" + std::to_string(++row);
      keep(path, "kept", true);
      serve("PUT", path, LoopbackResponse{.status = 204});
      auto put = request("PUT", path + change.suffix);
      mr::setHTTPBody(put, pf::make<pf::Data>(pf::Bytes::fromString("x")));
      lwtest::TaskOutcome changed = load(put);
      EXPECT_FALSE(changed.error);
      serve("HEAD", path, LoopbackResponse{.body = ""});
      std::size_t before = server().requestCount();
      lwtest::TaskOutcome head = load(request("HEAD", path));
      EXPECT_EQ(server().requestCount() - before, change.ends ? 1u : 0u);
      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      before = server().requestCount();
      lwtest::TaskOutcome outcome = load(request("GET", path));
      EXPECT_EQ(outcome.body, change.ends ? "the server's own" : "kept");
    }
    // (The gateway answers every request alike: no redirect elsewhere.)
    if (road != Road::Tunnel) {
      const std::string from = "/probe-post-" + std::to_string(++row);
      const std::string to = "/probe-done-" + std::to_string(row);
      keep(from, "kept from", true);
      keep(to, "kept to", true);
      serve("POST", from, LoopbackResponse{.status = 303, .headers = {{"Location", to}}});
      auto post = request("POST", from);
      mr::setHTTPBody(post, pf::make<pf::Data>(pf::Bytes::fromString("x")));
      lwtest::TaskOutcome posted = load(post);
      EXPECT_EQ(posted.body, "kept to");
      serve("GET", from, LoopbackResponse{.body = "the server's own"});
      EXPECT_EQ(load(request("GET", from)).body, "the server's own");
      EXPECT_EQ(load(request("GET", to)).body, "kept to");
    }
  }
}

// An ephemeral configuration's own cache answers under its own policy.
TEST_F(KeptAnswers, AnEphemeralConfigurationsCacheAnswersUnderItsPolicy) {
  int row = 0;
  for (Road road : kRoads) {
    SCOPED_TRACE(nameOf(road));
    take(road);
    for (std::uint64_t policy : {std::uint64_t{pf::NSURLRequestUseProtocolCachePolicy},
                                 std::uint64_t{pf::NSURLRequestReloadIgnoringLocalCacheData}}) {
      SCOPED_TRACE(policy);
      const std::string path = "/probe-eph-" + std::to_string(++row);
      serve("GET", path, LoopbackResponse{.body = "the server's own"});
      auto delegate = pf::make<lwtest::SessionDelegate>();
      pf::Id configuration = pf::msg::NSURLSessionConfiguration::ephemeralSessionConfiguration(
          pf::URLSessionConfiguration::runtimeClass());
      pf::msg::NSURLSessionConfiguration::setRequestCachePolicy(configuration, policy);
      pf::Id cache = pf::msg::NSURLSessionConfiguration::URLCache(configuration);
      ASSERT_TRUE(cache);
      auto response =
          pf::HTTPURLResponse::make(*pf::URL::parse(url(path)), 200, "HTTP/1.1", {{"Cache-Control", "max-age=600"}});
      pf::msg::NSURLCache::storeCachedResponseForRequest(
          cache, pf::CachedURLResponse::make(response, pf::make<pf::Data>(pf::Bytes::fromString("kept"))),
          request("GET", path));
      pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                               configuration, delegate, nullptr);
      const std::size_t before = server().requestCount();
      pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, request("GET", path)));
      lwtest::TaskOutcome outcome = lwtest::waitFor(*delegate);
      pf::msg::NSURLSession::finishTasksAndInvalidate(session);
      const bool reload = policy == pf::NSURLRequestReloadIgnoringLocalCacheData;
      EXPECT_EQ(outcome.body, reload ? "the server's own" : "kept");
      EXPECT_EQ(server().requestCount() - before, reload ? 1u : 0u);
    }
  }
}

// A kept answer served again is what the server said then, not a new word
// from it: the cookies it set then are not set again. A login that changed
// the session cookie since stays in force, on every road, whether the kept
// answer is fresh or revalidated.
TEST_F(KeptAnswers, AKeptAnswerServedAgainSetsNoCookieAgain) {
  int row = 0;
  for (Road road : kRoads) {
    for (bool revalidated : {false, true}) {
      SCOPED_TRACE(std::string(nameOf(road)) + (revalidated ? ", revalidated" : ", fresh"));
      take(road);
      const std::string page = "/welcome-" + std::to_string(++row);
      const std::string login = "/login-" + std::to_string(row);
      const std::string check = "/check-" + std::to_string(row);
      serve("GET", page,
            LoopbackResponse{.headers = {{"Cache-Control", revalidated ? "max-age=0" : "max-age=600"},
                                         {"ETag", "\"v1\""},
                                         {"Set-Cookie", "sid=A; Path=/"}},
                             .body = "welcome"});
      EXPECT_EQ(load(request("GET", page)).body, "welcome");
      serve("GET", login, LoopbackResponse{.headers = {{"Set-Cookie", "sid=B; Path=/"}}, .body = "logged in"});
      EXPECT_EQ(load(request("GET", login)).body, "logged in");
      if (revalidated) serve("GET", page, LoopbackResponse{.status = 304, .headers = {{"ETag", "\"v1\""}}});
      const std::size_t before = server().requestCount();
      lwtest::TaskOutcome again = load(request("GET", page));
      EXPECT_FALSE(again.error);
      EXPECT_EQ(again.body, "welcome");
      EXPECT_EQ(server().requestCount() - before, revalidated ? 1u : 0u);
      serve("GET", check, LoopbackResponse{.body = "checked"});
      EXPECT_EQ(load(request("GET", check)).body, "checked");
      auto received = server().received();
      ASSERT_FALSE(received.empty());
      EXPECT_EQ(received.back().header("Cookie").value_or(""), "sid=B");
    }
  }
}

// Range-like shapes and several Vary fields, one step off the tables above,
// on every road (the server cuts the body to the range asked, as a file
// server does): a part never serves nor revalidates what is kept, a whole
// sent for a range is not kept, a HEAD after a range asks the server, an
// ordinary answer varying on Accept-Encoding is kept and served, and one
// varying on the cookies among others (in two Vary lines) is not.
TEST_F(KeptAnswers, RangeShapesAndSeveralVaryFieldsFollowTheRule) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Step {
    const char* method;
    Fields asked;                            // the request's own fields
    std::optional<LoopbackResponse> answer;  // the server's answer from now on
    int status;                              // what the load gets
    const char* body;
    bool reachesServer;
    std::optional<std::string> ifNoneMatch{};  // sent, when the server is reached
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const Fields range01{{"Range", "bytes=0-1"}};
  const Fields fresh{{"Cache-Control", "max-age=600"}};
  const std::string etag = "\"v1\"";
  const Sequence sequences[] = {
      {"a part beside a stale whole",
       {{"GET",
         {},
         LoopbackResponse{.headers = {{"Cache-Control", "max-age=0"}, {"ETag", etag}}, .body = "whole"},
         200,
         "whole",
         true,
         std::nullopt},
        {"GET", range01, LoopbackResponse{.status = 206, .headers = {{"ETag", etag}}, .body = "whole"}, 206, "wh", true,
         std::nullopt},
        {"GET", {}, LoopbackResponse{.status = 304, .headers = {{"ETag", etag}}}, 200, "whole", true, etag}}},
      {"a whole sent for a range",
       {{"GET", {{"Range", "bytes=0-"}}, LoopbackResponse{.headers = fresh, .body = "whole"}, 200, "whole", true},
        {"GET", {}, LoopbackResponse{.headers = fresh, .body = "whole again"}, 200, "whole again", true},
        {"GET", {}, std::nullopt, 200, "whole again", false}}},
      {"a range with If-Range over a kept whole",
       {{"GET",
         {},
         LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"ETag", etag}}, .body = "whole"},
         200,
         "whole",
         true},
        {"GET",
         {{"Range", "bytes=1-2"}, {"If-Range", etag}},
         LoopbackResponse{.status = 206, .headers = {{"ETag", etag}}, .body = "whole"},
         206,
         "ho",
         true},
        {"HEAD", {}, std::nullopt, 200, "", false},
        {"GET", {}, std::nullopt, 200, "whole", false}}},
      {"a HEAD after a range",
       {{"GET", range01, LoopbackResponse{.status = 206, .headers = fresh, .body = "whole"}, 206, "wh", true},
        {"HEAD", {}, LoopbackResponse{.headers = fresh}, 200, "", true},
        {"GET", {}, LoopbackResponse{.headers = fresh, .body = "whole"}, 200, "whole", true},
        {"GET", {}, std::nullopt, 200, "whole", false}}},
      {"Vary: Accept-Encoding",
       {{"GET",
         {},
         LoopbackResponse{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "Accept-Encoding"}}, .body = "zipped"},
         200,
         "zipped",
         true},
        {"GET", {}, std::nullopt, 200, "zipped", false},
        {"HEAD", {}, std::nullopt, 200, "", false}}},
      {"Vary in two lines, the cookies in the second",
       {{"GET",
         {},
         LoopbackResponse{
             .headers = {{"Cache-Control", "max-age=600"}, {"Vary", "Accept-Encoding"}, {"Vary", "Cookie"}},
             .body = "mine"},
         200,
         "mine",
         true},
        {"GET", {}, std::nullopt, 200, "mine", true}}},
  };
  int row = 0;
  for (Road road : kRoads) {
    for (const Sequence& s : sequences) {
      SCOPED_TRACE(std::string(nameOf(road)) + ", " + s.name);
      take(road);
      const std::string path = "/shape-" + std::to_string(++row);
      int index = 0;
      for (const Step& step : s.steps) {
        SCOPED_TRACE(++index);
        // (The origin answers a HEAD by its GET's route.)
        if (step.answer) serve(std::string(step.method) == "HEAD" ? "GET" : step.method, path, *step.answer);
        auto asked = request(step.method, path);
        for (const auto& [name, value] : step.asked) mr::setValueForHTTPHeaderField(asked, value, name);
        const std::size_t before = server().requestCount();
        lwtest::TaskOutcome outcome = load(asked);
        EXPECT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(outcome.status(), step.status);
        EXPECT_EQ(outcome.body, step.body);
        EXPECT_EQ(server().requestCount() - before, step.reachesServer ? 1u : 0u);
        auto received = server().received();
        if (step.reachesServer && received.size() > before) {
          EXPECT_EQ(received.back().header("If-None-Match"), step.ifNoneMatch);
        }
      }
    }
  }
}

// The cache policy the session resolves holds whatever form the load takes
// (a data task with a delegate or a completion handler, a download task) and
// whichever of the request and the configuration sets it; a policy the
// platform does not name goes by the protocol's rules on every road.
TEST_F(KeptAnswers, TheResolvedCachePolicyHoldsForEveryFormOfLoad) {
  enum class Form { Delegate, Completion, Download };
  enum class Kept { Nothing, Fresh, Stale };
  enum class Outcome { Kept, Server, Unavailable };
  constexpr std::uint64_t kDefault = pf::NSURLRequestUseProtocolCachePolicy;
  constexpr std::uint64_t kReload = pf::NSURLRequestReloadIgnoringLocalCacheData;
  constexpr std::uint64_t kElseLoad = pf::NSURLRequestReturnCacheDataElseLoad;
  constexpr std::uint64_t kDontLoad = pf::NSURLRequestReturnCacheDataDontLoad;
  struct Case {
    const char* name;
    std::uint64_t configurationPolicy;
    std::uint64_t requestPolicy;
    Kept kept;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the session reloads", kReload, kDefault, Kept::Fresh, Outcome::Server},
      {"the session may not load", kDontLoad, kDefault, Kept::Nothing, Outcome::Unavailable},
      {"the session takes the stale", kElseLoad, kDefault, Kept::Stale, Outcome::Kept},
      {"the request may load", kDontLoad, kElseLoad, Kept::Nothing, Outcome::Server},
      {"the request may not load", kDefault, kDontLoad, Kept::Nothing, Outcome::Unavailable},
      {"the request reloads", kElseLoad, kReload, Kept::Fresh, Outcome::Server},
      {"the request takes the stale", kReload, kDontLoad, Kept::Stale, Outcome::Kept},
      // The platform names no policy 4 (reloading past intermediates too):
      // it goes by the protocol's rules, a fresh entry answering.
      {"an unnamed policy, fresh", 4, kDefault, Kept::Fresh, Outcome::Kept},
      {"an unnamed policy, stale", kDefault, 4, Kept::Stale, Outcome::Server},
  };
  auto loadBy = [&](Form form, const pf::Id& get, std::uint64_t policy) {
    if (form == Form::Delegate)
      return loadWith(get,
                      [&](const pf::Id& c) { pf::msg::NSURLSessionConfiguration::setRequestCachePolicy(c, policy); });
    pf::Id configuration =
        pf::msg::NSURLSessionConfiguration::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass());
    pf::msg::NSURLSessionConfiguration::setRequestCachePolicy(configuration, policy);
    pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                             configuration, nullptr, nullptr);
    lwtest::TaskOutcome outcome;
    if (form == Form::Completion) {
      outcome = lwtest::fetch(session, get);
    } else {
      auto done = std::make_shared<std::promise<lwtest::TaskOutcome>>();
      pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::downloadTaskWithRequestCompletion(
          session, get,
          [done](const std::optional<pf::URL>& location, const pf::Id& response,
                 const std::optional<pf::Error>& error) {
            lwtest::TaskOutcome got;
            got.response = response;
            got.error = error;
            if (location) {
              auto bytes = pf::Env::current().readFile(location->path());
              if (bytes.ok()) got.body = std::string(bytes->view().asStringView());
            }
            done->set_value(std::move(got));
          }));
      auto future = done->get_future();
      if (future.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        outcome = future.get();
      } else {
        outcome.error = pf::Error("LWTest", 1);
      }
    }
    pf::msg::NSURLSession::finishTasksAndInvalidate(session);
    return outcome;
  };
  int row = 0;
  for (Road road : kRoads) {
    for (Form form : {Form::Delegate, Form::Completion, Form::Download}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(road)) + ", form " + std::to_string(static_cast<int>(form)) + ", " + c.name);
        take(road);
        const std::string path = "/form-policy-" + std::to_string(++row);
        serve("GET", path, LoopbackResponse{.body = "the server's own"});
        if (c.kept != Kept::Nothing) keep(path, "kept", c.kept == Kept::Fresh);
        auto get = request("GET", path);
        mr::setCachePolicy(get, c.requestPolicy);
        const std::size_t before = server().requestCount();
        lwtest::TaskOutcome outcome = loadBy(form, get, c.configurationPolicy);
        if (c.outcome == Outcome::Unavailable) {
          EXPECT_EQ(outcome.error.value_or(pf::Error("none", 0)).code(), pf::NSURLErrorResourceUnavailable);
        } else {
          EXPECT_FALSE(outcome.error) << outcome.error->description();
          EXPECT_EQ(outcome.body, c.outcome == Outcome::Kept ? "kept" : "the server's own");
        }
        EXPECT_EQ(server().requestCount() - before, c.outcome == Outcome::Server ? 1u : 0u);
      }
    }
  }
}

}  // namespace
