/*
 * Decides whether a URL may be opened and, under the whitelist policy, turns a refused mail link
 * into a launcher URL. Both entry points, schemeAllowed and allowedURL, first ask isPoliced, then
 * look for a ready and authorized engine, and only then read its open-in policy. Many of the
 * smaller decisions are sent as class messages to the helper's own runtime class, not called
 * directly, so a replaced method also changes the larger decisions. Engine state and policy are
 * read again on each call; the Info.plist switch is kept for the life of the app process.
 */
#include "dlp/LWOpenURLHelper.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/app/Bundle.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/ClassBuilder.h"

namespace {

namespace helper = lw::msg::LWOpenURLHelper;
namespace engineMsg = lw::msg::Lanternway_impl;

constexpr std::int64_t kAuthorized = 1;
// The engine answers a plain integer, so a value outside these three can arrive. Both switches on
// the policy send it to their default, which refuses.
enum OpenInPolicy : std::int64_t { kOpenInBlocked = 0, kOpenInAllowed = 1, kOpenInWhitelist = 2 };

bool stringEqualsIgnoringCase(const std::string& a, const char* b) {
  std::string_view other(b);
  // The size test must come first, because std::equal takes no end for the second text and would
  // read past it. The cast to unsigned char is needed because std::tolower is undefined for
  // negative char values.
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

pf::Class* helperClass() { return LWOpenURLHelper::runtimeClass(); }

bool lanternwayScheme(const std::string& scheme) {
  return stringEqualsIgnoringCase(scheme, "lanternway") || stringEqualsIgnoringCase(scheme, "lanternwaydc");
}
bool mailtoScheme(const std::string& scheme) { return stringEqualsIgnoringCase(scheme, "mailto"); }

const helper::SchemesMap& schemesMap() {
  // Allocated once and never freed, so the reference stays good even for code that runs during
  // process exit.
  static const auto* table =
      new helper::SchemesMap{{"mailto", {"com.apple.mail", "com.apple.mobilemail", "com.apple.UIKit.activity.Mail"}}};
  return *table;
}

// The apps a scheme maps to, looked up with the scheme exactly as written.
std::optional<std::vector<std::string>> bundleIDsFor(const std::string& scheme) {
  // The local copy keeps the iterator below valid until the app list has been copied out.
  helper::SchemesMap table = helper::appSchemesMap(helperClass());
  auto it = table.find(scheme);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The union of the schemes of the host app's URL types; nil without any.
std::optional<std::set<std::string>> supportedSchemes() {
  auto bundle = pf::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  pf::Plist types = pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, "CFBundleURLTypes");
  const auto* entries = types.asArray();
  // Nil means that no URL types are declared. Types that are declared but list no schemes give an
  // empty set instead.
  if (!entries || entries->empty()) return std::nullopt;
  std::set<std::string> schemes;
  for (const pf::Plist& entry : *entries) {
    const pf::Plist* listed = entry.find("CFBundleURLSchemes");
    const auto* list = listed ? listed->asArray() : nullptr;
    // An entry without a scheme array is passed over, and so is a non-text scheme, so one odd
    // entry does not hide the others.
    if (!list) continue;
    for (const pf::Plist& s : *list)
      if (const std::string* text = s.asString()) schemes.insert(*text);
  }
  return schemes;
}

// The mail URL with every character but the unreserved ones escaped: a "&",
// "=", "+" or "?" of the mail URL must not end the parameter or start another.
std::string encodedString(const pf::URL& url) {
  return pf::percentEncode(url.absoluteString(), pf::URLCharacterSet::Unreserved);
}

// "postlark+launcher://?url=" and the encoded mail URL.
std::optional<pf::URL> launcherURL(const pf::URL& url) {
  if (!helper::isMailtoScheme(helperClass(), url.scheme().value_or(""))) return std::nullopt;
  return pf::URL::parse("postlark+launcher://?url=" + helper::encodedStringFromURL(helperClass(), url));
}

pf::Id readyEngine() {
  pf::Id found = lw::engineInstance();
  // An engine that exists but is not ready counts as none, so callers need only one null test
  // before reading its configuration or policy.
  return found && engineMsg::isReady(found) ? found : nullptr;
}

// The Info.plist switch, read once per app process.
struct InfoPlistSwitch {
  bool disabled = false;
};
bool infoPlistDisablesChecking() {
  static auto* holder = new pf::PerProcess<InfoPlistSwitch>();
  return holder
      ->get([] {
        // Runs on the first request in an app process. A later change of the dictionary is not
        // seen until the next process.
        return std::make_shared<InfoPlistSwitch>(
            InfoPlistSwitch{LWPlistBoolValue(LWInfoPlistHelper::lanternwayObjectForKey(kLWDisableSchemeBlockingKey))});
      })
      ->disabled;
}

// The Info.plist switch is asked first because it works without an engine. While no engine is
// ready its configuration cannot be read, and checking stays on unless the Info.plist turned it
// off.
bool checkingDisabled() {
  if (infoPlistDisablesChecking()) return true;
  pf::Id ready = readyEngine();
  if (!ready) return false;
  const pf::Plist config = engineMsg::internalConfig(ready);
  const pf::Plist* value = config.find(kLWDisableSchemeBlockingKey);
  return value && LWPlistBoolValue(*value);
}

bool isPoliced(const std::string& scheme) {
  // The scheme tests come before the switch, so for other schemes such as "https" neither the
  // Info.plist nor the engine is read.
  return helper::isMailtoScheme(helperClass(), scheme) && !helper::isLanternwayScheme(helperClass(), scheme) &&
         !checkingDisabled();
}

// READY may be null. The host app's own declaration is then still honoured, since it needs no
// engine, but the mapped apps cannot be checked and the answer is NO. One whitelisted app is
// enough.
bool schemeInWhitelist(const std::string& scheme, const pf::Id& ready) {
  auto own = helper::applicationSupportedURLSchemes(helperClass());
  if (own && own->count(scheme)) return true;
  auto apps = helper::bundleIDsForScheme(helperClass(), scheme);
  if (!apps || !ready) return false;
  std::set<std::string> whitelist = engineMsg::openInWhitelist(ready);
  return std::any_of(apps->begin(), apps->end(), [&](const std::string& app) { return whitelist.count(app) != 0; });
}

// The engine when it is ready and authorized.
pf::Id authorizedEngine() {
  pf::Id ready = readyEngine();
  // The authorization state is asked only of a ready engine, and callers cannot tell "not ready"
  // from "not authorized".
  return ready && engineMsg::authState(ready) == kAuthorized ? ready : nullptr;
}

// Answers for the scheme alone, so unlike allowedURL it has no launcher to fall back on. With
// policy 2 and no allowed mail app, "mailto" gives NO here while allowedURL answers the launcher
// URL.
bool schemeAllowed(const std::string& scheme) {
  if (!isPoliced(scheme)) return true;
  pf::Id authorized = authorizedEngine();
  if (!authorized) return false;
  switch (engineMsg::openInPolicy(authorized)) {
    case kOpenInAllowed: return true;
    case kOpenInWhitelist: return schemeInWhitelist(scheme, authorized);
    default: return false;
  }
}

// Nil means that the URL must not be opened. A caller has to open the returned URL and not the one
// it passed in, since the two differ when the launcher takes over. The order of tests matches
// schemeAllowed, and a change to one belongs in the other.
std::optional<pf::URL> allowedURL(const pf::URL& url) {
  static constexpr const char* kMethod = "+[LWOpenURLHelper allowedURLWithReplacedScheme:]";
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s %@", kMethod, url.absoluteString());
  const std::string scheme = url.scheme().value_or("");
  if (!isPoliced(scheme)) return url;
  pf::Id authorized = authorizedEngine();
  if (!authorized) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Lanternway is LWAUTHSTATE_UNAUTHORIZED or is not ready.", kMethod);
    return std::nullopt;
  }
  switch (engineMsg::openInPolicy(authorized)) {
    case kOpenInAllowed: LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: No need to modify URL scheme.", kMethod); return url;
    case kOpenInWhitelist: {
      if (schemeInWhitelist(scheme, authorized)) return url;
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Modifying URL scheme", kMethod);
      // Reached when neither the host app nor a whitelisted mail app takes the scheme. Nil from
      // the message is passed on as a refusal.
      auto launcher = helper::whitelistURLFromOriginalURL(helperClass(), url);
      if (!launcher)
        LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: App with scheme \"%@:\" is not in whitelist", kMethod, scheme);
      return launcher;
    }
    case kOpenInBlocked:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Policy is to block Open-In.", kMethod);
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

// The class is built on the first call and shared afterwards. The lambdas reach helperClass(),
// which comes back here, so they may run only once the build is done; calling one while the static
// is being initialized would re-enter it.
pf::Class* LWOpenURLHelper::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWOpenURLHelper")
          .method(helper::isSchemeAllowed,
                  [](pf::Class*, pf::Sel, const std::string& scheme) { return schemeAllowed(scheme); })
          .method(helper::allowedURLWithReplacedScheme,
                  [](pf::Class*, pf::Sel, const pf::URL& url) { return allowedURL(url); })
          .method(helper::isURLSchemeCheckingDisabled, [](pf::Class*, pf::Sel) { return checkingDisabled(); })
          .method(helper::notifyOpenInOperationFailed,
                  [](pf::Class*, pf::Sel) {
                    // Any existing engine is told, ready or not; without one the notice is
                    // dropped.
                    if (pf::Id found = lw::engineInstance()) engineMsg::notifyOpenInOperationFailed(found);
                  })
          .method(
              helper::isSchemeInWhitelist,
              [](pf::Class*, pf::Sel, const std::string& scheme) { return schemeInWhitelist(scheme, readyEngine()); })
          .method(helper::appSchemesMap, [](pf::Class*, pf::Sel) { return schemesMap(); })
          .method(helper::bundleIDsForScheme,
                  [](pf::Class*, pf::Sel, const std::string& scheme) { return bundleIDsFor(scheme); })
          .method(helper::whitelistURLFromOriginalURL,
                  [](pf::Class*, pf::Sel, const pf::URL& url) { return launcherURL(url); })
          .method(helper::encodedStringFromURL,
                  [](pf::Class*, pf::Sel, const pf::URL& url) { return encodedString(url); })
          .method(helper::isLanternwayScheme,
                  [](pf::Class*, pf::Sel, const std::string& scheme) { return lanternwayScheme(scheme); })
          .method(helper::applicationSupportedURLSchemes, [](pf::Class*, pf::Sel) { return supportedSchemes(); })
          .method(helper::isMailtoScheme,
                  [](pf::Class*, pf::Sel, const std::string& scheme) { return mailtoScheme(scheme); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWOpenURLHelper", &LWOpenURLHelper::runtimeClass);
