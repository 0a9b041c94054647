/*
 * Asks a cookie store for the cookies that apply to a URL, has them rendered as header fields and
 * sets those on the request.
 */
#include "network/detail/LWSharedCookies.h"

#include "platform/network/HTTPCookie.h"
#include "platform/network/URLRequest.h"

namespace lwnet {

void addStoredCookies(const pf::Id& storage, const pf::Id& mutableRequest, const std::optional<pf::URL>& url) {
  if (!storage || !mutableRequest || !url) return;
  auto cookies = pf::msg::NSHTTPCookieStorage::cookiesForURL(storage, *url);
  for (const auto& [name, value] :
       pf::msg::NSHTTPCookie::requestHeaderFieldsWithCookies(pf::HTTPCookie::runtimeClass(), cookies))
    pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(mutableRequest, value, name);
}

void addSharedCookies(const pf::Id& mutableRequest, const std::optional<pf::URL>& url) {
  addStoredCookies(pf::HTTPCookieStorage::shared(), mutableRequest, url);
}

}  // namespace lwnet
