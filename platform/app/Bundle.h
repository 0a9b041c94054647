#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSBundle": a folder with an "Info.plist" (binary or XML),
// an executable named by "CFBundleExecutable", resources and localized
// strings in "<language>.lproj/<table>.strings" (a property-list dictionary).
// The main bundle is the running app's bundle on the device.
//
// Messages:
//   class "mainBundle"                       Id()
//   class "bundleWithPath:"                  Id(const std::string&)   (nil when no folder)
//   class "bundleForClass:"                  Id(Class*)               (the main bundle unless registered)
//   "bundleIdentifier"                       std::optional<std::string>()
//   "bundlePath" / "resourcePath"            std::string()
//   "executablePath"                         std::optional<std::string>()  (nil when the file is missing)
//   "infoDictionary"                         PlistDictionary()
//   "objectForInfoDictionaryKey:"            Plist(const std::string&)
//   "pathForResource:ofType:"                std::optional<std::string>(const std::string&, const std::optional<std::string>&)
//   "localizedStringForKey:value:table:"     std::string(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)
class Bundle : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<Bundle> mainBundle();
  static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);
  static std::shared_ptr<Bundle> bundleForClass(const Class* cls);
  // Makes `path` the bundle of the class named `className` (a library's own
  // bundle, for its version and resources).
  static void registerBundleForClass(const std::string& className, const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const PlistDictionary& infoDictionary() const { return info_; }
  std::optional<std::string> bundleIdentifier() const;
  std::filesystem::path executablePath() const;
  // SHA-256 of the executable; nothing when it cannot be read.
  std::optional<Bytes> executableDigest() const;
  std::optional<std::string> pathForResource(const std::string& name, const std::optional<std::string>& type) const;
  std::string localizedString(const std::string& key, const std::optional<std::string>& value,
                              const std::optional<std::string>& table) const;

  // Internal: loads the bundle at `path`; the main bundle also knows its app.
  void load(const std::filesystem::path& path, const std::string& fallbackIdentifier,
            const std::string& fallbackExecutable);

 private:
  std::filesystem::path path_;
  PlistDictionary info_;
};

// What installing an app puts into its bundle on the device.
struct AppBundleContents {
  PlistDictionary infoPlist{};                           // written as "Info.plist" (XML)
  std::optional<Bytes> executable{};                     // written under "CFBundleExecutable" (default "App")
  std::vector<std::string> resourceBundles{};            // folders, e.g. "LanternwayResources.bundle"
  std::map<std::string, PlistDictionary> frameworks{};   // "Frameworks/<name>.framework/Info.plist"
  std::map<std::string, PlistDictionary> localizedStrings{};  // language -> Localizable.strings
};

// Writes the bundle of an installed app (creating what is missing). Invalid
// names are programming errors (std::invalid_argument).
Status writeAppBundle(Device& device, const std::string& bundleIdentifier, const AppBundleContents& contents);

}  // namespace pf
