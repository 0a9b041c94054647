// What the app's cache keeps of loads through the tunnel, through Client TLS
// and through no SDK class, and what it answers later: a HEAD's answer never
// answers a GET, a HEAD over a kept GET answer gets its headers without the
// body, a POST's answer (a permanent redirect too) never answers a GET, an
// entry answers only requests that match the fields it varies on, and a
// request that may not load fails when nothing is kept.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "TunnelTestKit.h"
#include "platform/dispatch/Clock.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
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

}  // namespace
