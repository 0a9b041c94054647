#pragma once

// Whether what the share extension saves reaches its host app on a device:
// the host app is installed, belongs to the app group where the files and
// their paths are left, and is the app that the extension's URL opens.
// Checked by the device tool before it installs the extension and by the
// program before it serves a share, so that a device changed since (an app
// installed again) is refused with its cure rather than losing the share.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/device/Device.h"
#include "platform/foundation/Plist.h"
#include "platform/host/Env.h"
#include "share-extension/Classes/ShareValues.h"

namespace handvelle {

// The scheme of urlScheme ("veskmobileinhouse").
inline std::string hostScheme() {
  const std::string url = urlScheme;
  return url.substr(0, url.find(':'));
}

struct HostAppRefusal {
  std::string why;
  // The other app that the extension's URL opens instead of the host app;
  // empty when the host app itself lacks what it needs.
  std::string openedInstead;
  // For a host app installed without the scheme or the group: the
  // install-app options that install it again as it is (without the SDK,
  // or without its scheme; its name; its other schemes and app groups).
  std::string installedWith;
};

inline bool isHostScheme(const std::string& s) {
  const std::string scheme = hostScheme();
  return std::equal(s.begin(), s.end(), scheme.begin(), scheme.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A cure installs an app again: it keeps what the app has and adds only
// what the share needs. The options of lanternway-device install-app that
// give APP on DEVICE back as it is, less the extension's scheme and group.
inline std::string installedWith(const pf::Device& device, const pf::InstalledApp& app) {
  std::string options;
  const std::filesystem::path bundle = device.appBundlePath(app.bundleIdentifier);
  const std::string sdkScheme = "lw" + app.bundleIdentifier;
  if (std::find(app.urlSchemes.begin(), app.urlSchemes.end(), sdkScheme) == app.urlSchemes.end())
    options +=
        pf::Env::posix().stat(bundle / "LanternwayResources.bundle").ok() ? " --without-scheme" : " --without-sdk";
  auto info = pf::Env::posix().readFile(bundle / "Info.plist");
  auto plist = info ? pf::Plist::read(*info) : std::nullopt;
  const pf::Plist* name = plist && plist->asDictionary() ? plist->asDictionary()->find("CFBundleDisplayName") : nullptr;
  if (name && name->asString() && *name->asString() != app.bundleIdentifier) {
    std::string quoted = "'";
    for (char c : *name->asString()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    options += " --name " + quoted + "'";
  }
  for (const std::string& scheme : app.urlSchemes)
    if (scheme != sdkScheme && !isHostScheme(scheme)) options += " --scheme " + scheme;
  for (const std::string& group : app.appGroups)
    if (group != groupID) options += " --app-group " + group;
  return options;
}

inline std::optional<HostAppRefusal> hostAppRefusal(const pf::Device& device, const std::string& hostApp) {
  const auto host = device.app(hostApp);
  if (!host || !host->present) return HostAppRefusal{hostApp + " is not installed on the device", {}, {}};
  const std::string scheme = hostScheme();
  if (std::none_of(host->urlSchemes.begin(), host->urlSchemes.end(), isHostScheme))
    return HostAppRefusal{
        hostApp + " does not answer the scheme \"" + scheme + "\", by which the share extension opens it",
        {},
        installedWith(device, *host)};
  if (std::find(host->appGroups.begin(), host->appGroups.end(), groupID) == host->appGroups.end())
    return HostAppRefusal{
        hostApp + " does not belong to the app group " + groupID + ", where the share extension leaves what it saves",
        {},
        installedWith(device, *host)};
  const auto opened = device.appForScheme(scheme);
  if (opened && opened->bundleIdentifier != hostApp)
    return HostAppRefusal{"the scheme \"" + scheme + "\" opens " + opened->bundleIdentifier + ", not " + hostApp +
                              ", so the share extension would open that app with what it saves",
                          opened->bundleIdentifier,
                          {}};
  return std::nullopt;
}

// The lanternway-device command that cures REFUSAL of HOST_APP on the device
// in FOLDER.
inline std::string hostAppCure(const HostAppRefusal& refusal, const std::string& folder, const std::string& hostApp) {
  if (!refusal.openedInstead.empty())
    return "install " + refusal.openedInstead + " again without the scheme " + hostScheme() +
           " (lanternway-device install-app " + folder + " " + refusal.openedInstead +
           " with its other options), then install the share extension again";
  return "install the host app with lanternway-device install-app " + folder + " " + hostApp + refusal.installedWith +
         " --scheme " + hostScheme() + " --app-group " + groupID + ", then install the share extension again";
}

}  // namespace handvelle
