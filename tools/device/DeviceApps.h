#pragma once

// What the developer's tools put on a device and read back from it: apps
// installed as the OS's installer puts them there, the reference client app,
// and the checks made before an app is launched. Shared by
// lanternway-device, lanternway-client-app and the example's installer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"
#include "share-extension/Classes/HostApp.h"
#include "share-extension/Classes/ShareValues.h"

namespace lwtools {

// The reference client app: its bundle identifier and the scheme it answers.
inline constexpr const char* kClientAppBundleIdentifier = "com.quorvane.fieldhand";
inline constexpr const char* kClientAppScheme = "lanternway";
// The SDK's resource bundle, which an app of the SDK carries in its bundle.
inline constexpr const char* kResourceBundle = "LanternwayResources.bundle";

// The scheme on which the client app answers an app of the SDK: "lw" and
// its bundle identifier.
std::string sdkScheme(const std::string& bundleIdentifier);

struct AppToInstall {
  std::string bundleIdentifier;
  std::string displayName;             // CFBundleDisplayName; the identifier when empty
  bool withSdk = true;                 // its scheme "lw<bundle id>" and the resource bundle
  std::vector<std::string> schemes{};  // further schemes it answers
  std::vector<std::string> appGroups{};
  bool withSdkScheme = true;  // with the SDK: its scheme too (else only the resource bundle)
};

// Why APP cannot be installed as it stands, before anything is written: an
// identifier that cannot name a folder, is longer than the names of the
// files the device makes after it allow (233 bytes), holds a tab, comma or
// line break
// (which the device's record cannot hold), a bundle identifier of an app of
// the SDK that cannot be part of its scheme "lw<bundle id>", a scheme that is
// not one, a name or bundle identifier that its Info.plist cannot hold. None
// when it can.
std::optional<std::string> installRefusal(const AppToInstall& app);
// Why DEVICE refuses APP beside the apps it knows: an app group named like an
// app's identifier, or the other way round, an identifier of an app of
// another team, a new group not of the form "group.<identifier>"
// (pf::Device::nameClash). None when it takes it.
std::optional<std::string> clashOnDevice(const pf::Device& device, const AppToInstall& app);
// Installs APP (installing again replaces it): the device's record of it and
// its bundle, whose Info.plist names it with version 1.0 (1). An app
// installRefusal() refuses is refused (IllegalArgument) with nothing written,
// and so is one the device refuses.
pf::Status installApp(pf::Device& device, const AppToInstall& app);
// Installs the reference client app (no SDK; the scheme "lanternway").
pf::Status installClientApp(pf::Device& device);
// Why what is installed under the client app's identifier on DEVICE is not
// the client app as installClientApp installs it (another app put there by
// an install under that identifier: other schemes or app groups, the SDK's
// resources); none when it is, and when nothing is installed there.
std::optional<std::string> clientAppMismatch(const pf::Device& device);
// The schemes APP answers, as the device records them, for a line of output.
std::string schemesOf(pf::Device& device, const std::string& bundleIdentifier);

// The share extension handvelle: its app process (bundle identifier
// handvelle::appID, in the app group handvelle::groupID) and the
// share-services extension of its host app that this process serves. The
// host app belongs to that group, where handvelle leaves the shared files
// and their paths, and answers the scheme handvelle opens it with.
std::string shareExtensionScheme();
// Why HOST_APP cannot hold the share extension on DEVICE (not installed,
// without the scheme or the app group, or the scheme opens another app);
// none when it can.
std::optional<std::string> shareExtensionRefusal(const pf::Device& device, const std::string& hostApp);
// Installs the share extension for HOST_APP (installing again, for this or
// another host app, replaces it). One shareExtensionRefusal() names is
// refused (IllegalArgument) with nothing written.
pf::Status installShareExtension(pf::Device& device, const std::string& hostApp);

// Whether PATH is a device folder (one that Device::open made).
bool isDeviceFolder(const std::filesystem::path& path);
// Why PATH, which is no device folder, is none, with the cure: a file in its
// place, or a folder that is no device.
std::string notADevice(const std::filesystem::path& path);

// The running client app's mark on its device: "run/client-app.pid", a
// regular file holding its process id, which the client app keeps locked for
// its whole run (tools/client-app/RunningMark.h), so that the kernel frees it
// when the process ends, however it ends. The mark is taken, probed and
// dropped under the gate "run/client-app.pid.lock", held only for those few
// steps, none of which waits.
std::filesystem::path clientAppMark(const pf::Device& device);
std::filesystem::path clientAppMarkGate(const pf::Device& device);
// The mark opened for locking, never through a link at its name nor waiting
// on a pipe; with MAKE, made (0600) where missing. A link or anything but a
// regular file there is StatusCode::Corruption (RunLock.h, openRunFile).
pf::Result<int> openClientAppMark(const pf::Device& device, bool make);
// The gate taken, opened as the mark is (made where missing; Corruption when
// no regular file is at its name): with WAIT once its holder lets it go,
// else at once or not at all (EWOULDBLOCK).
pf::Result<pf::FileLock> takeClientAppMarkGate(const pf::Device& device, bool wait);
// Whether a client app holds the mark now.
bool clientAppRuns(const pf::Device& device);

// What stands in the way of launching the app BUNDLE_IDENTIFIER: an error
// when it cannot run at all, warnings when it runs but its SDK cannot
// become ready.
struct LaunchCheck {
  std::string error;
  std::vector<std::string> warnings;
};
LaunchCheck checkLaunch(pf::Device& device, const std::string& bundleIdentifier);

}  // namespace lwtools
