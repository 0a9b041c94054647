/*
 * Answers whether secure open-in is in force, whether a target may receive the document, and which
 * dummy URL a refused target gets. No verdict is kept between calls: policies are read again each
 * time, so a policy change takes effect at the next check. The target check builds the allowed
 * patterns from the policies and tries them in turn until one matches. The runtime class at the
 * end only forwards messages to the static functions, so C++ callers and message senders get the
 * same answers.
 */
#include "dlp/openin/LWSecureOpenInHelper.h"

#include <vector>

#include "base/LWEngineMessages.h"
#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "dlp/policy/LWPolicyReads.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/app/FileManager.h"
#include "platform/app/ProcessInfo.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Sharing.h"

namespace {

namespace openInHelper = lw::msg::LWSecureOpenInHelper;

// The pattern without leading and trailing dots, split at dots.
std::vector<std::string> components(const std::string& pattern) {
  // Outer dots do not count as separators: "com.example." gives "com" and "example", while
  // ".mail." gives the single part "mail". A pattern that is empty or all dots gives one empty
  // part, so the result has at least one element.
  const auto first = pattern.find_first_not_of('.');
  if (first == std::string::npos) return {""};
  const std::string trimmed = pattern.substr(first, pattern.find_last_not_of('.') - first + 1);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = trimmed.find('.', start);
    // For the last part dot is npos, and the oversized length makes substr take the rest of the
    // string.
    parts.push_back(trimmed.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::vector<std::string> allowedTargets(const LWPolicyRead& policies) {
  // The list starts as a copy of the whitelist; the loop then walks the policy's own list, not the
  // growing one, so each entry is prefixed once.
  std::vector<std::string> targets(policies.openInWhitelist.begin(), policies.openInWhitelist.end());
  for (const std::string& entry : policies.openInWhitelist)
    targets.push_back(pf::UIActivityTypeOpenWithAppPrefix + entry);
  if (policies.pasteboardPolicy != 0) targets.emplace_back(UIActivityTypeCopyToPasteboard);
  if (policies.printPolicy == 1) targets.emplace_back(UIActivityTypePrint);
  targets.emplace_back(UIKitActivityTypeQuickLook);
  return targets;
}

}  // namespace

// The split only chooses the kind of comparison; the pattern itself is compared as given, outer
// dots included. "com.example.mail" has three parts and so also accepts "com.example.mail.share",
// while "mail" accepts just "mail". Searching backwards from position 0 can only find a match at
// the start, which makes rfind a prefix test.
bool LWSecureOpenInHelper::doesAppIDMatchPattern(const std::string& appID, const std::string& pattern) {
  if (components(pattern).size() > 1) return appID.rfind(pattern, 0) == 0;
  return appID == pattern;
}

// A missing key counts as yes, so an app has to set the switch to a false value to opt out.
bool LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn() {
  const pf::Plist settings = LWInfoPlistHelper::lanternwayControlInfoPlist();
  const pf::Plist* provide = settings.find(kSDKShouldProvideSecureOpenIn);
  return !provide || LWPlistBoolValue(*provide);
}

bool LWSecureOpenInHelper::isSecureOpenInDisabledByAdmin() {
  return lwInternalConfigBool(LWDisableSecureOpenInConfigKey);
}

bool LWSecureOpenInHelper::isApplicationInWhitelist(const std::string& identifier) {
  const LWPolicyRead policies = lwReadPolicies();
  // With no engine or no authorization there is no policy to apply, and the answer is yes for any
  // target.
  if (!policies.hasEngine() || !policies.authorized()) return true;
  for (const std::string& pattern : allowedTargets(policies))
    if (doesAppIDMatchPattern(identifier, pattern)) return true;
  return false;
}

bool LWSecureOpenInHelper::shouldUseSecureOpenIn() {
  const LWPolicyRead policies = lwReadPolicies();
  // The administrator's switch is evaluated last, and only when authorization and the open-in
  // policy already call for secure open-in.
  return policies.authorized() && policies.openInPolicy != LWOPENINPOLICY_AUTHORIZED &&
         !isSecureOpenInDisabledByAdmin();
}

void LWSecureOpenInHelper::reportOpenInFailed() {
  if (pf::Id engine = lw::engineInstance()) lw::msg::Lanternway_impl::notifyOpenInOperationFailed(engine);
}

// Without a URL there is no dummy. With create false nothing is written and the result is just a
// reserved location, which lets a caller announce the URL before a file is needed there.
std::optional<pf::URL> LWSecureOpenInHelper::dummyFileForURL(const std::optional<pf::URL>& url, bool create) {
  static constexpr const char* kMethod = "+[LWSecureOpenInHelper dummyFileForURL:createFile:]";
  if (!url) return std::nullopt;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Creating dummy file.", kMethod);
  // Each call draws a new unique name, so two calls for the same document give different URLs; a
  // caller that compares or fills the dummy later must keep the one it got. For "report.pdf" the
  // name is the unique string followed by ".pdf".
  std::string name = pf::msg::NSProcessInfo::globallyUniqueString(pf::ProcessInfo::processInfo());
  // A document without extension gets a name without a trailing dot.
  const std::string extension = url->pathExtension();
  if (!extension.empty()) name += "." + extension;
  const pf::URL dummy =
      pf::URL::fileURL(pf::msg::NSFileManager::temporaryDirectory(pf::FileManager::defaultManager()), true)
          .appendingPathComponent(name);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Dummy file created at location %@.", kMethod, dummy.path());
  if (create)
    pf::msg::NSString::writeToURLAtomicallyEncoding(pf::makeString(" "), dummy, true, pf::NSUTF8StringEncoding,
                                                    nullptr);
  return dummy;
}

pf::Class* LWSecureOpenInHelper::runtimeClass() {
  using H = LWSecureOpenInHelper;
  // Built on the first call; later calls return the same class pointer.
  static pf::Class* cls =
      pf::ClassBuilder("LWSecureOpenInHelper")
          .method(openInHelper::dummyFileForURL, [](pf::Class*, pf::Sel, const std::optional<pf::URL>& url,
                                                    bool create) { return H::dummyFileForURL(url, create); })
          .method(openInHelper::sdkShouldProvideSecureOpenIn,
                  [](pf::Class*, pf::Sel) { return H::sdkShouldProvideSecureOpenIn(); })
          .method(openInHelper::isSecureOpenInDisabledByAdmin,
                  [](pf::Class*, pf::Sel) { return H::isSecureOpenInDisabledByAdmin(); })
          .method(openInHelper::isApplicationInWhitelist,
                  [](pf::Class*, pf::Sel, const std::string& id) { return H::isApplicationInWhitelist(id); })
          .method(openInHelper::shouldUseSecureOpenIn, [](pf::Class*, pf::Sel) { return H::shouldUseSecureOpenIn(); })
          .method(openInHelper::reportOpenInFailed, [](pf::Class*, pf::Sel) { H::reportOpenInFailed(); })
          .method(openInHelper::doesAppIDMatchPattern,
                  [](pf::Class*, pf::Sel, const std::string& id, const std::string& pattern) {
                    return H::doesAppIDMatchPattern(id, pattern);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWSecureOpenInHelper", &LWSecureOpenInHelper::runtimeClass);
