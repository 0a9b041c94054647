#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "PythonPeer.h"
#include "platform/foundation/URL.h"

namespace {

using pf::URL;
using pf::URLComponents;
using pf::URLQueryItem;
using Opt = std::optional<std::string>;

TEST(URL, ParsesComponents) {
  struct Case {
    const char* text;
    Opt scheme, user, password, host;
    std::optional<int> port;
    const char* path;
    Opt query, fragment;
  } cases[] = {
      {"https://user:p%40ss@Example.com:8443/a/b%20c/?x=1#frag", "https", "user", "p@ss", "Example.com", 8443, "/a/b c",
       "x=1", "frag"},
      {"lanternway:///checkIn?appPubKey=A+B/C==&bks=x",
       "lanternway",
       {},
       {},
       "",
       {},
       "/checkIn",
       "appPubKey=A+B/C==&bks=x",
       {}},
      {"lwcom.example.app:///appConfigurationsUpdated?cfg=abc",
       "lwcom.example.app",
       {},
       {},
       "",
       {},
       "/appConfigurationsUpdated",
       "cfg=abc",
       {}},
      {"http://[::1]:80/", "http", {}, {}, "::1", 80, "/", {}, {}},
      {"http://host:/p", "http", {}, {}, "host", {}, "/p", {}, {}},
      {"http://host?", "http", {}, {}, "host", {}, "", "", {}},
      {"mailto:someone@example.com", "mailto", {}, {}, {}, {}, "someone@example.com", {}, {}},
      {"file:///tmp/a%20file.txt", "file", {}, {}, "", {}, "/tmp/a file.txt", {}, {}},
      {"relative/path?q#f", {}, {}, {}, {}, {}, "relative/path", "q", "f"},
      {"veskmobileinhouse://", "veskmobileinhouse", {}, {}, "", {}, "", {}, {}},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.text);  // kept exactly
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->user(), c.user) << c.text;
    EXPECT_EQ(url->password(), c.password) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
    EXPECT_EQ(url->fragment(), c.fragment) << c.text;
  }
}

TEST(URL, RefusesInvalidText) {
  for (const char* text : {"http://a b/", "http://host/%zz", "http://host/%4", "http://host:port/", "http://h:70000/",
                           "http://[::1/", "http://a/\"q\"", "http://a/\xc3\xa9", "http://a/#x#y", "http://a/<b>",
                           "http://a/{}", "http://a/|", "http://a/\\", "http://a/\n"}) {
    EXPECT_FALSE(URL::parse(text)) << text;
  }
}

TEST(URL, QueryItemsKeepPlusAndDistinguishAbsentFromEmptyValues) {
  struct Case {
    const char* text;
    std::optional<std::vector<URLQueryItem>> items;
  } cases[] = {
      {"s://h/p?a=1+2&b=&c&d=x%3Dy&e=%2B%20",
       std::vector<URLQueryItem>{{"a", "1+2"}, {"b", ""}, {"c", {}}, {"d", "x=y"}, {"e", "+ "}}},
      {"s://h/p?k=A+B/C==", std::vector<URLQueryItem>{{"k", "A+B/C=="}}},
      {"s://h/p?", std::vector<URLQueryItem>{}},
      {"s://h/p", std::nullopt},
      {"s://h/p?a&&b", std::vector<URLQueryItem>{{"a", {}}, {"", {}}, {"b", {}}}},
      {"s://h/p?caf%C3%A9=%E2%9C%93", std::vector<URLQueryItem>{{"caf\xc3\xa9", "\xe2\x9c\x93"}}},
      {"s://h/p?bad=%FF", std::vector<URLQueryItem>{{"bad", "%FF"}}},  // not UTF-8: left as written
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->queryItems(), c.items) << c.text;
  }
}

TEST(URL, PercentDecoding) {
  EXPECT_EQ(pf::percentDecode("a+b%20c"), "a+b c");
  EXPECT_EQ(pf::percentDecode("%2b%2B"), "++");
  EXPECT_EQ(pf::percentDecode(""), "");
  EXPECT_FALSE(pf::percentDecode("%"));
  EXPECT_FALSE(pf::percentDecode("%g1"));
  EXPECT_FALSE(pf::percentDecode("%C3"));     // cut UTF-8 sequence
  EXPECT_FALSE(pf::percentDecode("%C0%80"));  // overlong form
  EXPECT_EQ(pf::percentEncode("a b&c=d+e/f?", pf::URLCharacterSet::Query), "a%20b&c=d+e/f?");
  EXPECT_EQ(pf::percentEncode("a b&c=d+e/f?", pf::URLCharacterSet::QueryItem), "a%20b%26c%3Dd%2Be/f?");
  EXPECT_EQ(pf::percentEncode("x%y\xc3\xa9", pf::URLCharacterSet::Path), "x%25y%C3%A9");
}

// The examples of RFC 3986 section 5.4.
TEST(URL, ResolvesReferencesAgainstABase) {
  auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* expected;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.ref, *base);
    ASSERT_TRUE(url) << c.ref;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.ref;
    EXPECT_EQ(url->relativeString(), c.ref);
  }
  auto rel = URL::parse("x/y?z", *base);
  ASSERT_TRUE(rel && rel->baseURL());
  EXPECT_EQ(rel->baseURL()->absoluteString(), "http://a/b/c/d;p?q");
  EXPECT_EQ(rel->host(), "a");
  EXPECT_EQ(rel->path(), "/b/c/x/y");
  EXPECT_EQ(rel->absoluteURL().absoluteString(), "http://a/b/c/x/y?z");
  EXPECT_FALSE(rel->absoluteURL().baseURL());
}

// Python's urljoin is a peer where it follows RFC 3986 (it keeps dot segments
// of network-path references and merges empty segments, so those are left out).
TEST(URL, ResolvesAsPythonsUrljoin) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a/b/c/d;p?q", "g"},          {"http://a/b/c/d;p?q", "../../../../g"},
      {"http://a/b/c/d;p?q", "g;x=1/../y"}, {"http://a/b/c/d;p?q", "?y"},
      {"http://a/b/c/d;p?q", "#s"},         {"http://a/b/c/d;p?q", "//g"},
      {"https://h:8/p/q?x#f", "r/./s"},     {"https://h:8/p/q?x#f", "#g"},
      {"http://[::1]/a/b", "../c"},         {"http://[v7.x]/a/b", "c?d#e"},
      {"http://a/b/c", "g/h/../../i"},      {"http://u@a/b/", "./"},
      {"file:///tmp/a/b", "../c d"},        {"file:///tmp/a/b", "/etc/./x"},
  };
  std::string script = "from urllib.parse import urljoin\nfor b, r in [";
  for (const auto& [base, ref] : cases) script += std::string("('") + base + "', '" + ref + "'), ";
  script += "]:\n    print(urljoin(b, r))\n";
  std::string out;
  ASSERT_EQ(peer::runPython(script, out), 0) << out;
  std::size_t line = 0;
  for (const auto& [base, ref] : cases) {
    const std::size_t end = out.find('\n', line);
    ASSERT_NE(end, std::string::npos);
    const std::string theirs = out.substr(line, end - line);
    line = end + 1;
    auto url = URL::parse(ref, *URL::parse(base));
    if (ref == std::string("../c d")) {  // urljoin does not check characters
      EXPECT_FALSE(url);
      continue;
    }
    ASSERT_TRUE(url) << base << " + " << ref;
    EXPECT_EQ(url->absoluteString(), theirs) << base << " + " << ref;
  }
}

// Without an authority in the base, a resolved path starting with "//" must
// not read back as one.
TEST(URL, ResolvedPathsWithoutAnAuthorityStayPaths) {
  struct Case {
    const char* base;
    const char* ref;
    const char* expected;
  } cases[] = {
      {"file:/a/b", "..//host/x", "file:/.//host/x"},
      {"foo:/a/b", "..//host/x", "foo:/.//host/x"},
      {"foo:/a/b", "/..//x", "foo:/.//x"},
      {"foo:a/b", "..//x", "foo:/.//x"},
      {"foo:/a/b", ".//x", "foo:/a//x"},
      {"foo:/a/b", "//h/x", "foo://h/x"},  // a network-path reference does name a host
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.ref, *URL::parse(c.base));
    ASSERT_TRUE(url) << c.base << " + " << c.ref;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.base << " + " << c.ref;
    auto again = URL::parse(url->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->host(), url->host());
    EXPECT_EQ(again->percentEncodedPath(), url->percentEncodedPath());
    if (std::string_view(c.ref).substr(0, 2) != "//") {
      EXPECT_FALSE(url->host()) << c.base << " + " << c.ref;
    }
  }
}

// RFC 3986 host: an IP-literal ("[" IPv6address / IPvFuture "]") or a
// reg-name of unreserved characters, sub-delims and escapes; ":" or brackets
// anywhere else make no host.
TEST(URL, HostsAreIPLiteralsOrRegisteredNames) {
  struct Case {
    const char* text;
    Opt host;  // nullopt: refused
  } cases[] = {
      {"http://[::1]/", "::1"},
      {"http://[::]/", "::"},
      {"http://[1:2:3:4:5:6:7:8]:8080/", "1:2:3:4:5:6:7:8"},
      {"http://[1::]/", "1::"},
      {"http://[1:2:3:4:5:6:7::]/", "1:2:3:4:5:6:7::"},
      {"http://[FE80::a:b]/", "FE80::a:b"},
      {"http://[::ffff:1.2.3.4]/", "::ffff:1.2.3.4"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", "1:2:3:4:5:6:1.2.3.4"},
      {"http://[v7.a:b!]/", "v7.a:b!"},
      {"http://[V1F.x]/", "V1F.x"},
      {"http://[abc]/", {}},
      {"http://[1.2.3.4]/", {}},
      {"http://[::1%25eth0]/", {}},
      {"http://[::1%eth0]/", {}},
      {"http://[]/", {}},
      {"http://[::1]]/", {}},
      {"http://[[::1]]/", {}},
      {"http://[::1]x/", {}},
      {"http://a[b]/", {}},
      {"http://a[b/", {}},
      {"http://u[@host/", {}},
      {"http://[1:2:3:4:5:6:7:8:9]/", {}},
      {"http://[1:2:3:4:5:6:7]/", {}},
      {"http://[1::2::3]/", {}},
      {"http://[12345::]/", {}},
      {"http://[:1]/", {}},
      {"http://[1:]/", {}},
      {"http://[:::]/", {}},
      {"http://[::1.2.3.256]/", {}},
      {"http://[::01.2.3.4]/", {}},
      {"http://[::1.2.3]/", {}},
      {"http://[1.2.3.4::]/", {}},
      {"http://[v1]/", {}},
      {"http://[v.x]/", {}},
      {"http://[vg.x]/", {}},
      {"http://[v1.]/", {}},
      {"http://[v1.x/y]/", {}},
      {"//[.[]/", {}},
      {"//+r:p%40s:e:", {}},
      {"http://a:b:80/", {}},
      {"http://a::/", {}},
      {"http://u@a:b:1/", {}},
      {"http://a%3Ab%5B%5D/", "a:b[]"},
      {"http://a%5Db/", "a]b"},
      {"http://!$&'()*+,;=-._~:1/", "!$&'()*+,;=-._~"},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.host.has_value()) << c.text;
    if (url) {
      EXPECT_EQ(url->host(), c.host) << c.text;
    }
  }
}

TEST(URL, FileURLsAndPathHelpers) {
  auto f = URL::fileURL("/tmp/My Files/report.final.pdf", false);
  EXPECT_EQ(f.absoluteString(), "file:///tmp/My%20Files/report.final.pdf");
  EXPECT_TRUE(f.isFileURL());
  EXPECT_EQ(f.path(), "/tmp/My Files/report.final.pdf");
  EXPECT_EQ(f.lastPathComponent(), "report.final.pdf");
  EXPECT_EQ(f.pathExtension(), "pdf");
  EXPECT_EQ(f.pathComponents(), (std::vector<std::string>{"/", "tmp", "My Files", "report.final.pdf"}));
  EXPECT_EQ(f.deletingLastPathComponent().absoluteString(), "file:///tmp/My%20Files/");

  auto dir = URL::fileURL("/tmp/d?#", true);
  EXPECT_EQ(dir.absoluteString(), "file:///tmp/d%3F%23/");
  EXPECT_TRUE(dir.hasDirectoryPath());
  EXPECT_EQ(dir.path(), "/tmp/d?#");
  EXPECT_EQ(dir.appendingPathComponent("a b.txt").absoluteString(), "file:///tmp/d%3F%23/a%20b.txt");
  EXPECT_EQ(dir.appendingPathComponent("sub", true).absoluteString(), "file:///tmp/d%3F%23/sub/");
  EXPECT_EQ(URL::fileURL("/", std::nullopt).absoluteString(), "file:///");  // asks the file system
  EXPECT_EQ(URL::parse("http://h/.hidden")->pathExtension(), "");
  EXPECT_FALSE(URL::parse("FILE:///x")->absoluteString().empty());
  EXPECT_TRUE(URL::parse("FILE:///x")->isFileURL());
  EXPECT_FALSE(URL::parse("https://x/")->isFileURL());
}

TEST(URLComponents, BuildsAndEncodesEachComponent) {
  URLComponents c;
  c.scheme = "https";
  c.user = "a user";
  c.password = "p:w@";
  c.host = "example.com";
  c.port = 8080;
  c.path = "/dir name/file";
  c.setQueryItems(std::vector<URLQueryItem>{{"key", "A+B/C=="}, {"flag", std::nullopt}, {"empty", ""}, {"amp", "x&y"}});
  c.fragment = "part two";
  auto s = c.string();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            "https://a%20user:p%3Aw%40@example.com:8080/dir%20name/file?key=A%2BB/C%3D%3D&flag&empty=&amp=x%26y"
            "#part%20two");
  // Reading it back gives the same items, "+" included.
  auto url = c.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->queryItems(), c.queryItems());
  EXPECT_EQ((*url->queryItems())[0].value, "A+B/C==");
  EXPECT_EQ(url->user(), "a user");
  EXPECT_EQ(url->password(), "p:w@");

  auto back = URLComponents::parse(*s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "/dir name/file");
  EXPECT_EQ(back->fragment, "part two");
  EXPECT_EQ(back->string(), s);

  URLComponents ipv6;
  ipv6.scheme = "http";
  ipv6.host = "::1";
  ipv6.path = "/";
  EXPECT_EQ(ipv6.string(), "http://[::1]/");

  URLComponents bad;
  bad.host = "h";
  bad.path = "no-slash";
  EXPECT_FALSE(bad.string());
  URLComponents noHost;
  noHost.path = "//looks/like/authority";
  EXPECT_FALSE(noHost.string());

  c.setQueryItems(std::nullopt);
  EXPECT_FALSE(c.percentEncodedQuery);
  EXPECT_EQ(URLComponents(*URL::parse("s://h/p?x=1")).queryItems(), (std::vector<URLQueryItem>{{"x", "1"}}));

  URLComponents notALiteral;
  notALiteral.scheme = "http";
  notALiteral.host = "a:b";
  EXPECT_EQ(notALiteral.string(), "http://a%3Ab");
}

bool sameComponents(const URLComponents& a, const URLComponents& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host && a.port == b.port &&
         a.path == b.path && a.percentEncodedQuery == b.percentEncodedQuery && a.fragment == b.fragment;
}

// Decoding may produce what a component's grammar does not allow raw;
// composing escapes it again, so the text reads back as the same components.
// Python's urlsplit is the peer on where the scheme, host and path end.
TEST(URLComponents, ComposedTextReadsBackAsTheSameComponents) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a%5Db/", "http://a%5Db/"},                  // "]" in a host
      {"http://a%3Ab%5B/", "http://a%3Ab%5B/"},            // ":" and "[" in a host
      {"http://%5B%3A%3A1%5D/", "http://%5B%3A%3A1%5D/"},  // a host that only looks bracketed
      {"http://[::1]:8/", "http://[::1]:8/"},              // an IPv6 literal keeps its brackets
      {"http://[v7.a:b!]/", "http://[v7.a:b!]/"},          // so does a future one holding ":"
      {"http://[v7.x]/", "http://v7.x/"},                  // without ":" it is the same reg-name
      {"a%3Ab", "a%3Ab"},                                  // ":" in a first segment without scheme
      {"a%3Ab/c:d?q:r", "a%3Ab/c:d?q:r"},                  // only the first segment
      {"htt%79s://:)///4/#g", "httys%3A//:)///4/#g"},      // not a scheme and an authority
      {"s:a:b", "s:a:b"},                                  // after a scheme ":" stays
      {"/a:b", "/a:b"},                                    // as in an absolute path
      {"http://h/a%3Fb%23c%25", "http://h/a%3Fb%23c%25"},  // "?", "#" and "%" in a path
      {"http://u%40:p%3A@h/", "http://u%40:p%3A@h/"},      // "@" and ":" in user and password
  };
  std::string script = "from urllib.parse import urlsplit, unquote\nfor t in [";
  for (const auto& [text, composed] : cases) script += std::string("'") + composed + "', ";
  script += "]:\n    u = urlsplit(t)\n    print(u.scheme, unquote(u.hostname or ''), unquote(u.path), sep='|')\n";
  std::string out;
  ASSERT_EQ(peer::runPython(script, out), 0) << out;
  std::size_t line = 0;
  for (const auto& [text, composed] : cases) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    const URLComponents components(*url);
    EXPECT_EQ(components.string(), composed) << text;
    auto again = URL::parse(composed);
    ASSERT_TRUE(again) << composed;
    EXPECT_TRUE(sameComponents(URLComponents(*again), components)) << composed;

    const std::size_t end = out.find('\n', line);
    ASSERT_NE(end, std::string::npos);
    const std::string theirs = out.substr(line, end - line);
    line = end + 1;
    EXPECT_EQ(theirs, components.scheme.value_or("") + "|" + components.host.value_or("") + "|" + components.path)
        << composed;
  }
}

}  // namespace
