#pragma once

// A cookie store's cookies for a URL, rendered as request header fields and
// merged over a request's own fields (the tunnel's gateway request and the
// Client TLS request carry the shared store's cookies themselves; a held
// request's direct load those of the app task's store).

#include <optional>

#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

namespace lwnet {

void addStoredCookies(const pf::Id& storage, const pf::Id& mutableRequest, const std::optional<pf::URL>& url);
// addStoredCookies with the process's shared store.
void addSharedCookies(const pf::Id& mutableRequest, const std::optional<pf::URL>& url);

}  // namespace lwnet
