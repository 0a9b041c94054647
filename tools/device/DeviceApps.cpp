#include "DeviceApps.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/app/Bundle.h"

namespace lwtools {
namespace fs = std::filesystem;

std::string sdkScheme(const std::string& bundleIdentifier) { return "lw" + bundleIdentifier; }

namespace {

// Why ID cannot be an identifier of the device's record; none when it can.
std::optional<std::string> identifierRefusal(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return "cannot name a folder";
  if (id.find_first_of("\t\n\r,") != std::string::npos) return "holds a tab, comma or line break";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> installRefusal(const AppToInstall& app) {
  if (auto why = identifierRefusal(app.bundleIdentifier)) return "the bundle identifier " + *why;
  // Schemes are a letter, then letters, digits, "+", "-" and "." (RFC 3986).
  auto schemeCharacters = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.';
    });
  };
  if (app.withSdk && !schemeCharacters(app.bundleIdentifier))
    return "the bundle identifier cannot be part of the URL scheme \"" + sdkScheme(app.bundleIdentifier) +
           "\" on which the client app answers it (letters, digits, \"+\", \"-\" and \".\" only)";
  for (const std::string& scheme : app.schemes)
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())) || !schemeCharacters(scheme))
      return "\"" + scheme + "\" is not a URL scheme (a letter, then letters, digits, \"+\", \"-\" or \".\")";
  for (const std::string& group : app.appGroups)
    if (auto why = identifierRefusal(group)) return "the app group \"" + group + "\" " + *why;
  for (const std::string& scheme : app.schemes)
    if (scheme.find_first_of("\t\n\r,") != std::string::npos)
      return "the scheme \"" + scheme + "\" holds a tab, comma or line break";
  return std::nullopt;
}

pf::Status installApp(pf::Device& device, const AppToInstall& app) {
  if (installRefusal(app))
    return pf::Failure::make(pf::StatusCode::IllegalArgument, "the app's identifiers cannot be installed");
  pf::InstalledApp record{app.bundleIdentifier, {}, app.appGroups};
  if (app.withSdk) record.urlSchemes.push_back(sdkScheme(app.bundleIdentifier));
  record.urlSchemes.insert(record.urlSchemes.end(), app.schemes.begin(), app.schemes.end());
  pf::AppBundleContents contents;
  contents.infoPlist.set("CFBundleDisplayName",
                         pf::Plist(app.displayName.empty() ? app.bundleIdentifier : app.displayName));
  contents.infoPlist.set("CFBundleShortVersionString", pf::Plist("1.0"));
  contents.infoPlist.set("CFBundleVersion", pf::Plist("1"));
  if (app.withSdk) contents.resourceBundles = {kResourceBundle};
  pf::Status installed = device.installApp(record);
  return installed ? pf::writeAppBundle(device, app.bundleIdentifier, contents) : installed;
}

pf::Status installClientApp(pf::Device& device) {
  return installApp(device, {kClientAppBundleIdentifier, "Fieldhand", false, {kClientAppScheme}, {}});
}

std::string schemesOf(pf::Device& device, const std::string& bundleIdentifier) {
  std::string text;
  if (auto app = device.app(bundleIdentifier))
    for (const std::string& scheme : app->urlSchemes) text += (text.empty() ? "" : " ") + scheme + ":";
  return text.empty() ? "none" : text;
}

bool isDeviceFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path / "Containers" / "Bundle", ec) && fs::is_directory(path / "run", ec);
}

fs::path clientAppMark(const pf::Device& device) { return device.runDirectory() / "client-app.pid"; }

bool clientAppRuns(const pf::Device& device) {
  std::ifstream in(clientAppMark(device));
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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
  const bool scheme = answers && answers->bundleIdentifier == bundleIdentifier;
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
