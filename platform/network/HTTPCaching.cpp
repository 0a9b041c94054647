/*
 * Decides whether a cached HTTP response can be used without asking the server, which conditional
 * headers a revalidating request carries, and whether a new response may be stored. The functions
 * keep no state: they read the response's headers, and the caller supplies the time. A response
 * that is not HTTP counts as one without headers, so it is neither fresh nor stored and yields no
 * validators.
 */
#include <algorithm>
#include <cstdlib>

#include "platform/network/HTTPCookie.h"
#include "platform/network/URLCache.h"
#include "platform/network/URLResponse.h"
#include "platform/network/detail/HTTPCaching.h"

namespace pf::detail {

namespace {
std::optional<std::string> headerOf(const Id& cached, std::string_view name) {
  auto* response = objectAs<HTTPURLResponse>(msg::NSCachedURLResponse::response(cached).get());
  return response ? response->header(name) : std::nullopt;
}

// Expects lowercased text, since the search is case-sensitive. "max-age=60" gives 60; "max-age=x"
// leaves strtod's end where it began and gives null, so the caller goes on to Expires.
std::optional<double> maxAge(const std::string& cacheControl) {
  auto at = cacheControl.find("max-age=");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  double seconds = std::strtod(cacheControl.c_str() + at + 8, &end);
  if (end == cacheControl.c_str() + at + 8) return std::nullopt;
  return seconds;
}
}  // namespace

bool cachedResponseIsFresh(const Id& cached, double now) {
  std::string control = lowercased(headerOf(cached, "Cache-Control").value_or(""));
  if (control.find("no-cache") != std::string::npos) return false;
  std::optional<double> date = parseHTTPDate(headerOf(cached, "Date").value_or(""));
  std::optional<double> lifetime = maxAge(control);
  if (!lifetime) {
    if (auto expires = parseHTTPDate(headerOf(cached, "Expires").value_or(""))) {
      lifetime = *expires - date.value_or(now);
    }
  }
  if (!lifetime && control.find("must-revalidate") == std::string::npos) {
    // The usual heuristic: a tenth of the time since the last modification.
    auto modified = parseHTTPDate(headerOf(cached, "Last-Modified").value_or(""));
    if (modified && date && *date > *modified) lifetime = (*date - *modified) / 10;
  }
  if (!lifetime) return false;
  // With Date 1000 and max-age 60 the response is fresh at 1059 and stale at 1060. Without Date, a
  // lifetime from Expires already counts from now, so being positive is enough.
  return date ? now - *date < *lifetime : *lifetime > 0;
}

// Replaces validators the headers already hold. False means the cached response offers none and
// the headers are unchanged.
bool addValidators(HTTPHeaderFields& headers, const Id& cached) {
  bool added = false;
  if (auto etag = headerOf(cached, "ETag")) {
    headers.insert_or_assign("If-None-Match", *etag);
    added = true;
  }
  if (auto modified = headerOf(cached, "Last-Modified")) {
    headers.insert_or_assign("If-Modified-Since", *modified);
    added = true;
  }
  return added;
}

std::uint64_t storagePolicyFor(const std::string& method, bool rangeAsked, const Id& response) {
  auto* http = objectAs<HTTPURLResponse>(response.get());
  // Only a whole body is kept (it answers only requests of the whole): no
  // part (206) and no answer to a request for a range.
  if (!http || method != "GET" || rangeAsked) return NSURLCacheStorageNotAllowed;
  static constexpr std::int64_t kCacheable[] = {200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501};
  if (std::find(std::begin(kCacheable), std::end(kCacheable), http->statusCode) == std::end(kCacheable)) {
    return NSURLCacheStorageNotAllowed;
  }
  if (lowercased(http->header("Cache-Control").value_or("")).find("no-store") != std::string::npos) {
    return NSURLCacheStorageNotAllowed;
  }
  return NSURLCacheStorageAllowed;
}

}  // namespace pf::detail
