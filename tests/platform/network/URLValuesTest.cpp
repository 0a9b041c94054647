// Requests, cookies and the cache as values.

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/network/HTTPCookie.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Concat.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace rq = pf::msg::NSURLRequest;
namespace mrq = pf::msg::NSMutableURLRequest;
namespace up = pf::msg::NSURLProtocol;

// Exercises requests, cookies, protection spaces and the response cache, mostly through the
// runtime's message functions. A typical test builds a URL, makes a request, cookie or response
// from it, hands that to a storage or cache, and then asks with a second request what comes back.
// The wider rule sets are written as tables, whose rows carry the input beside the expected
// answer. Each storage or cache is made inside the test, or the table row, that uses it, so no
// entries carry over. The url helper dereferences the parse result unchecked, so it must be given
// text that parses.
pf::URL url(const std::string& text) { return *pf::URL::parse(text); }
pf::Class* protocolClass() { return pf::URLProtocol::runtimeClass(); }

TEST(URLRequestValues, PropertiesTravelWithCopiesAndOnlyMutableRequestsTakeThem) {
  auto request = pf::MutableURLRequest::with(url("https://example.com/a"));
  up::setProperty(protocolClass(), std::make_shared<pf::Boxed<bool>>(true), "MarkDidProcessRequest", request);
  // Copying the mutable request gives an immutable one, which the last check relies on;
  // mutableCopyOf then gives a third request that can be changed. The mark set before either copy
  // must show up in both.
  pf::Id copy = pf::msg::NSObject::copy(request);
  pf::Id mutableCopy = pf::mutableCopyOf(copy);
  EXPECT_TRUE(up::propertyForKey(protocolClass(), "MarkDidProcessRequest", copy));
  EXPECT_TRUE(up::propertyForKey(protocolClass(), "MarkDidProcessRequest", mutableCopy));

  // A copy is independent: removing the mark from one leaves the others.
  up::removePropertyForKey(protocolClass(), "MarkDidProcessRequest", mutableCopy);
  EXPECT_FALSE(up::propertyForKey(protocolClass(), "MarkDidProcessRequest", mutableCopy));
  EXPECT_TRUE(up::propertyForKey(protocolClass(), "MarkDidProcessRequest", request));

  // An immutable request takes no property.
  up::setProperty(protocolClass(), std::make_shared<pf::Boxed<bool>>(true), "Other", copy);
  // The setter is quietly ignored here: the call returns normally and the only sign of refusal is
  // that the property cannot be read back.
  EXPECT_FALSE(up::propertyForKey(protocolClass(), "Other", copy));
}

TEST(URLRequestValues, HeadersIgnoreCaseAndBodyIsDataOrStream) {
  auto request = pf::MutableURLRequest::with(url("https://example.com/a"));
  mrq::setValueForHTTPHeaderField(request, std::string("text/plain"), "Content-Type");
  // Adding appends where setting replaces. The two names differ only in case, so both values land
  // in one field, joined by a bare comma: "a" then "b" reads back as "a,b".
  mrq::addValueForHTTPHeaderField(request, "a", "X-List");
  mrq::addValueForHTTPHeaderField(request, "b", "x-list");
  EXPECT_EQ(rq::valueForHTTPHeaderField(request, "content-type"), "text/plain");
  EXPECT_EQ(rq::valueForHTTPHeaderField(request, "X-LIST"), "a,b");
  // A null value removes the field, and the removal ignores case as well: the field was set as
  // Content-Type and is dropped as CONTENT-TYPE.
  mrq::setValueForHTTPHeaderField(request, std::nullopt, "CONTENT-TYPE");
  EXPECT_FALSE(rq::valueForHTTPHeaderField(request, "Content-Type"));

  pf::Id data = pf::make<pf::Data>(pf::Bytes{1, 2, 3});
  mrq::setHTTPBody(request, data);
  // Data and stream exclude each other, and the last one set wins. A plain object is enough as the
  // stream, because the test only asks whether the other kind of body is gone.
  mrq::setHTTPBodyStream(request, pf::make<pf::Object>());
  EXPECT_FALSE(rq::HTTPBody(request));
  mrq::setHTTPBody(request, data);
  EXPECT_FALSE(rq::HTTPBodyStream(request));
  // Neither was ever set, so these are the defaults. Giving the request a body does not turn its
  // method into POST.
  EXPECT_EQ(rq::HTTPMethod(request), "GET");
  EXPECT_EQ(rq::timeoutInterval(request), 60.0);
}

// Folded Set-Cookie values (repeated fields joined with ", ") whose Expires
// dates hold commas too.
struct CookieCase {
  const char* setCookie;
  // The names expected to survive, in the order they appear in the folded text; a refused cookie
  // is simply absent.
  std::vector<std::string> names;
};

class FoldedSetCookie : public ::testing::TestWithParam<CookieCase> {};

TEST_P(FoldedSetCookie, SplitsAtCookieBoundariesOnly) {
  // The field name is in lower case here and capitalised in later tests, so the parser has to find
  // it in either form.
  pf::HTTPHeaderFields fields{{"set-cookie", GetParam().setCookie}};
  auto cookies = pf::parseSetCookie(fields, url("https://www.example.com/app/page"));
  std::vector<std::string> names;
  for (auto& c : cookies) names.push_back(c->name);
  EXPECT_EQ(names, GetParam().names);
}

// In the second row the comma after "Wed" lies inside a date and the one before "b=2" starts a new
// cookie, so the answer is a, b; splitting at every comma would give three pieces. The third row
// does the same with a long weekday name and a dashed date, and has a plain cookie boundary after
// it. The last row shows that a cookie with an empty name is dropped without losing its neighbour.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldedSetCookie,
    ::testing::Values(CookieCase{"a=1", {"a"}},
                      CookieCase{"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2; Path=/", {"a", "b"}},
                      CookieCase{"a=1; expires=Wednesday, 09-Jun-21 10:18:14 GMT; secure, b=2, c=3; HttpOnly",
                                 {"a", "b", "c"}},
                      CookieCase{"a=1; Domain=other.org, b=2", {"b"}},  // a domain the server does not own is refused
                      CookieCase{"=novalue, b=2", {"b"}}));

TEST(HTTPCookies, AttributesAndMatching) {
  // One folded field holds both cookies: sid spells out its attributes, while tmp has only Max-Age
  // and so shows the defaults.
  pf::HTTPHeaderFields fields{
      {"Set-Cookie",
       "sid=abc; Domain=example.com; Path=/app; Secure; HttpOnly; Expires=Thu, 01 Jan 2099 00:00:00 GMT, "
       "tmp=1; Max-Age=60"}};
  auto cookies = pf::parseSetCookie(fields, url("https://www.example.com/app/page"));
  ASSERT_EQ(cookies.size(), 2u);
  const auto& sid = *cookies[0];
  EXPECT_EQ(sid.domain, ".example.com");
  EXPECT_EQ(sid.path, "/app");
  EXPECT_TRUE(sid.secure);
  EXPECT_TRUE(sid.httpOnly);
  // Midnight UTC on 1 January 2099 in seconds since 1970: 47117 days of 86400 seconds.
  EXPECT_EQ(sid.expiresDate, 4070908800.0);
  // The time is passed to matches as an argument, so these checks do not depend on a clock. It
  // lies well before the expiry above, which leaves scheme, path and host as the only reasons for
  // a refusal.
  double now = 1.7e9;
  EXPECT_TRUE(sid.matches(url("https://api.example.com/app/x"), now));
  EXPECT_FALSE(sid.matches(url("http://api.example.com/app/x"), now));   // secure
  EXPECT_FALSE(sid.matches(url("https://api.example.com/apple"), now));  // path boundary
  EXPECT_FALSE(sid.matches(url("https://example.org/app"), now));
  EXPECT_EQ(cookies[1]->path, "/app");  // the default path: the URL's folder
}

// The Domain attribute: a server names itself or a parent of its own that is
// not a public suffix (the system's public suffix list), and nothing from an
// address; a public suffix or an address naming the host itself keeps the
// cookie to the host.
struct DomainCase {
  const char* from;
  const char* setCookie;
  std::optional<std::string> domain;  // null: refused
};

class CookieDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(CookieDomain, IsTheServersOwnAndNoPublicSuffix) {
  const DomainCase& c = GetParam();
  pf::HTTPHeaderFields fields{{"Set-Cookie", c.setCookie}};
  auto cookies = pf::parseSetCookie(fields, url(std::string("https://") + c.from + "/"));
  // A bad Domain loses the whole cookie. It is not kept as a cookie for the sending host alone, so
  // the list must be empty.
  if (!c.domain) {
    EXPECT_TRUE(cookies.empty()) << c.from << " " << c.setCookie;
    return;
  }
  ASSERT_EQ(cookies.size(), 1u) << c.from << " " << c.setCookie;
  EXPECT_EQ(cookies[0]->domain, *c.domain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieDomain,
    ::testing::Values(DomainCase{"a.example.com", "a=1; Domain=com", std::nullopt},
                      DomainCase{"a.example.com", "a=1; Domain=.COM", std::nullopt},
                      DomainCase{"a.example.com", "a=1; Domain=example.com", ".example.com"},
                      DomainCase{"a.example.com", "a=1; Domain=a.example.com", ".a.example.com"},
                      DomainCase{"a.example.com", "a=1; Domain=b.example.com", std::nullopt},
                      DomainCase{"www.example.co.uk", "a=1; Domain=co.uk", std::nullopt},
                      DomainCase{"www.example.co.uk", "a=1; Domain=example.co.uk", ".example.co.uk"},
                      DomainCase{"me.github.io", "a=1; Domain=github.io", std::nullopt},  // a private suffix
                      DomainCase{"github.io", "a=1; Domain=github.io", "github.io"},
                      DomainCase{"127.0.0.1", "a=1; Domain=0.0.1", std::nullopt},
                      DomainCase{"127.0.0.1", "a=1; Domain=127.0.0.1", "127.0.0.1"},
                      DomainCase{"127.0.0.1", "a=1", "127.0.0.1"}, DomainCase{"[::1]", "a=1; Domain=1", std::nullopt}));

TEST(HTTPCookies, RefusedDomainNeverReachesAnotherSite) {
  auto storage = pf::make<pf::HTTPCookieStorage>();
  // Two cookies in one field: "wide" claims a public suffix and must be lost, "own" claims the
  // sender's parent and must be kept.
  pf::HTTPHeaderFields fields{{"Set-Cookie", "wide=1; Domain=com, own=2; Domain=example.com"}};
  auto cookies = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(), fields,
                                                                        url("https://a.example.com/"));
  pf::msg::NSHTTPCookieStorage::setCookiesForURL(storage, cookies, url("https://a.example.com/"), std::nullopt);
  // x.com lies under com, so it would receive "wide" if that cookie had been accepted.
  EXPECT_TRUE(pf::msg::NSHTTPCookieStorage::cookiesForURL(storage, url("https://x.com/")).empty());
  // The single cookie here is "own", which proves that the storage was filled and that the empty
  // answer above is not due to a failed store.
  EXPECT_EQ(pf::msg::NSHTTPCookieStorage::cookiesForURL(storage, url("https://b.example.com/")).size(), 1u);
}

// RFC 6265's limits: 4096 bytes of name, value and attributes per cookie and
// a bounded count per domain; what is beyond them is refused.
TEST(HTTPCookies, SizeAndCountPerDomainAreBounded) {
  auto parse = [](const std::string& text) {
    return pf::parseSetCookie({{"Set-Cookie", text}}, url("https://www.example.com/"));
  };
  EXPECT_TRUE(parse("big=" + std::string(100000, 'v')).empty());
  // Name and value alone, 4003 bytes, would fit; the attributes bring the text to 4144 bytes, over
  // the 4096 limit. Even an attribute with an unknown name, X, adds to the size.
  EXPECT_TRUE(
      parse("big=" + std::string(4000, 'v') + "; Path=/; Domain=example.com; Secure; X=" + std::string(100, 'x'))
          .empty());
  // The five bytes of "fits=" and 4091 of value make exactly 4096, so the limit itself is still
  // allowed.
  EXPECT_EQ(parse("fits=" + std::string(4096 - 5, 'v')).size(), 1u);

  auto storage = pf::make<pf::HTTPCookieStorage>();
  // Sixty cookies for one domain, ten more than are kept. Each is parsed on its own, so the size
  // limit plays no part.
  for (int i = 0; i < 60; ++i) {
    auto cookie = parse(pf::concat({"c", std::to_string(i), "=1; Domain=example.com"}));
    ASSERT_EQ(cookie.size(), 1u);
    pf::msg::NSHTTPCookieStorage::setCookie(storage, cookie[0]);
  }
  auto kept = pf::msg::NSHTTPCookieStorage::cookies(storage);
  EXPECT_EQ(kept.size(), 50u);
  // The last one kept is c49, not c59: once the domain is full, newcomers are refused and older
  // cookies are not pushed out. The list is in the order of storing.
  EXPECT_EQ(pf::msg::NSHTTPCookie::name(kept.back()), "c49");
  // A cookie that replaces one of them still fits; another domain has its own share.
  pf::msg::NSHTTPCookieStorage::setCookie(storage, parse("c0=2; Domain=example.com")[0]);
  pf::msg::NSHTTPCookieStorage::setCookie(
      storage, pf::parseSetCookie({{"Set-Cookie", "other=1"}}, url("https://example.org/"))[0]);
  // Fifty for example.com plus one for example.org. The new c0 took the place of the old one, so
  // it did not count as a fifty-first cookie of its domain.
  EXPECT_EQ(pf::msg::NSHTTPCookieStorage::cookies(storage).size(), 51u);
}

TEST(HTTPCookies, HTTPDatesAgreeWithPython) {
  // The first three are the same instant in the three forms HTTP allows: the usual one, the older
  // one with a full weekday and two-digit year, and the C asctime form, whose day is padded with a
  // space and which names no zone.
  std::vector<std::string> dates{"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                 "Sun Nov  6 08:49:37 1994", "Thu, 01 Jan 2099 00:00:00 GMT"};
  std::string args;
  for (const auto& d : dates) {
    auto mine = pf::parseHTTPDate(d);
    ASSERT_TRUE(mine) << d;
    std::ostringstream expect;
    // The cast makes the stream print plain digits; a floating-point value this large would come
    // out in exponent form and never equal Python's integer.
    expect << static_cast<long long>(*mine);
    // The script's timegm reads the fields as UTC, so the zone offset, the tenth item of the
    // parsed tuple, is subtracted afterwards; "or 0" covers a date whose offset is None. The date
    // travels as one argument, so its spaces need no quoting.
    auto py = lwtest::runPython(
        "import sys, email.utils, calendar\n"
        "t = email.utils.parsedate_tz(sys.argv[1])\n"
        "print(calendar.timegm(t[:9]) - (t[9] or 0))\n",
        {d});
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output, expect.str() + "\n") << d;
  }
  EXPECT_FALSE(pf::parseHTTPDate("yesterday"));
}

TEST(HTTPCookies, StorageDropsExpiredCookiesOnThePlatformClock) {
  // Virtual time starts before the cookies are parsed, because Max-Age counts from the current
  // time and has to be measured on the same clock that is advanced later.
  pf::Clock::useVirtual(1.7e9);
  auto storage = pf::make<pf::HTTPCookieStorage>();
  pf::HTTPHeaderFields fields{{"Set-Cookie", "short=1; Max-Age=10, long=2; Max-Age=1000"}};
  auto cookies = pf::msg::NSHTTPCookie::cookiesWithResponseHeaderFields(pf::HTTPCookie::runtimeClass(), fields,
                                                                        url("https://example.com/"));
  pf::msg::NSHTTPCookieStorage::setCookiesForURL(storage, cookies, url("https://example.com/"), std::nullopt);
  EXPECT_EQ(pf::msg::NSHTTPCookieStorage::cookiesForURL(storage, url("https://example.com/x")).size(), 2u);
  // Eleven seconds pass the 10-second life of "short" and leave "long" with 989 of its 1000
  // seconds.
  pf::Clock::advance(11);
  auto left = pf::msg::NSHTTPCookieStorage::cookiesForURL(storage, url("https://example.com/x"));
  ASSERT_EQ(left.size(), 1u);
  auto header = pf::msg::NSHTTPCookie::requestHeaderFieldsWithCookies(pf::HTTPCookie::runtimeClass(), left);
  EXPECT_EQ(header["Cookie"], "long=2");
  // The clock is shared by the whole process, so it goes back to real time for the tests that run
  // after this one.
  pf::Clock::useReal();
}

TEST(ProtectionSpaceValues, OnlyAProxySpaceAnswersIsProxyAndItsType) {
  namespace ps = pf::msg::NSURLProtectionSpace;
  pf::Id server = pf::URLProtectionSpace::make("example.com", 443, "https", std::nullopt,
                                               pf::kNSURLAuthenticationMethodServerTrust);
  EXPECT_FALSE(ps::isProxy(server));
  // For an ordinary server the type is null rather than an empty string, even though the space has
  // a protocol, "https".
  EXPECT_EQ(ps::proxyType(server), std::nullopt);
  for (const char* type : {pf::kNSURLProtectionSpaceHTTPProxy, pf::kNSURLProtectionSpaceHTTPSProxy,
                           pf::kNSURLProtectionSpaceFTPProxy, pf::kNSURLProtectionSpaceSOCKSProxy}) {
    pf::Id proxy =
        ps::initWithProxyHost(pf::msg::NSObject::alloc(pf::URLProtectionSpace::runtimeClass()), "proxy.example", 8080,
                              type, std::string("realm"), pf::kNSURLAuthenticationMethodHTTPBasic);
    EXPECT_TRUE(ps::isProxy(proxy)) << type;
    // The type passed to the initialiser must come back unchanged, for each of the four kinds; the
    // HTTP one serves no better than the SOCKS one as a default.
    EXPECT_EQ(ps::proxyType(proxy), std::optional<std::string>(type));
    EXPECT_EQ(ps::host(proxy), "proxy.example");
    EXPECT_EQ(ps::port(proxy), 8080);
    EXPECT_EQ(ps::realm(proxy), std::optional<std::string>("realm"));
  }
}

TEST(URLCacheValues, StoresByURLAndHonoursNotAllowed) {
  auto cache = pf::URLCache::makeEmpty();
  // The request is stored with a fragment and looked up without one, so the fragment must not be
  // part of the cache's key.
  auto request = pf::URLRequest::with(url("https://example.com/a#frag"));
  auto response = pf::HTTPURLResponse::make(url("https://example.com/a"), 200, "HTTP/1.1",
                                            {{"Content-Type", "text/html; charset=UTF-8"}});
  ASSERT_TRUE(response);
  // Both values come out of the one Content-Type field: the type without its parameters, and the
  // charset in lower case, "UTF-8" becoming "utf-8".
  EXPECT_EQ(response->mimeType, "text/html");
  EXPECT_EQ(response->textEncodingName, "utf-8");
  auto entry = pf::CachedURLResponse::make(response, pf::make<pf::Data>(pf::Bytes{7}));
  pf::msg::NSURLCache::storeCachedResponseForRequest(cache, entry, request);
  // The handles themselves are compared, so the cache must give back the very entry that was
  // stored and not an equal one.
  EXPECT_EQ(pf::msg::NSURLCache::cachedResponseForRequest(cache, pf::URLRequest::with(url("https://example.com/a"))),
            entry);
  auto refused = pf::CachedURLResponse::make(response, nullptr, pf::NSURLCacheStorageNotAllowed);
  pf::msg::NSURLCache::storeCachedResponseForRequest(cache, refused,
                                                     pf::URLRequest::with(url("https://example.com/b")));
  EXPECT_FALSE(
      pf::msg::NSURLCache::cachedResponseForRequest(cache, pf::URLRequest::with(url("https://example.com/b"))));
  // 42 is not a valid HTTP status, so no response is made and the result is null. Callers have to
  // check it before use.
  EXPECT_FALSE(pf::HTTPURLResponse::make(url("https://example.com/"), 42, "HTTP/1.1", {}));
}

TEST(URLCacheValues, EvictsLeastRecentlyUsedWithinEachCapacity) {
  namespace urlCache = pf::msg::NSURLCache;
  // The budgets are 1000 bytes in memory and 2000 on disk. A single entry may take a twentieth of
  // each, 50 and 100 bytes, which is why the bodies below are 45, 51 and 100 bytes long.
  pf::Id cache = urlCache::initWithMemoryCapacity(pf::msg::NSObject::alloc(pf::URLCache::runtimeClass()), 1000, 2000,
                                                  std::nullopt);
  auto request = [](const std::string& name) { return pf::URLRequest::with(url("https://example.com/" + name)); };
  auto store = [&](const std::string& name, std::size_t size, std::uint64_t policy) {
    auto response = pf::HTTPURLResponse::make(url("https://example.com/" + name), 200, "HTTP/1.1", {});
    urlCache::storeCachedResponseForRequest(
        cache, pf::CachedURLResponse::make(response, pf::make<pf::Data>(pf::Bytes(size)), policy), request(name));
  };
  // A lookup is also a use: asking whether an entry is held makes it the most recently used. The
  // order of the checks below therefore decides what is evicted later.
  auto held = [&](const std::string& name) {
    return static_cast<bool>(urlCache::cachedResponseForRequest(cache, request(name)));
  };
  // Twenty-two 45-byte bodies fill 990 of the 1000 bytes of memory.
  for (int i = 0; i < 22; ++i)
    store(pf::concat({"m", std::to_string(i)}), 45, pf::NSURLCacheStorageAllowedInMemoryOnly);
  EXPECT_EQ(urlCache::currentMemoryUsage(cache), 990u);
  EXPECT_TRUE(held("m0"));  // now the most recently used
  // 990 + 45 would be 1035, over the budget, so one entry has to go. m0 was just looked up, which
  // leaves m1 as the oldest, and usage returns to 990.
  store("m22", 45, pf::NSURLCacheStorageAllowedInMemoryOnly);
  EXPECT_TRUE(held("m0"));
  EXPECT_FALSE(held("m1"));
  EXPECT_TRUE(held("m2"));
  EXPECT_EQ(urlCache::currentMemoryUsage(cache), 990u);
  // More than a twentieth of the budget is not stored; the entry it would replace goes.
  store("m2", 51, pf::NSURLCacheStorageAllowedInMemoryOnly);
  EXPECT_FALSE(held("m2"));
  store("d0", 100, pf::NSURLCacheStorageAllowed);  // the disk budget: 100 of 2000
  EXPECT_TRUE(held("d0"));
  // 100 bytes is exactly a twentieth of the disk budget and so allowed, but it is more than the 50
  // that memory accepts. The entry lives on disk only, and memory stays at 990 less the 45 of the
  // dropped m2, that is 945.
  EXPECT_EQ(urlCache::currentDiskUsage(cache), 100u);
  EXPECT_EQ(urlCache::currentMemoryUsage(cache), 945u);
  // A smaller capacity keeps only the most recently used.
  urlCache::setMemoryCapacity(cache, 100);
  // Two 45-byte entries fit in 100 bytes and a third would make 135. m22 and m0 were used last, m2
  // being gone, so they stay and m21 goes. The twentieth rule is applied when storing, not here:
  // its share would now be 5 bytes, yet both entries remain.
  EXPECT_EQ(urlCache::currentMemoryUsage(cache), 90u);
  EXPECT_TRUE(held("m22"));
  EXPECT_TRUE(held("m0"));
  EXPECT_FALSE(held("m21"));
  EXPECT_TRUE(held("d0"));
  urlCache::removeAllCachedResponses(cache);
  EXPECT_EQ(urlCache::currentMemoryUsage(cache) + urlCache::currentDiskUsage(cache), 0u);
}

// Answers to a GET and to a HEAD are kept apart: a HEAD's never answers a
// GET, a HEAD gets a GET's entry without its body, the newer GET answer
// serves HEADs too; nothing is kept for other methods; removal takes both.
TEST(URLCacheValues, KeepsAHeadsAnswerApartFromAGets) {
  namespace urlCache = pf::msg::NSURLCache;
  namespace cr = pf::msg::NSCachedURLResponse;
  // One action on the cache. The method matters for a removal too, since the table checks that
  // removing by GET or by HEAD clears both answers.
  struct Step {
    const char* method;
    const char* label;  // stores an answer so labelled; null removes the URL's entries
  };
  struct Look {
    const char* method;
    const char* label;  // the entry's label, null for none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Look> looks;
  };
  // The order of steps decides what a HEAD gets. After GET "get", HEAD "head", GET "get again", a
  // HEAD finds "get again", because the newer GET answer supersedes the HEAD's. In the opposite
  // order, a later "head again" serves HEADs while GETs still find "get". A POST neither finds an
  // entry nor disturbs one already kept.
  const Case cases[] = {
      {"a HEAD's", {{"HEAD", "head"}}, {{"GET", nullptr}, {"HEAD", "head"}, {"POST", nullptr}}},
      {"a GET's", {{"GET", "get"}}, {{"GET", "get"}, {"HEAD", "get"}, {"POST", nullptr}}},
      {"a HEAD's, then a GET's", {{"HEAD", "head"}, {"GET", "get"}}, {{"GET", "get"}, {"HEAD", "get"}}},
      {"a GET's, then a HEAD's", {{"GET", "get"}, {"HEAD", "head"}}, {{"GET", "get"}, {"HEAD", "head"}}},
      {"a POST's", {{"POST", "post"}}, {{"GET", nullptr}, {"HEAD", nullptr}, {"POST", nullptr}}},
      {"a GET's, then a POST's", {{"GET", "get"}, {"POST", "post"}}, {{"GET", "get"}, {"POST", nullptr}}},
      {"a GET's, a HEAD's, then a GET's again",
       {{"GET", "get"}, {"HEAD", "head"}, {"GET", "get again"}},
       {{"GET", "get again"}, {"HEAD", "get again"}}},
      {"a HEAD's, a GET's, then a HEAD's again",
       {{"HEAD", "head"}, {"GET", "get"}, {"HEAD", "head again"}},
       {{"GET", "get"}, {"HEAD", "head again"}}},
      {"both removed", {{"GET", "get"}, {"HEAD", "head"}, {"GET", nullptr}}, {{"GET", nullptr}, {"HEAD", nullptr}}},
      {"both removed by a HEAD",
       {{"GET", "get"}, {"HEAD", "head"}, {"HEAD", nullptr}},
       {{"GET", nullptr}, {"HEAD", nullptr}}},
  };
  auto request = [](const char* method) {
    auto made = pf::MutableURLRequest::with(url("https://example.com/file"));
    mrq::setHTTPMethod(made, method);
    return made;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = pf::URLCache::makeEmpty();
    for (const Step& step : c.steps) {
      if (!step.label) {
        urlCache::removeCachedResponseForRequest(cache, request(step.method));
        continue;
      }
      // The label travels in a response header, so a lookup can tell which stored answer it was
      // given even where the bodies are the same.
      auto response = pf::HTTPURLResponse::make(url("https://example.com/file"), 200, "HTTP/1.1",
                                                {{"X-Label", step.label}, {"Cache-Control", "max-age=600"}});
      auto body = pf::make<pf::Data>(pf::Bytes::fromString(std::string(step.method) == "HEAD" ? "" : "the file"));
      urlCache::storeCachedResponseForRequest(cache, pf::CachedURLResponse::make(response, body), request(step.method));
    }
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.method);
      pf::Id found = urlCache::cachedResponseForRequest(cache, request(look.method));
      // Checks presence both ways: an entry where none is expected fails just as a missing one
      // does. It ends the test at once, because the lines below need the entry.
      ASSERT_EQ(found != nullptr, look.label != nullptr);
      if (!found) continue;
      EXPECT_EQ(pf::msg::NSHTTPURLResponse::valueForHTTPHeaderField(cr::response(found), "X-Label"), look.label);
      auto* body = pf::objectAs<pf::Data>(cr::data(found).get());
      ASSERT_TRUE(body);
      // A HEAD must see an empty body even when the entry found is a GET's, as in the second case,
      // where the label is "get" but the body is "". The data object itself must still exist.
      EXPECT_EQ(std::string(body->bytes().asStringView()), std::string(look.method) == "HEAD" ? "" : "the file");
    }
  }
}

// An entry answers only a request whose values of the fields its response's
// Vary names (without regard to the names' case, an absent field a value
// too) equal the stored request's; "*" answers none and ends the entry it
// would replace, and so does a field the loading system fills in from its
// stores (Cookie, Authorization), whose value the stored request never holds.
TEST(URLCacheValues, AnEntryAnswersOnlyTheRequestsItVariesFor) {
  namespace urlCache = pf::msg::NSURLCache;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* vary;  // null: no Vary field
    Fields stored;     // the storing request's fields
    Fields asked;      // the looking request's fields
    // Whether the lookup finds the entry; false means it finds nothing at all, not that it finds
    // some other entry.
    bool answers;
  };
  const Fields en{{"Accept-Language", "en"}};
  // The Vary value is read as a comma-separated list: in " Accept-Language ,, X-Flavour " the
  // spaces and the empty item are ignored. Names match as a whole, so Cookie2 and X-Cookie are
  // ordinary fields, absent from both requests and therefore equal. Cookie, Authorization or "*"
  // anywhere in the list rules the entry out even when both requests are identical.
  const Case cases[] = {
      {"no Vary", nullptr, en, {{"Accept-Language", "fr"}}, true},
      {"same value", "Accept-Language", en, en, true},
      {"another value", "Accept-Language", en, {{"Accept-Language", "fr"}}, false},
      {"the field left out", "Accept-Language", en, {}, false},
      {"the field added", "Accept-Language", {}, en, false},
      {"absent both times", "Accept-Language", {}, {}, true},
      {"names in other cases", "accept-LANGUAGE", en, {{"ACCEPT-LANGUAGE", "en"}}, true},
      {"two fields, both equal",
       " Accept-Language ,, X-Flavour ",
       {{"Accept-Language", "en"}, {"X-Flavour", "a"}},
       {{"Accept-Language", "en"}, {"X-Flavour", "a"}},
       true},
      {"two fields, one differs",
       "Accept-Language, X-Flavour",
       {{"Accept-Language", "en"}, {"X-Flavour", "a"}},
       {{"Accept-Language", "en"}, {"X-Flavour", "b"}},
       false},
      {"a field not named", "Accept-Language", en, {{"Accept-Language", "en"}, {"X-Flavour", "b"}}, true},
      {"a field named twice", "Accept-Language, accept-language", en, en, true},
      {"every field", "*", en, en, false},
      {"every field among others", "Accept-Language, *", en, en, false},
      {"the cookies", "Cookie", {{"Cookie", "sid=A"}}, {{"Cookie", "sid=A"}}, false},
      {"the cookies among others", "Accept-Language, cookie", en, en, false},
      {"the credential", "Authorization", {}, {}, false},
      {"the credential among others", "AUTHORIZATION ,Accept-Language", en, en, false},
      {"a field named like the cookies", "Cookie2, X-Cookie", en, en, true},
  };
  auto request = [](const Fields& fields) {
    auto made = pf::MutableURLRequest::with(url("https://example.com/words"));
    for (const auto& [name, value] : fields) mrq::setValueForHTTPHeaderField(made, value, name);
    return made;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = pf::URLCache::makeEmpty();
    // An entry without Vary first: the new answer replaces it.
    auto plain = pf::HTTPURLResponse::make(url("https://example.com/words"), 200, "HTTP/1.1", {});
    // This plain entry would answer any of the lookups below. Where the new answer may not be
    // kept, finding nothing proves that storing it also removed this one; a cache that merely
    // skipped the store would still return the plain entry.
    urlCache::storeCachedResponseForRequest(cache, pf::CachedURLResponse::make(plain, pf::make<pf::Data>()),
                                            request(c.stored));
    pf::HTTPHeaderFields fields;
    if (c.vary) fields["Vary"] = c.vary;
    auto response = pf::HTTPURLResponse::make(url("https://example.com/words"), 200, "HTTP/1.1", fields);
    auto entry = pf::CachedURLResponse::make(response, pf::make<pf::Data>());
    urlCache::storeCachedResponseForRequest(cache, entry, request(c.stored));
    pf::Id found = urlCache::cachedResponseForRequest(cache, request(c.asked));
    EXPECT_EQ(found != nullptr, c.answers);
    if (found) {
      // Both responses have the same URL and status, so only identity shows that the new entry was
      // returned and not the plain one it replaced.
      EXPECT_EQ(found, entry);
    }
  }
}

// A kept answer is a whole body for a request of the whole body: a part
// (206) is not stored, nor any answer to a request for a range (the entry it
// would replace stays), and a request for a range finds nothing, whatever is
// kept for its URL.
TEST(URLCacheValues, KeepsOnlyWholeBodiesForRequestsOfTheWhole) {
  namespace urlCache = pf::msg::NSURLCache;
  namespace cr = pf::msg::NSCachedURLResponse;
  // One answer to be stored, always under a GET. Range and status are separate so that a case can
  // pair a 206 with no range, or a 200 with one.
  struct Store {
    const char* range;  // the storing request's Range, null for none
    int status;
    const char* body;
  };
  struct Look {
    const char* method;
    const char* range;
    const char* body;  // the entry's body, null for none
  };
  struct Case {
    const char* name;
    std::vector<Store> stores;
    std::vector<Look> looks;
  };
  // Either sign alone is enough to refuse storing: a 206 to a request without a range, or a 200 to
  // a request with one. In "the whole, then a part", the refused part leaves "whole" in place for
  // a plain GET, while a request for bytes=4-7 or even bytes=0- finds nothing, as no range is cut
  // from a kept body.
  const Case cases[] = {
      {"the whole", {{nullptr, 200, "whole"}}, {{"GET", nullptr, "whole"}, {"HEAD", nullptr, ""}}},
      {"a part", {{"bytes=0-3", 206, "0123"}}, {{"GET", nullptr, nullptr}, {"GET", "bytes=0-3", nullptr}}},
      {"a part for no range", {{nullptr, 206, "0123"}}, {{"GET", nullptr, nullptr}, {"HEAD", nullptr, nullptr}}},
      {"the whole for a range", {{"bytes=0-", 200, "whole"}}, {{"GET", nullptr, nullptr}}},
      {"the whole, then a part",
       {{nullptr, 200, "whole"}, {"bytes=4-7", 206, "4567"}},
       {{"GET", nullptr, "whole"},
        {"GET", "bytes=4-7", nullptr},
        {"GET", "bytes=0-", nullptr},
        {"HEAD", "bytes=0-3", nullptr}}},
      {"the whole, then the whole for a range",
       {{nullptr, 200, "whole"}, {"bytes=0-", 200, "whole again"}},
       {{"GET", nullptr, "whole"}}},
  };
  auto request = [](const char* method, const char* range) {
    auto made = pf::MutableURLRequest::with(url("https://example.com/file"));
    mrq::setHTTPMethod(made, method);
    // The field is set only when there is a range; its mere presence is what marks the request, so
    // an empty value would not do for "none".
    if (range) mrq::setValueForHTTPHeaderField(made, std::string(range), "Range");
    return made;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = pf::URLCache::makeEmpty();
    for (const Store& store : c.stores) {
      auto response = pf::HTTPURLResponse::make(url("https://example.com/file"), store.status, "HTTP/1.1",
                                                {{"Cache-Control", "max-age=600"}});
      urlCache::storeCachedResponseForRequest(
          cache, pf::CachedURLResponse::make(response, pf::make<pf::Data>(pf::Bytes::fromString(store.body))),
          request("GET", store.range));
    }
    for (const Look& look : c.looks) {
      SCOPED_TRACE(std::string(look.method) + " " + (look.range ? look.range : "whole"));
      pf::Id found = urlCache::cachedResponseForRequest(cache, request(look.method, look.range));
      ASSERT_EQ(found != nullptr, look.body != nullptr);
      if (!found) continue;
      auto* body = pf::objectAs<pf::Data>(cr::data(found).get());
      ASSERT_TRUE(body);
      // The body tells which answer was kept: "whole" and not "whole again" shows that the refused
      // store left the earlier entry alone. For a HEAD the expected text is empty.
      EXPECT_EQ(std::string(body->bytes().asStringView()), look.body);
    }
  }
}

}  // namespace
