/*
 * Adds name and version lookups to the runtime's bundle class and offers C++ shortcuts that send
 * those messages to the main bundle. Values are read from the info dictionary at each call, and
 * nothing is cached here. The load code has to run before a shortcut is used, because it adds the
 * methods that the shortcuts call.
 */
#include "engine/bus/NSBundle+Lanternway.h"

#include "platform/app/Bundle.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"

namespace cat = lw::msg::NSBundle;

namespace {

std::optional<std::string> infoText(pf::Object* bundle, const char* key) {
  pf::Plist value = pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, key);
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LWMainBundleInfo::ofMainBundle(const pf::Message<std::optional<std::string>()>& message) {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  return bundle ? message(bundle) : std::nullopt;
}

PF_LOAD_CODE(addLanternwayBundleCategory) {
  pf::Class* cls = pf::Bundle::runtimeClass();
  pf::addMethod(cls, cat::qvlw_bundleDisplayName, [](pf::Object* self, pf::Sel) {
    std::optional<std::string> name = infoText(self, "CFBundleDisplayName");
    // Falls back only when the first entry is missing or not text; an empty display name is
    // returned as it is.
    return name ? name : infoText(self, "CFBundleName");
  });
  pf::addMethod(cls, cat::qvlw_versionString,
                [](pf::Object* self, pf::Sel) { return infoText(self, "CFBundleVersion"); });
  pf::addMethod(cls, cat::qvlw_shortVersionString,
                [](pf::Object* self, pf::Sel) { return infoText(self, "CFBundleShortVersionString"); });
}

// These shortcuts turn a missing value into "", so a caller who must tell it from an empty entry
// needs ofMainBundle().
std::string LWMainBundleInfo::displayName() { return ofMainBundle(cat::qvlw_bundleDisplayName).value_or(""); }
std::string LWMainBundleInfo::version() { return ofMainBundle(cat::qvlw_versionString).value_or(""); }
std::string LWMainBundleInfo::shortVersion() { return ofMainBundle(cat::qvlw_shortVersionString).value_or(""); }
