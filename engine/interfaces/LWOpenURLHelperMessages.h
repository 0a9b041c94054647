#pragma once

// The messages of the URL-scheme policy, the runtime class "LWOpenURLHelper"
// of the user-interface protections (class methods only): the application
// class and the mail and web-view hooks ask it by selector, finding the class
// by name.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"

namespace lw::msg::LWOpenURLHelper {
inline constinit const pf::ClassMessage<bool(const std::string& scheme)> isSchemeAllowed{"isSchemeAllowed:"};
// The URL to open in place of URL: itself, the launcher URL, or nil.
inline constinit const pf::ClassMessage<std::optional<pf::URL>(const pf::URL&)> allowedURLWithReplacedScheme{
    "allowedURLWithReplacedScheme:"};
inline constinit const pf::ClassMessage<bool()> isURLSchemeCheckingDisabled{"isURLSchemeCheckingDisabled"};
inline constinit const pf::ClassMessage<bool(const std::string& scheme)> isSchemeInWhitelist{"isSchemeInWhitelist:"};
// Tells the host app, through the engine, that an open-in was refused.
inline constinit const pf::ClassMessage<void()> notifyOpenInOperationFailed{"notifyOpenInOperationFailed"};
}  // namespace lw::msg::LWOpenURLHelper
