#pragma once

// The URL-scheme policy. Of all schemes only "mailto" (in any case) is
// policed, and only while scheme checking is on: the switch
// "QV_LW_DISABLE_SCHEME_BLOCKING" in the app's Info.plist dictionary turns it
// off for the app process, the same key in the administrator's app
// configuration while the engine is ready. The SDK's own schemes
// ("lanternway", "lanternwaydc") are never policed.
//
// A policed scheme is allowed only while the engine is ready and authorized,
// under open-in policy 1, or under policy 2 when "mailto" belongs to an
// allowed app (the host app declares the scheme itself, or one of the mail
// apps the scheme maps to is in the open-in whitelist). Under policy 2 a
// mail link no allowed app may take is refused by isSchemeAllowed: (so
// probing fails) but rewritten by allowedURLWithReplacedScheme: into the
// launcher URL of the maker's e-mail app.
//
// Runtime class "LWOpenURLHelper" (class methods only): the application
// class and the mail and web-view hooks ask it by selector.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "engine/interfaces/LWOpenURLHelperMessages.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* kLWDisableSchemeBlockingKey = "QV_LW_DISABLE_SCHEME_BLOCKING";

// The helper's own class messages, which its decisions send.
namespace lw::msg::LWOpenURLHelper {
using SchemesMap = std::map<std::string, std::vector<std::string>>;
// The scheme-to-apps table: "mailto" to the mail apps and the mail activity.
inline constinit const pf::ClassMessage<SchemesMap()> appSchemesMap{"appSchemesMap"};
// The table's apps for SCHEME as written, or nil.
inline constinit const pf::ClassMessage<std::optional<std::vector<std::string>>(const std::string& scheme)>
    bundleIDsForScheme{"bundleIDsForScheme:"};
// The launcher URL of a "mailto" URL (any case), nil for any other URL.
inline constinit const pf::ClassMessage<std::optional<pf::URL>(const pf::URL&)> whitelistURLFromOriginalURL{
    "whitelistURLFromOriginalURL:"};
// The URL's absolute string percent-encoded to stand as one query value.
inline constinit const pf::ClassMessage<std::string(const pf::URL&)> encodedStringFromURL{"encodedStringFromURL:"};
// "lanternway" or "lanternwaydc", in any case (NO for none).
inline constinit const pf::ClassMessage<bool(const std::string& scheme)> isLanternwayScheme{"isLanternwayScheme:"};
// The schemes the host app declares ("CFBundleURLTypes"), read anew; nil
// when it declares no URL types.
inline constinit const pf::ClassMessage<std::optional<std::set<std::string>>()> applicationSupportedURLSchemes{
    "applicationSupportedURLSchemes"};
// "mailto", in any case (NO for none).
inline constinit const pf::ClassMessage<bool(const std::string& scheme)> isMailtoScheme{"isMailtoScheme:"};
}  // namespace lw::msg::LWOpenURLHelper

class LW_EXPORT LWOpenURLHelper {
 public:
  LWOpenURLHelper() = delete;
  static pf::Class* runtimeClass();
};
