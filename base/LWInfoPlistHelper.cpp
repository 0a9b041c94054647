/*
 * Reads the SDK's settings from the main bundle's Info.plist and gives readers two tools for the
 * values: a lenient conversion to bool and a filtered copy of a dictionary. Lookups go through one
 * helper that answers Null without a bundle, so callers test for Null only. Nothing is kept
 * between calls.
 */
#include "base/LWInfoPlistHelper.h"

#include "base/LWLog.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/StringValue.h"

namespace {

pf::Plist infoValue(const char* key) {
  auto bundle = pf::Bundle::mainBundle();
  return bundle ? pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, key) : pf::Plist();
}

}  // namespace

pf::Plist LWInfoPlistHelper::lanternwayExtensionControlInfoPlist() { return infoValue(kLWInfoPlistExtensionKey); }

pf::Plist LWInfoPlistHelper::lanternwayControlInfoPlist() {
  static constexpr const char* kMethod = "+[LWInfoPlistHelper lanternwayControlInfoPlist]";
  pf::Plist extension = lanternwayExtensionControlInfoPlist();
  if (!extension.isNull()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) LanternwayExtension plist entry exist. Using it.", kMethod);
    return extension;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Lanternway plist entry exist. Using it.", kMethod);
  return infoValue(kLWInfoPlistKey);
}

pf::Plist LWInfoPlistHelper::lanternwayObjectForKey(const std::string& key) {
  pf::Plist settings = infoValue(kLWInfoPlistKey);
  // An absent entry is normal and stays silent; only an entry of the wrong type reaches the Error
  // line below.
  if (settings.isNull()) return pf::Plist();
  const pf::PlistDictionary* dictionary = settings.asDictionary();
  if (!dictionary) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Application's Info.plist misses %@",
                        "+[LWInfoPlistHelper lanternwayObjectForKey:]", kLWInfoPlistKey);
    return pf::Plist();
  }
  const pf::Plist* value = dictionary->find(key);
  return value ? *value : pf::Plist();
}

// The first type that matches decides, so the integer 0 is NO and the string "0" is left to the
// string rule. Null, dates, arrays and dictionaries fall through to NO.
bool LWPlistBoolValue(const pf::Plist& value) {
  if (auto b = value.asBool()) return *b;
  if (auto i = value.asInt64()) return *i != 0;
  if (auto u = value.asUInt64()) return *u != 0;
  if (auto r = value.asReal()) return *r != 0;
  if (const std::string* s = value.asString()) return pf::stringBoolValue(*s);
  return false;
}

pf::PlistDictionary LWDictionaryByExcludingEntries(const pf::PlistDictionary& dictionary, bool recursive,
                                                   const LWEntryTest& test) {
  pf::PlistDictionary result;
  // Each nested call has its own flag, so a stop inside a nested dictionary ends that dictionary
  // only. With a, b and c visited in that order, a stop at b that does not exclude it keeps a and
  // b and drops c.
  bool stop = false;
  for (const auto& [key, value] : dictionary) {
    if (!test(key, value, stop)) {
      const pf::PlistDictionary* nested = recursive ? value.asDictionary() : nullptr;
      result.set(key, nested ? pf::Plist(LWDictionaryByExcludingEntries(*nested, true, test)) : value);
    }
    if (stop) break;
  }
  return result;
}
