/*
 * Installs apps, the client app and the share extension on a device folder, and judges what is
 * already there. An app passes installRefusal, becomes a device record, and then gets a bundle;
 * the record and the bundle contents are built by helpers that the checks share, so what is
 * checked is what is installed. The later checks read back the same traces, the URL schemes in the
 * record and the SDK's resource folder in the bundle. Whether the client app runs is told by the
 * lock on its mark, probed under the gate that RunningMark also takes.
 */
#include "DeviceApps.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "platform/app/Bundle.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "RunLock.h"

namespace lwtools {
namespace fs = std::filesystem;

// "com.example.notes" gives "lwcom.example.notes". The fixed letters in front make the scheme
// start with a letter even where the identifier starts with a digit, so installRefusal need check
// only the identifier's characters.
std::string sdkScheme(const std::string& bundleIdentifier) { return "lw" + bundleIdentifier; }

namespace {

// The longest identifier the device's files can be named after: a file
// name holds 255 bytes, and the longest one made of an identifier, the
// temporary of its defaults file (".<id>.plist.<10 letters>.tmp"), adds 22.
constexpr std::size_t kLongestIdentifier = 255 - 22;

// Why ID cannot be an identifier of the device's record; none when it can.
std::optional<std::string> identifierRefusal(const std::string& id) {
  // The length 2 keeps the NUL in the searched set; built from the bare literal, the string would
  // end before it and hold "/" alone. "." and ".." would name the folder itself or its parent.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return "cannot name a folder";
  // The limit works out at 233 bytes: the temporary's name is then exactly 255 bytes long, and an
  // identifier of 234 is refused.
  if (id.size() > kLongestIdentifier)
    return "is longer than " + std::to_string(kLongestIdentifier) +
           " bytes (the device names files after it, and a file name holds at most 255 bytes)";
  if (id.find_first_of("\t\n\r,") != std::string::npos) return "holds a tab, comma or line break";
  return std::nullopt;
}

// Shared by clashOnDevice and installApp, so the clash check sees the very record that would be
// installed. The SDK's scheme comes first, then the app's own in the order given.
pf::InstalledApp recordOf(const AppToInstall& app) {
  pf::InstalledApp record{app.bundleIdentifier, {}, app.appGroups};
  if (app.withSdk && app.withSdkScheme) record.urlSchemes.push_back(sdkScheme(app.bundleIdentifier));
  record.urlSchemes.insert(record.urlSchemes.end(), app.schemes.begin(), app.schemes.end());
  return record;
}

pf::AppBundleContents bundleOf(const AppToInstall& app) {
  pf::AppBundleContents contents;
  contents.infoPlist.set("CFBundleIdentifier", pf::Plist(app.bundleIdentifier));
  contents.infoPlist.set("CFBundleDisplayName",
                         pf::Plist(app.displayName.empty() ? app.bundleIdentifier : app.displayName));
  contents.infoPlist.set("CFBundleShortVersionString", pf::Plist("1.0"));
  contents.infoPlist.set("CFBundleVersion", pf::Plist("1"));
  // checkLaunch and clientAppMismatch look for this bundle's folder to tell an app that carries
  // the SDK.
  if (app.withSdk) contents.resourceBundles = {kResourceBundle};
  return contents;
}

// The display name in the app's installed Info.plist; its bundle identifier
// when there is none.
std::string displayNameOf(const pf::Device& device, const std::string& bundleIdentifier) {
  auto bytes = pf::unconfinedEnv().readFile(device.appBundlePath(bundleIdentifier) / "Info.plist");
  // An unreadable file, a text that does not parse, a root that is no dictionary and a name that
  // is no string all end in the identifier, so callers have no failure to handle.
  auto plist = bytes ? pf::Plist::read(*bytes) : std::nullopt;
  const pf::Plist* name = plist && plist->asDictionary() ? plist->asDictionary()->find("CFBundleDisplayName") : nullptr;
  return name && name->asString() ? *name->asString() : bundleIdentifier;
}

}  // namespace

// Gives the first reason found, from the app's description alone; the device is not consulted,
// which is clashOnDevice's part.
std::optional<std::string> installRefusal(const AppToInstall& app) {
  if (auto why = identifierRefusal(app.bundleIdentifier)) return "the bundle identifier " + *why;
  // Schemes are a letter, then letters, digits, "+", "-" and "." (RFC 3986).
  auto schemeCharacters = [](const std::string& text) {
    // The character is taken as unsigned because isalnum is undefined for negative values, and the
    // 0x80 bound keeps a locale from letting non-ASCII letters through.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.';
    });
  };
  // Checked only where the identifier becomes part of a scheme: "com.example.my_app" is refused
  // with the SDK's scheme, for its underscore, but can be installed without it.
  if (app.withSdk && app.withSdkScheme && !schemeCharacters(app.bundleIdentifier))
    return "the bundle identifier cannot be part of the URL scheme \"" + sdkScheme(app.bundleIdentifier) +
           "\" on which the client app answers it (letters, digits, \"+\", \"-\" and \".\" only)";
  // The empty test must come first, since front() needs at least one character.
  for (const std::string& scheme : app.schemes)
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())) || !schemeCharacters(scheme))
      return "\"" + scheme + "\" is not a URL scheme (a letter, then letters, digits, \"+\", \"-\" or \".\")";
  for (const std::string& group : app.appGroups)
    if (auto why = identifierRefusal(group)) return "the app group \"" + group + "\" " + *why;
  for (const std::string& scheme : app.schemes)
    if (scheme.find_first_of("\t\n\r,") != std::string::npos)
      return "the scheme \"" + scheme + "\" holds a tab, comma or line break";
  // The bundle's Info.plist names the app: its names must be texts a
  // property list can hold (UTF-8 without NUL).
  std::string unwritable;
  // A trial run: the written bytes are dropped and only the failure matters, so a bad name is
  // found before installApp changes the device.
  if (!pf::Plist(bundleOf(app).infoPlist).write(pf::PlistFormat::XML, &unwritable))
    return "the name or bundle identifier cannot be written into the app's Info.plist (" + unwritable + ")";
  return std::nullopt;
}

std::optional<std::string> clashOnDevice(const pf::Device& device, const AppToInstall& app) {
  return device.nameClash(recordOf(app));
}

// Repeats installRefusal itself, so a caller that skipped it still cannot record a refused app;
// the reason's text is to be had from installRefusal. The record goes first, and when the device
// refuses it the bundle steps below are not reached.
pf::Status installApp(pf::Device& device, const AppToInstall& app) {
  if (installRefusal(app))
    return pf::Failure::make(pf::StatusCode::IllegalArgument, "the app's identifiers cannot be installed");
  pf::Status installed = device.installApp(recordOf(app));
  if (!installed) return installed;
  // Installed again without the SDK, the bundle no longer carries its resources.
  if (!app.withSdk) (void)pf::unconfinedEnv().removeAll(device.appBundlePath(app.bundleIdentifier) / kResourceBundle);
  return pf::writeAppBundle(device, app.bundleIdentifier, bundleOf(app));
}

// clientAppMismatch tests for what is set here: the one scheme, no app group and no SDK resources.
// A change to one needs the same change in the other.
pf::Status installClientApp(pf::Device& device) {
  return installApp(device, {kClientAppBundleIdentifier, "Fieldhand", false, {kClientAppScheme}, {}});
}

// No mismatch is also the answer when nothing is installed under the identifier, so a caller that
// needs the client app present must check that separately, as main does.
std::optional<std::string> clientAppMismatch(const pf::Device& device) {
  const auto installed = device.app(kClientAppBundleIdentifier);
  if (!installed || !installed->present) return std::nullopt;
  std::string schemes;
  for (const std::string& scheme : installed->urlSchemes) schemes += (schemes.empty() ? "" : " ") + scheme + ":";
  // The whole list is compared, so an additional scheme is a mismatch even when the client app's
  // own is among them.
  if (installed->urlSchemes != std::vector<std::string>{kClientAppScheme})
    return "it answers " + (schemes.empty() ? std::string("no scheme") : schemes) + " instead of only " +
           kClientAppScheme + ":";
  if (!installed->appGroups.empty()) return "it belongs to the app group " + installed->appGroups.front();
  std::error_code ec;
  if (fs::exists(device.appBundlePath(kClientAppBundleIdentifier) / kResourceBundle, ec))
    return std::string("its bundle carries the SDK's ") + kResourceBundle + ", as an app of the SDK does";
  return std::nullopt;
}

// "none" stands both for an app without schemes and for one the device does not know.
std::string schemesOf(pf::Device& device, const std::string& bundleIdentifier) {
  std::string text;
  if (auto app = device.app(bundleIdentifier))
    for (const std::string& scheme : app->urlSchemes) text += (text.empty() ? "" : " ") + scheme + ":";
  return text.empty() ? "none" : text;
}

std::string shareExtensionScheme() { return handvelle::hostScheme(); }

std::optional<std::string> shareExtensionRefusal(const pf::Device& device, const std::string& hostApp) {
  auto refusal = handvelle::hostAppRefusal(device, hostApp);
  return refusal ? std::optional<std::string>(refusal->why) : std::nullopt;
}

// The extension's own app is installed first, and the extension is recorded only once that
// succeeded.
pf::Status installShareExtension(pf::Device& device, const std::string& hostApp) {
  if (shareExtensionRefusal(device, hostApp))
    return pf::Failure::make(pf::StatusCode::IllegalArgument, "the host app cannot hold the share extension");
  pf::Status installed = installApp(device, {handvelle::appID, "Handvelle", false, {}, {handvelle::groupID}});
  if (!installed) return installed;
  pf::InstalledExtension extension;
  extension.identifier = handvelle::appID;
  // The extension is shown under the host app's name, or its identifier where no name can be read,
  // while its own bundle is named "Handvelle".
  extension.displayName = displayNameOf(device, hostApp);
  extension.containingApp = hostApp;
  extension.runsProcess = true;
  return pf::ExtensionStore::install(device, extension);
}

// Both folders must be there. The error_code overloads turn a missing or unreadable path into
// false instead of an exception.
bool isDeviceFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path / "Containers" / "Bundle", ec) && fs::is_directory(path / "run", ec);
}

// Words the refusal for a path isDeviceFolder turned down; it does not test the path for being a
// device again.
std::string notADevice(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec))
    return path.string() + " is a file, not a device folder (give the folder of a device)";
  return path.string() + " is not a device (make one with lanternway-device create)";
}

fs::path clientAppMark(const pf::Device& device) { return device.runDirectory() / "client-app.pid"; }
fs::path clientAppMarkGate(const pf::Device& device) { return device.runDirectory() / "client-app.pid.lock"; }

pf::Result<int> openClientAppMark(const pf::Device& device, bool make) {
  return openRunFile(clientAppMark(device), make);
}

pf::Result<pf::FileLock> takeClientAppMarkGate(const pf::Device& device, bool wait) {
  pf::Env& door = pf::unconfinedEnv();
  auto fd = openRunFile(clientAppMarkGate(device), true);
  if (!fd) return fd.error();
  // The lock keeps a descriptor of its own, so the one opened here is closed whether or not the
  // lock was got. Without WAIT, a gate held elsewhere comes back as a failure at once.
  auto gate = door.lockOpenFile(*fd, pf::LockMode::Exclusive, wait);
  (void)door.close(*fd);
  return gate;
}

// Goes by the lock and not by the process id in the mark, which may outlive its process. The gate
// is held to the end because the probe locks the mark for a moment: RunningMark::take, which tries
// the mark's lock without waiting, would otherwise take the probe for another client app and
// refuse to start.
bool clientAppRuns(const pf::Device& device) {
  pf::Env& door = pf::unconfinedEnv();
  if (!door.exists(clientAppMark(device))) return false;  // the gate is made by a client app only
  auto gate = takeClientAppMarkGate(device, true);
  if (!gate) return false;
  auto fd = openClientAppMark(device, false);
  if (!fd) return false;
  // Only the status is kept, so a lock that was won is released at the end of this statement.
  const pf::Status free = door.lockOpenFile(*fd, pf::LockMode::Shared, false).status();
  (void)door.close(*fd);
  // Only EWOULDBLOCK means that somebody holds the mark; other failures count as not running.
  return !free && free.error().systemError == EWOULDBLOCK;
}

LaunchCheck checkLaunch(pf::Device& device, const std::string& bundleIdentifier) {
  LaunchCheck check;
  const auto app = device.app(bundleIdentifier);
  if (!app || !app->present) {
    check.error = bundleIdentifier + " is not installed on the device (lanternway-device install-app)";
    return check;
  }
  std::error_code ec;
  const bool resources = fs::is_directory(device.appBundlePath(bundleIdentifier) / kResourceBundle, ec);
  const auto answers = device.appForScheme(sdkScheme(bundleIdentifier));
  // Another app may have the scheme, and then the answer would go there, so the app found must be
  // this one.
  const bool scheme = answers && answers->bundleIdentifier == bundleIdentifier;
  // Either trace marks an app of the SDK. With just one of them, the missing one is warned of
  // below and the client app is still checked.
  if (!resources && !scheme) return check;  // an app without the SDK
  if (!scheme)
    check.warnings.push_back("the app carries " + std::string(kResourceBundle) + " but does not answer the scheme \"" +
                             sdkScheme(bundleIdentifier) +
                             "\": the client app's answer cannot reach it, so its SDK "
                             "never becomes ready (install it again with lanternway-device install-app)");
  if (!resources)
    check.warnings.push_back("the app answers \"" + sdkScheme(bundleIdentifier) + "\" but its bundle lacks " +
                             kResourceBundle +
                             ": the SDK finds none of its resources (install it again with "
                             "lanternway-device install-app)");
  // Looked up by scheme, as the check-in finds it, so the app found may be another than the client
  // app. The mark says nothing about such an app, hence the identifier test before clientAppRuns.
  const auto client = device.appForScheme(kClientAppScheme);
  if (!client) {
    check.warnings.push_back("no client app is installed on the device: the SDK finds no app for \"" +
                             std::string(kClientAppScheme) +
                             ":\" at its check-in and retires the app at once "
                             "(its data is wiped and it ends); install one with lanternway-device "
                             "install-client-app and run lanternway-client-app before the app");
  } else if (client->bundleIdentifier == kClientAppBundleIdentifier && !clientAppRuns(device)) {
    check.warnings.push_back(
        "the client app is installed but not running: the app's check-in waits for it, and "
        "the SDK is not ready until it answers; run lanternway-client-app on this device");
  }
  return check;
}

}  // namespace lwtools
