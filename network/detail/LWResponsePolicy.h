#pragma once

// What the SDK's protocols make of a response, the same for the base
// protocol and the bridge: the error a 503 becomes, and the storage policy
// the client gets.

#include <cstdint>

#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

namespace lwnet {

// Domain: the host of REQUEST's URL; code 503; the main bundle's localized
// "Failed to load URL (Error code: 503)" as the description.
pf::Error serviceUnavailableError(const pf::Id& request);
// QV_LW_CacheStoragePolicyForRequestAndResponse while the engine allows
// local caching, else not allowed.
std::uint64_t storagePolicyFor(const pf::Id& request, const pf::Id& response);

}  // namespace lwnet
