/*
 * Decides how a response may be cached by elimination: each test that fails answers "not allowed"
 * at once, and only a pair that passes them all reaches the scheme test at the end. No state is
 * kept between calls.
 */
#include "network/detail/LWCacheStoragePolicy.h"

#include <algorithm>
#include <array>

#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLTypes.h"

std::uint64_t QV_LW_CacheStoragePolicyForRequestAndResponse(const pf::Id& request, const pf::Id& response) {
  namespace rq = pf::msg::NSURLRequest;
  namespace rs = pf::msg::NSHTTPURLResponse;
  // Only a whole body is kept, and it answers only requests of the whole:
  // a part (206) or any answer to a request for a range is never stored.
  static constexpr std::array<std::int64_t, 11> kCacheable{200, 203, 204, 300, 301, 308, 404, 405, 410, 414, 501};
  if (!request || !response) return pf::NSURLCacheStorageNotAllowed;
  // The presence of the field decides, not its value, so even an empty Range field rules storage
  // out.
  if (rq::valueForHTTPHeaderField(request, "Range")) return pf::NSURLCacheStorageNotAllowed;
  const std::int64_t status = rs::statusCode(response);
  const std::string method = rq::HTTPMethod(request);
  // A status outside the list, such as 302 or 500, ends here whatever its headers say.
  if (std::find(kCacheable.begin(), kCacheable.end(), status) == kCacheable.end())
    return pf::NSURLCacheStorageNotAllowed;
  // The comparison is case-sensitive: "GET" passes, "get" does not.
  if (method != "GET" && method != "HEAD" && method != "POST") return pf::NSURLCacheStorageNotAllowed;
  const std::string responseControl =
      pf::lowercased(rs::valueForHTTPHeaderField(response, "Cache-Control").value_or(""));
  if (responseControl.find("no-store") != std::string::npos) return pf::NSURLCacheStorageNotAllowed;
  const std::string requestControl = pf::lowercased(rq::valueForHTTPHeaderField(request, "Cache-Control").value_or(""));
  // Both words are needed here: a request with "no-cache" alone goes on to the scheme test.
  if (requestControl.find("no-store") != std::string::npos && requestControl.find("no-cache") != std::string::npos)
    return pf::NSURLCacheStorageNotAllowed;
  auto url = rq::URL(request);
  const std::string scheme = pf::lowercased(url ? url->scheme().value_or("") : "");
  return scheme == "https" ? pf::NSURLCacheStorageAllowedInMemoryOnly : pf::NSURLCacheStorageAllowed;
}
