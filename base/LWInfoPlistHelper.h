#pragma once

// The host app's settings for the SDK in its Info.plist ("QV_LANTERNWAY", or
// "QV_LANTERNWAY_EXTENSION" in an app extension), and the small value
// helpers that readers of settings share. Plain C++: nothing finds these by
// name.

#include <functional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"

inline constexpr const char* kLWInfoPlistKey = "QV_LANTERNWAY";
inline constexpr const char* kLWInfoPlistExtensionKey = "QV_LANTERNWAY_EXTENSION";

class LW_EXPORT LWInfoPlistHelper {
 public:
  LWInfoPlistHelper() = delete;
  // The main bundle's "QV_LANTERNWAY_EXTENSION" value, Null when absent.
  static pf::Plist lanternwayExtensionControlInfoPlist();
  // The extension dictionary when present, else "QV_LANTERNWAY", as stored.
  static pf::Plist lanternwayControlInfoPlist();
  // KEY of "QV_LANTERNWAY" (never the extension's); Null when absent, and
  // with an Error line when "QV_LANTERNWAY" is not a dictionary.
  static pf::Plist lanternwayObjectForKey(const std::string& key);
};

// The OS's boolValue of a property-list value: a boolean, a number other
// than 0, or a string that reads as true; NO for anything else.
LW_EXPORT bool LWPlistBoolValue(const pf::Plist& value);

// NSDictionary(LWUtils) dictionaryByExcludingEntriesRecursively:passingTest:
// a copy without the entries the test picks out. With RECURSIVE, nested
// dictionaries are filtered too (never those inside arrays). The test may
// set STOP: the entries after that one are left out.
using LWEntryTest = std::function<bool(const std::string& key, const pf::Plist& value, bool& stop)>;
LW_EXPORT pf::PlistDictionary LWDictionaryByExcludingEntries(const pf::PlistDictionary& dictionary, bool recursive,
                                                             const LWEntryTest& test);
