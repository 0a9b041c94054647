#pragma once

#include <cstdint>

#include "platform/network/URLTypes.h"
#include "platform/runtime/Object.h"

namespace pf::detail {

// HTTP caching decisions of the built-in protocol.
//
// Fresh: the cached response's max-age (or Expires) has not passed since its
// Date; without either, a tenth of the time between Last-Modified and Date
// (unless "must-revalidate"); "no-cache" is never fresh. A stale response
// with a validator (ETag, Last-Modified) is revalidated; a 304 answer serves it.
bool cachedResponseIsFresh(const Id& cachedResponse, double now);
// Adds If-None-Match / If-Modified-Since for the cached response's validators;
// false when it has none.
bool addValidators(HTTPHeaderFields& headers, const Id& cachedResponse);
// How the built-in protocol lets the loading system store a response:
// answers to a GET of the whole body (RANGE_ASKED: the request has a
// Range) with a cacheable status (never 206) and without "no-store".
std::uint64_t storagePolicyFor(const std::string& method, bool rangeAsked, const Id& response);

}  // namespace pf::detail
