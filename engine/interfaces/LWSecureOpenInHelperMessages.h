#pragma once

// The messages of the open-in rules, the runtime class "LWSecureOpenInHelper"
// of the user-interface protections (class methods only): the engine asks
// the developer's switch when it acknowledges the open-in policy, and the
// share-sheet and picker exchanges ask the rest, each finding the class by
// name.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"

namespace lw::msg::LWSecureOpenInHelper {
// The dummy file's URL for a document; with CREATE its one-space content is written.
inline constinit const pf::ClassMessage<std::optional<pf::URL>(const std::optional<pf::URL>&, bool create)>
    dummyFileForURL{"dummyFileForURL:createFile:"};
// "QV_LW_PROVIDE_SECURE_OPEN_IN" of the SDK's Info.plist dictionary (YES when absent).
inline constinit const pf::ClassMessage<bool()> sdkShouldProvideSecureOpenIn{"sdkShouldProvideSecureOpenIn"};
// "QV_LW_DISABLE_OPEN_IN_ENFORCEMENT" of the administrator's app configuration.
inline constinit const pf::ClassMessage<bool()> isSecureOpenInDisabledByAdmin{"isSecureOpenInDisabledByAdmin"};
inline constinit const pf::ClassMessage<bool(const std::string&)> isApplicationInWhitelist{"isApplicationInWhitelist:"};
inline constinit const pf::ClassMessage<bool()> shouldUseSecureOpenIn{"shouldUseSecureOpenIn"};
inline constinit const pf::ClassMessage<void()> reportOpenInFailed{"reportOpenInFailed"};
inline constinit const pf::ClassMessage<bool(const std::string& appID, const std::string& pattern)>
    doesAppIDMatchPattern{"doesAppID:matchesPattern:"};
}  // namespace lw::msg::LWSecureOpenInHelper
