/*
 * Turns a 503 into an error and puts the engine's caching switch in front of the cache rules.
 */
#include "network/detail/LWResponsePolicy.h"

#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWCacheStoragePolicy.h"
#include "platform/app/Bundle.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLTypes.h"

namespace lwnet {

pf::Error serviceUnavailableError(const pf::Id& request) {
  static constexpr const char* kKey = "Failed to load URL (Error code: 503)";
  auto url = pf::msg::NSURLRequest::URL(request);
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  // The key is itself readable English, so it serves as the description when there is no main
  // bundle.
  const std::string description =
      bundle ? pf::msg::NSBundle::localizedStringForKey(bundle, kKey, std::string(), std::nullopt) : std::string(kKey);
  // The domain is empty when the request has no URL or the URL no host.
  return pf::Error(url ? url->host().value_or("") : std::string(), 503,
                   pf::PlistDictionary{{"NSLocalizedDescription", pf::Plist(description)}});
}

std::uint64_t storagePolicyFor(const pf::Id& request, const pf::Id& response) {
  // The switch is read at each call; while it is off, the request and response are not examined at
  // all.
  return useCachingForURLRequests() ? QV_LW_CacheStoragePolicyForRequestAndResponse(request, response)
                                    : pf::NSURLCacheStorageNotAllowed;
}

}  // namespace lwnet
