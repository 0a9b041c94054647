/*
 * Names the SDK's numeric states and policies as text, and reads the wrapper's own two switches
 * from the SDK's configuration. Every configuration read goes through readyConfig, so before the
 * SDK is ready a switch reads as false and the filtered configuration is absent.
 */
#include "wrapper/QVLanternwayDelegate.h"

#include "engine/facade/Lanternway.h"

namespace {
// The position in the list is the value: with three names, 2 gives the third, while 3 and -1 give
// the unknown text. Reordering a list therefore changes what a value is called.
std::string named(std::int64_t value, std::initializer_list<const char*> names, const char* unknown) {
  return value >= 0 && static_cast<std::size_t>(value) < names.size() ? names.begin()[value] : unknown;
}
}  // namespace

std::string SBUtil::stringForAuthState(std::int64_t state) {
  return named(state, {"Unauthorized", "Authorized", "Retired"}, "Unknown Auth State");
}
std::string SBUtil::stringForOpenInPolicy(std::int64_t policy) {
  return named(policy, {"Unauthorized", "Authorized", "Whitelist"}, "Unknown OpenIn State");
}
std::string SBUtil::stringForPrintPolicy(std::int64_t policy) {
  return named(policy, {"Unauthorized", "Authorized"}, "Unknown Print State");
}
std::string SBUtil::stringForPasteboardPolicy(std::int64_t policy) {
  return named(policy, {"Unauthorized", "Authorized", "Secure Copy"}, "Unknown Pasteboard State");
}

namespace {
constexpr const char* kLogCaptureKey = "QV_LW_WR_ENABLE_LOG_CAPTURE";
constexpr const char* kDictationKey = "QV_LW_WR_ALLOW_KEYBOARD_DICTATION";

// The SDK's config, asked only once it is ready (the getter raises before).
std::optional<pf::Plist> readyConfig() {
  pf::Id sdk = lw::msg::Lanternway::sharedInstance(Lanternway::runtimeClass());
  if (!sdk || !lw::msg::Lanternway::isReady(sdk)) return std::nullopt;
  return lw::msg::Lanternway::config(sdk);
}
}  // namespace

bool SBLanternwayConfigHelper::boolValueForKey(const std::string& key) {
  // Held in a local because the value pointer below points into it.
  std::optional<pf::Plist> config = readyConfig();
  const pf::Plist* value = config && config->isDictionary() ? config->asDictionary()->find(key) : nullptr;
  // An absent key, a configuration that is no dictionary and an SDK that is not ready all answer
  // false, the same as a key set to false.
  return value && value->boolValue();
}

bool SBLanternwayConfigHelper::isLogCapturingEnabled() { return boolValueForKey(kLogCaptureKey); }
bool SBLanternwayConfigHelper::isKeyboardDictationAllowed() { return boolValueForKey(kDictationKey); }

// Works on a copy, so the given configuration keeps both wrapper keys. Erasing a key that is
// absent changes nothing.
std::optional<pf::PlistDictionary> SBLanternwayConfigHelper::filteredConfigFromConfig(const pf::Plist& config) {
  if (!config.isDictionary()) return std::nullopt;
  pf::PlistDictionary filtered = *config.asDictionary();
  filtered.erase(kLogCaptureKey);
  filtered.erase(kDictationKey);
  return filtered;
}

std::optional<pf::PlistDictionary> SBLanternwayConfigHelper::filteredLanternwayConfig() {
  std::optional<pf::Plist> config = readyConfig();
  // Nothing here means either that the SDK is not ready or that its configuration is no
  // dictionary.
  return config ? filteredConfigFromConfig(*config) : std::nullopt;
}
