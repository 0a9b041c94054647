// A permanent redirect that a load of the SDK kept in the app's cache leads
// the next loads to its target, through the tunnel and through Client TLS
// alike, as it does for a host no SDK class takes; the target's server
// answers every time.

#include <gtest/gtest.h>

#include "TunnelTestKit.h"
#include "network/protocol/LWHTTPURLProtocol.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/objects/Data.h"

namespace {

using namespace tunneltest;
namespace cr = pf::msg::NSCachedURLResponse;

class PermanentRedirectReplay : public TunnelTest {
 protected:
  PermanentRedirectReplay() {
    usePolicy(defaultPolicy());
    setUseCaching(true);
    makeReady();
  }
};

TEST_F(PermanentRedirectReplay, LaterLoadsReachTheTarget) {
  origin.respond("GET", "/landed", 200, "landed");
  struct Case {
    const char* name;
    int status;
    std::string url;  // the app's request
    bool viaGateway;  // else the origin answers the redirect itself
    bool clientTLS;
    bool cachedBySDK;  // the app's cache holds the redirect after load 1
  };
  const Case cases[] = {
      {"tunnel 301", 301, appURL("/t301"), true, false, true},
      {"tunnel 308", 308, appURL("/t308"), true, false, true},
      {"Client TLS 301", 301, origin.url("/c301"), false, true, true},
      {"Client TLS 308", 308, origin.url("/c308"), false, true, true},
      {"no SDK class 301", 301, origin.url("/p301"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Client TLS for 127.0.0.1 pinned to the origin's CA, or none.
    if (c.clientTLS) {
      useClientTLS({{pki.ca.der(), {"127.0.0.1"}}}, false);
    } else {
      companions.script().configurations.erase(114);
    }
    const lwtest::LoopbackResponse moved{.status = c.status, .headers = {{"Location", origin.url("/landed")}}};
    if (c.viaGateway) {
      gateway.answer(moved);
    } else {
      origin.respond("GET", pf::URL::parse(c.url)->path(), moved);
    }
    const std::size_t gatewayBefore = gateway.requestCount();
    const std::size_t originBefore = origin.requestCount();
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      // The redirect the app's delegate sees carries no marker of a seeded entry.
      auto delegate = pf::make<lwtest::SessionDelegate>();
      std::vector<std::optional<std::string>> markers;
      delegate->onRedirect = [&markers](const pf::Id& response, const pf::Id& request, pf::RequestCompletion handler) {
        markers.push_back(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(response, kLWCachedResponseMarkerHeader));
        handler(request);
      };
      lwtest::TaskOutcome outcome = load(lwtest::requestFor(c.url), delegate);
      ASSERT_FALSE(outcome.error) << outcome.error->description();
      EXPECT_EQ(outcome.status(), 200);
      EXPECT_EQ(outcome.body, "landed");
      EXPECT_EQ(markers, std::vector<std::optional<std::string>>{std::nullopt});
    }
    // The redirect's server answered once; the target's, every time.
    pf::Id entry = pf::msg::NSURLCache::cachedResponseForRequest(pf::URLCache::shared(), lwtest::requestFor(c.url));
    ASSERT_EQ(entry != nullptr, c.cachedBySDK);
    if (c.cachedBySDK) {
      EXPECT_EQ(pf::msg::NSHTTPURLResponse::statusCode(cr::response(entry)), c.status);
      EXPECT_EQ(gateway.requestCount() - gatewayBefore, c.viaGateway ? 1u : 0u);
    }
    std::size_t landed = 0, redirecting = 0;
    auto received = origin.received();
    for (std::size_t i = originBefore; i < received.size(); ++i)
      ++(received[i].path == "/landed" ? landed : redirecting);
    EXPECT_EQ(landed, 3u);
    EXPECT_EQ(redirecting, c.viaGateway ? 0u : (c.cachedBySDK ? 1u : 3u));
  }
}

// What the kept redirects do not do: a POST to a URL whose redirect is kept
// reaches that URL's server with its body (only a GET is answered from the
// cache), and redirects kept in a loop end the load with -1007 instead of
// running for ever without the network.
TEST_F(PermanentRedirectReplay, AKeptRedirectLeadsNeitherAPostNorALoopAstray) {
  useClientTLS({{pki.ca.der(), {"127.0.0.1"}}}, false);
  origin.respond("GET", "/landed", 200, "landed");
  for (int status : {301, 308}) {
    SCOPED_TRACE(status);
    const std::string from = "/post" + std::to_string(status);
    origin.respond("GET", from, lwtest::LoopbackResponse{.status = status, .headers = {{"Location", "/landed"}}});
    origin.echo("POST", from);
    lwtest::TaskOutcome kept = load(lwtest::requestFor(origin.url(from)));
    ASSERT_FALSE(kept.error) << kept.error->description();
    ASSERT_TRUE(
        pf::msg::NSURLCache::cachedResponseForRequest(pf::URLCache::shared(), lwtest::requestFor(origin.url(from))));
    auto post = pf::MutableURLRequest::with(*pf::URL::parse(origin.url(from)));
    pf::msg::NSMutableURLRequest::setHTTPMethod(post, "POST");
    pf::msg::NSMutableURLRequest::setHTTPBody(post, pf::make<pf::Data>(pf::Bytes::fromString("order=1")));
    const std::size_t before = origin.requestCount();
    lwtest::TaskOutcome outcome = load(post);
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.status(), 200);
    auto received = origin.received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received[before].method, "POST");
    EXPECT_EQ(received[before].path, from);
    EXPECT_EQ(received[before].body, "order=1");
  }

  origin.respond("GET", "/loop-a", lwtest::LoopbackResponse{.status = 301, .headers = {{"Location", "/loop-b"}}});
  origin.respond("GET", "/loop-b", lwtest::LoopbackResponse{.status = 308, .headers = {{"Location", "/loop-a"}}});
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const std::size_t before = origin.requestCount();
    lwtest::TaskOutcome outcome = load(lwtest::requestFor(origin.url("/loop-a")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), pf::NSURLErrorHTTPTooManyRedirects);
    // The first load asks each server once; then both redirects are kept.
    EXPECT_EQ(origin.requestCount() - before, n == 1 ? 2u : 0u);
  }
}

}  // namespace
