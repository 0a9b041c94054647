#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSBundle": a folder with an "Info.plist" (binary or XML),
// an executable named by "CFBundleExecutable", resources and localized
// strings in "<language>.lproj/<table>.strings" (a property-list dictionary).
// The main bundle is the running app's bundle on the device. Its messages are
// below.
class PF_EXPORT Bundle : public Object {
 public:
  static Class* runtimeClass();
  // The running app's bundle, through +mainBundle.
  static std::shared_ptr<Bundle> mainBundle();
  static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);
  static std::shared_ptr<Bundle> bundleForClass(const Class* cls);
  // Makes `path` the bundle of the class named `className` (a library's own
  // bundle, for its version and resources).
  static void registerBundleForClass(const std::string& className, const std::filesystem::path& path);
  // Makes the folder RELATIVE below the running device's system Library
  // (SearchPaths.h) the bundle of the class named `className`: the OS's own
  // classes, which is how code tells them from the app's.
  static void registerSystemBundleForClass(const std::string& className, const std::filesystem::path& relative);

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
struct PF_EXPORT AppBundleContents {
  PlistDictionary infoPlist{};                                // written as "Info.plist" (XML)
  std::optional<Bytes> executable{};                          // written under "CFBundleExecutable" (default "App")
  std::vector<std::string> resourceBundles{};                 // folders, e.g. "LanternwayResources.bundle"
  std::map<std::string, PlistDictionary> frameworks{};        // "Frameworks/<name>.framework/Info.plist"
  std::map<std::string, PlistDictionary> localizedStrings{};  // language -> Localizable.strings
};

// Writes the bundle of an installed app (creating what is missing). Invalid
// names are programming errors (std::invalid_argument).
PF_EXPORT Status writeAppBundle(Device& device, const std::string& bundleIdentifier, const AppBundleContents& contents);

}  // namespace pf

namespace pf::msg::NSBundle {
using OptS = const std::optional<std::string>&;
inline constinit const ClassMessage<Id()> mainBundle{"mainBundle"};
// Nil when there is no folder.
inline constinit const ClassMessage<Id(const std::string&)> bundleWithPath{"bundleWithPath:"};
// The main bundle unless one was registered for the class.
inline constinit const ClassMessage<Id(Class*)> bundleForClass{"bundleForClass:"};
inline constinit const Message<std::optional<std::string>()> bundleIdentifier{"bundleIdentifier"};
inline constinit const Message<std::string()> bundlePath{"bundlePath"};
inline constinit const Message<std::string()> resourcePath{"resourcePath"};
// Nil when the file is missing.
inline constinit const Message<std::optional<std::string>()> executablePath{"executablePath"};
inline constinit const Message<PlistDictionary()> infoDictionary{"infoDictionary"};
inline constinit const Message<Plist(const std::string&)> objectForInfoDictionaryKey{"objectForInfoDictionaryKey:"};
inline constinit const Message<std::optional<std::string>(const std::string&, OptS)> pathForResource{
    "pathForResource:ofType:"};
inline constinit const Message<std::string(const std::string&, OptS value, OptS table)> localizedStringForKey{
    "localizedStringForKey:value:table:"};
}  // namespace pf::msg::NSBundle
