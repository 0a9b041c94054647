#pragma once

// The shared cookie store's cookies for a URL, rendered as request header
// fields and merged over a request's own fields (the tunnel's gateway
// request and the Client TLS request carry the app's cookies themselves).

#include <optional>

#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

namespace lwnet {

void addSharedCookies(const pf::Id& mutableRequest, const std::optional<pf::URL>& url);

}  // namespace lwnet
