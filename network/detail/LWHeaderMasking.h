#pragma once

// Texts for log lines about requests and responses that show no credential:
// the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie,
// of the tunnel's own "X-Quorvane-" fields and of the fields a tunnelling
// policy's header lines name masked, and a URL's password masked.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Object.h"

namespace lwnet {

inline constexpr const char* kMaskedValue = "********";

// The description of the header fields, credential values masked.
std::string maskedHeaderFields(const pf::HTTPHeaderFields& fields);
// The URL's text with its password masked; "(null)" for none.
std::string maskedURL(const std::optional<pf::URL>& url);
// "<NSURLRequest: URL>" of a request (or "(null)"), the URL masked.
std::string maskedRequest(const pf::Id& request);

}  // namespace lwnet
