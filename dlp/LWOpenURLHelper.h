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

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "engine/interfaces/LWOpenURLHelperMessages.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* kLWDisableSchemeBlockingKey = "QV_LW_DISABLE_SCHEME_BLOCKING";


class LW_EXPORT LWOpenURLHelper {
 public:
  LWOpenURLHelper() = delete;
  static pf::Class* runtimeClass();
};
