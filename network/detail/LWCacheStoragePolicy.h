#pragma once

// How a response loaded by one of the SDK's protocols may be cached: only
// cacheable statuses (never a part, 206) of GET, HEAD and POST; never an
// answer to a request for a range, never with "no-store" in the response,
// nor when the request asks for both "no-store" and "no-cache"; in memory
// only over https.

#include <cstdint>

#include "base/LWExport.h"
#include "platform/runtime/Object.h"

// An NSURLCacheStoragePolicy for REQUEST (an NSURLRequest) and its RESPONSE
// (an NSHTTPURLResponse).
LW_EXPORT std::uint64_t QV_LW_CacheStoragePolicyForRequestAndResponse(const pf::Id& request, const pf::Id& response);
