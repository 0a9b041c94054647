#include "network/detail/LWSharedCookies.h"

#include "platform/network/HTTPCookie.h"
#include "platform/network/URLRequest.h"

namespace lwnet {

void addSharedCookies(const pf::Id& mutableRequest, const std::optional<pf::URL>& url) {
  if (!mutableRequest || !url) return;
  auto cookies = pf::msg::NSHTTPCookieStorage::cookiesForURL(pf::HTTPCookieStorage::shared(), *url);
  for (const auto& [name, value] :
       pf::msg::NSHTTPCookie::requestHeaderFieldsWithCookies(pf::HTTPCookie::runtimeClass(), cookies))
    pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(mutableRequest, value, name);
}

}  // namespace lwnet
