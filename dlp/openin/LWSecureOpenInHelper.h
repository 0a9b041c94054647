#pragma once

// The open-in rules. Secure open-in is in force while the engine is ready
// and authorized, its open-in policy is not 1 (allowed) and the
// administrator did not switch enforcement off
// ("QV_LW_DISABLE_OPEN_IN_ENFORCEMENT"). A target may receive a document
// when it matches a pattern of the allowed-target set, built at each check:
// the open-in whitelist, each entry as an "OpenWithApp-" activity type, copy
// while the clipboard policy is not 0, print under print policy 1, and Quick
// Look always. A pattern of more than one dot-separated component matches by
// prefix, a one-component pattern by equality.
//
// Refused targets get a dummy file: a fresh name in the temporary folder
// with the document's extension, holding one space when written.
//
// Runtime class "LWSecureOpenInHelper" (class methods, messages in
// engine/interfaces/LWSecureOpenInHelperMessages.h).

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "dlp/openin/LWOpenInConstants.h"
#include "engine/interfaces/LWSecureOpenInHelperMessages.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"

class LW_EXPORT LWSecureOpenInHelper {
 public:
  LWSecureOpenInHelper() = delete;
  static pf::Class* runtimeClass();

  static std::optional<pf::URL> dummyFileForURL(const std::optional<pf::URL>& url, bool create);
  static bool sdkShouldProvideSecureOpenIn();
  static bool isSecureOpenInDisabledByAdmin();
  static bool isApplicationInWhitelist(const std::string& identifier);
  static bool shouldUseSecureOpenIn();
  static void reportOpenInFailed();
  static bool doesAppIDMatchPattern(const std::string& appID, const std::string& pattern);
};
