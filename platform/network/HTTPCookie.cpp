/*
 * Turns Set-Cookie headers into cookie objects, keeps cookies in a shared store and writes the
 * Cookie header of later requests. parseSetCookie splits the folded header, and parseOne builds
 * each cookie, checking a Domain attribute against the host and the public suffix list. The
 * cookie's domain string carries its scope: with a leading dot it covers subdomains, without one
 * the exact host alone, and the parser, the matching and the store rely on this. The store's list
 * is reached through HTTPCookieStorageAccess, which takes the mutex for each operation.
 */
#include "platform/network/HTTPCookie.h"

#include <libpsl.h>

#include <algorithm>
#include <ctime>

#include "platform/app/PerProcess.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/detail/SocketAddress.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

namespace {

// What a browser keeps at least and no more (RFC 6265, section 6.1): a
// cookie's name, value and attributes together, and the cookies of one domain.
constexpr std::size_t kMaxCookieBytes = 4096;
constexpr std::size_t kMaxCookiesPerDomain = 50;

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A comma starts a new cookie when what follows, up to the next ';' or ',',
// is "name=..." with a token name; the comma inside an Expires date is
// followed by the day and month, which hold no '='.
bool startsCookie(std::string_view rest) {
  // In "Sun, 06 Nov 1994 08:49:37 GMT; Path=/" the head after the comma ends at the ';' and holds
  // no '=', so the date is not split.
  std::string_view head = rest.substr(0, rest.find_first_of(";,"));
  auto eq = head.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = trim(head.substr(0, eq));
  return !name.empty() && name.find(' ') == std::string_view::npos;
}

// "a=1, b=2" gives "a=1" and " b=2"; parseOne trims the space. Empty text gives one empty part,
// which parseOne refuses for want of a '='.
std::vector<std::string_view> splitFolded(std::string_view folded) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == ',' && startsCookie(folded.substr(i + 1))) {
      parts.push_back(folded.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(folded.substr(start));
  return parts;
}

bool domainMatches(std::string_view host, std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (equalsIgnoringCase(host, domain)) return true;
  // The dot test keeps the match on a label boundary. For domain "example.com" (11 characters),
  // host "a.example.com" (13) has its dot at index 1 and matches, while "badexample.com" (14) has
  // a 'd' at index 2 and does not.
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         equalsIgnoringCase(host.substr(host.size() - domain.size()), domain);
}

bool isIPAddress(std::string_view host) {
  // An IPv6 host in a URL stands in brackets, which are taken off before the text is read as an
  // address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return socketAddressFromText(std::string(host)).has_value();
}

// Whether a whole domain ("com", "co.uk") is one under which anyone may
// register names, by the public suffix list that the system ships.
bool isPublicSuffix(const std::string& domain) {
  // Loaded on the first call and kept for the life of the process; the initialization of a local
  // static is thread-safe. The list built into libpsl stands in when psl_latest finds none.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  // Without a list every single label counts as one, as its default rule says.
  if (!list) return domain.find('.') == std::string::npos;
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

// One key for both scopes: ".Example.com" and "example.com" become "example.com". It serves
// comparison and counting only, because it drops the dot that tells the scopes apart.
std::string keyOfDomain(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return lowercased(domain);
}

// The domain a Domain attribute of VALUE gives a cookie from HOST: "" keeps the
// cookie to the host alone, null refuses the cookie. A server may name itself
// or a parent domain that is not a public suffix, and nothing from an address.
std::optional<std::string> domainAttribute(std::string_view value, const std::string& host) {
  std::string domain = keyOfDomain(value);
  if (domain.empty()) return "";
  if (isIPAddress(host)) return domain == host ? std::optional<std::string>("") : std::nullopt;
  if (!domainMatches(host, domain)) return std::nullopt;
  if (isPublicSuffix(domain)) return domain == host ? std::optional<std::string>("") : std::nullopt;
  return "." + domain;
}

// The directory of the URL's path, without its final slash: "/a/b" and "/a/" give "/a", while "/a"
// and an empty path give "/".
std::string defaultPath(const URL& url) {
  std::string path = url.path();
  auto slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// Builds one cookie from "name=value; attribute; ...", or gives null if it is too long, has no
// name or claims a foreign domain. Domain and path start with the defaults taken from the URL, so
// a missing or ignored attribute leaves a cookie for this host alone. Unknown attributes are
// skipped, and a repeated one overrides the earlier.
std::shared_ptr<HTTPCookie> parseOne(std::string_view text, const URL& url, const std::string& host, double now) {
  if (trim(text).size() > kMaxCookieBytes) return nullptr;
  std::size_t semi = text.find(';');
  std::string_view pair = trim(text.substr(0, semi));
  auto eq = pair.find('=');
  if (eq == std::string_view::npos || trim(pair.substr(0, eq)).empty()) return nullptr;
  auto cookie = make<HTTPCookie>();
  cookie->name = std::string(trim(pair.substr(0, eq)));
  cookie->value = std::string(trim(pair.substr(eq + 1)));
  cookie->domain = host;
  cookie->path = defaultPath(url);
  std::optional<double> maxAgeDate;
  while (semi != std::string_view::npos) {
    // semi counts from the start of what is left of text, so it must be searched again after each
    // cut.
    text.remove_prefix(semi + 1);
    semi = text.find(';');
    std::string_view attr = trim(text.substr(0, semi));
    auto aeq = attr.find('=');
    // An attribute without '=', such as "Secure", has aeq at npos, and substr then takes the whole
    // of it as the key.
    std::string key = lowercased(trim(attr.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
    if (key == "expires") {
      if (auto date = parseHTTPDate(value)) cookie->expiresDate = date;
    } else if (key == "max-age") {
      try {
        // stod throws on text that is no number or is out of range, and the attribute is then
        // ignored. "Max-Age=0" gives a date equal to now, which counts as expired: storing such a
        // cookie only removes the old one.
        maxAgeDate = now + std::stod(std::string(value));
      } catch (...) {
      }
    } else if (key == "domain" && !value.empty()) {
      auto domain = domainAttribute(value, host);
      if (!domain) return nullptr;  // a server sets cookies for itself and its own parents only
      cookie->domain = domain->empty() ? host : *domain;
    } else if (key == "path" && !value.empty() && value.front() == '/') {
      cookie->path = std::string(value);
    } else if (key == "secure") {
      cookie->secure = true;
    } else if (key == "httponly") {
      cookie->httpOnly = true;
    }
  }
  if (maxAgeDate) cookie->expiresDate = maxAgeDate;  // Max-Age wins over Expires
  return cookie;
}

}  // namespace

// Tries each form in turn from a zeroed tm, so a failed attempt leaves nothing behind. The
// two-digit year form fails on "06-Nov-1994", since %y takes "19" and a space must follow; the
// last form then reads it. Empty text gives null, which lets callers pass "" for an absent header.
std::optional<double> parseHTTPDate(std::string_view text) {
  std::string s(trim(text));
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a %b %d %H:%M:%S %Y", "%a, %d-%b-%Y %H:%M:%S"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    if (!end) continue;
    std::string_view rest = trim(end);
    // timegm reads the fields as UTC, so a date with another zone, such as "+0200", is refused
    // rather than shifted.
    if (!rest.empty() && rest != "GMT" && rest != "UTC") continue;
    return static_cast<double>(timegm(&tm));
  }
  return std::nullopt;
}

bool HTTPCookie::matches(const URL& url, double now) const {
  auto host = url.host();
  if (!host || !domainMatches(*host, domain)) return false;
  // domainMatches also accepts subdomains, so a domain without the leading dot needs this second,
  // exact test.
  if (domain.front() != '.' && !equalsIgnoringCase(*host, domain)) return false;
  std::string urlPath = url.path().empty() ? "/" : url.path();
  if (urlPath.compare(0, path.size(), path) != 0) return false;
  // A prefix must end at a path segment: "/a" covers "/a" and "/a/b" but not "/ab". A cookie path
  // that ends in '/' already does.
  if (urlPath.size() > path.size() && path.back() != '/' && urlPath[path.size()] != '/') return false;
  if (secure && lowercased(url.scheme().value_or("")) != "https") return false;
  // A cookie without a date does not expire here; one dated exactly now has expired.
  return !expiresDate || *expiresDate > now;
}

std::vector<std::shared_ptr<HTTPCookie>> parseSetCookie(const HTTPHeaderFields& fields, const URL& url) {
  std::vector<std::shared_ptr<HTTPCookie>> cookies;
  auto it = fields.find("Set-Cookie");
  auto host = url.host();
  if (it == fields.end() || !host) return cookies;
  // domainAttribute compares the host with a lowercased domain, so the host is lowercased once for
  // all the parts.
  std::string lowerHost = lowercased(*host);
  for (std::string_view part : splitFolded(it->second)) {
    if (auto cookie = parseOne(part, url, lowerHost, Clock::now())) cookies.push_back(std::move(cookie));
  }
  return cookies;
}

// The friend through which the runtime methods reach the private list; each function holds the
// mutex throughout.
struct HTTPCookieStorageAccess {
  static void set(HTTPCookieStorage* s, const std::shared_ptr<HTTPCookie>& cookie) {
    MutexLock lock(s->mutex_);
    // A cookie with the same name, domain and path is replaced. This comes before the expiry test,
    // so a server can delete a cookie by sending it again with a past date. The domains are
    // compared with their dots, so "example.com" and ".example.com" can hold a cookie of the same
    // name side by side.
    std::erase_if(s->cookies_, [&](const auto& c) {
      return c->name == cookie->name && equalsIgnoringCase(c->domain, cookie->domain) && c->path == cookie->path;
    });
    const std::string domain = keyOfDomain(cookie->domain);
    // Counted after the removal, so that an update still fits when the domain is full: 50 cookies
    // become 49, and the new one brings them back to 50. Both scopes of a domain share the one
    // limit.
    const auto sameDomain = std::count_if(s->cookies_.begin(), s->cookies_.end(),
                                          [&](const auto& c) { return keyOfDomain(c->domain) == domain; });
    if (static_cast<std::size_t>(sameDomain) >= kMaxCookiesPerDomain) return;  // the domain's share is spent
    if (!cookie->expiresDate || *cookie->expiresDate > Clock::now()) s->cookies_.push_back(cookie);
  }
  static void remove(HTTPCookieStorage* s, const Id& cookie) {
    MutexLock lock(s->mutex_);
    std::erase_if(s->cookies_, [&](const auto& c) { return c == cookie; });
  }
  static std::vector<Id> list(HTTPCookieStorage* s, const std::optional<URL>& url) {
    MutexLock lock(s->mutex_);
    std::vector<Id> out;
    double now = Clock::now();
    for (const auto& c : s->cookies_) {
      // Without a URL only the expiry is tested. Expired cookies are left out of the result but
      // stay in the list.
      if (url ? c->matches(*url, now) : (!c->expiresDate || *c->expiresDate > now)) out.push_back(c);
    }
    return out;
  }
};

namespace {
Id sharedStorage() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* shared = new PerProcess<HTTPCookieStorage>();
  return shared->get([] { return make<HTTPCookieStorage>(); });
}
}  // namespace

std::shared_ptr<HTTPCookieStorage> HTTPCookieStorage::shared() {
  return objectAs<HTTPCookieStorage>(msg::NSHTTPCookieStorage::sharedHTTPCookieStorage(runtimeClass()));
}

Class* HTTPCookie::runtimeClass() {
  namespace cookie = msg::NSHTTPCookie;
  using C = HTTPCookie;
  static Class* cls = ClassBuilder("NSHTTPCookie")
                          .native<HTTPCookie>()
                          .method(cookie::cookiesWithResponseHeaderFields,
                                  [](Class*, Sel, const HTTPHeaderFields& fields, const URL& url) {
                                    std::vector<Id> out;
                                    for (auto& c : parseSetCookie(fields, url)) out.push_back(c);
                                    return out;
                                  })
                          .method(cookie::requestHeaderFieldsWithCookies,
                                  [](Class*, Sel, const std::vector<Id>& cookies) {
                                    HTTPHeaderFields fields;
                                    std::string line;
                                    // Two cookies give "a=1; b=2". Neither URL nor expiry is
                                    // checked here, so the caller must pass cookies already chosen
                                    // for the request, as cookiesForURL returns them. With none,
                                    // the Cookie field is left out altogether.
                                    for (const Id& c : cookies) {
                                      auto* cookie = objectAs<HTTPCookie>(c.get());
                                      if (!cookie) continue;
                                      if (!line.empty()) line += "; ";
                                      line += cookie->name + "=" + cookie->value;
                                    }
                                    if (!line.empty()) fields.emplace("Cookie", line);
                                    return fields;
                                  })
                          .method(cookie::name, [](C* self, Sel) { return self->name; })
                          .method(cookie::value, [](C* self, Sel) { return self->value; })
                          .method(cookie::domain, [](C* self, Sel) { return self->domain; })
                          .method(cookie::path, [](C* self, Sel) { return self->path; })
                          .method(cookie::expiresDate, [](C* self, Sel) { return self->expiresDate; })
                          .method(cookie::isSecure, [](C* self, Sel) { return self->secure; })
                          .method(cookie::isHTTPOnly, [](C* self, Sel) { return self->httpOnly; })
                          .method(cookie::isSessionOnly, [](C* self, Sel) { return !self->expiresDate.has_value(); })
                          .build();
  return cls;
}

Class* HTTPCookieStorage::runtimeClass() {
  namespace cookieStorage = msg::NSHTTPCookieStorage;
  using S = HTTPCookieStorage;
  using A = HTTPCookieStorageAccess;
  static Class* cls =
      ClassBuilder("NSHTTPCookieStorage")
          .native<HTTPCookieStorage>()
          .method(cookieStorage::sharedHTTPCookieStorage, [](Class*, Sel) { return sharedStorage(); })
          .method(cookieStorage::setCookiesForURL,
                  [](S* self, Sel, const std::vector<Id>& cookies, const std::optional<URL>& url,
                     const std::optional<URL>&) {
                    // With no URL, or a URL without a host, there is nothing to compare with and
                    // the cookies are stored unchecked, as setCookie does.
                    auto host = url ? url->host() : std::nullopt;
                    for (const Id& c : cookies) {
                      auto cookie = objectAs<HTTPCookie>(c);
                      // A cookie for another domain than the URL's is refused.
                      if (cookie && (!host || domainMatches(*host, cookie->domain))) A::set(self, cookie);
                    }
                  })
          .method(cookieStorage::setCookie,
                  [](S* self, Sel, const Id& c) {
                    if (auto cookie = objectAs<HTTPCookie>(c)) A::set(self, cookie);
                  })
          .method(cookieStorage::deleteCookie, [](S* self, Sel, const Id& c) { A::remove(self, c); })
          .method(cookieStorage::cookiesForURL, [](S* self, Sel, const URL& url) { return A::list(self, url); })
          .method(cookieStorage::cookies, [](S* self, Sel) { return A::list(self, std::nullopt); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSHTTPCookie", &HTTPCookie::runtimeClass);
PF_REGISTER_CLASS("NSHTTPCookieStorage", &HTTPCookieStorage::runtimeClass);

}  // namespace pf
