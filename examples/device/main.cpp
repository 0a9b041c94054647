// The example's device: a fresh directory on which the apps are installed as
// the OS's installer would put them there, as lanternway-device installs
// them (tools/device/DeviceApps.h). The two host apps' bundles carry
// the SDK's resource bundle and each answers its own "lw" scheme; the client
// app answers "lanternway:"; the plain app, without the SDK, answers none;
// the wrapped app, which gets the SDK from cloistra, carries what wrapping
// added: the resource bundle and its "lw" scheme. Sketchpad also carries
// the share extension handvelle (its own app process) with the app group
// both share and the scheme by which the extension opens the app.
//
//   example-device <device directory>

#include <cstdio>
#include <exception>

#include "platform/device/Device.h"
#include "tools/device/DeviceApps.h"

namespace {

constexpr const char* kPlainApp = "org.example.jotter";
constexpr const char* kWrappedApp = "org.example.sketchpad";

bool done(pf::Device& device, const std::string& bundleIdentifier, const pf::Status& status) {
  if (!status) {
    std::fprintf(stderr, "device: cannot install %s: %s\n", bundleIdentifier.c_str(), status.description().c_str());
    return false;
  }
  std::printf("[device] installed %s (schemes: %s)\n", bundleIdentifier.c_str(),
              lwtools::schemesOf(device, bundleIdentifier).c_str());
  return true;
}

bool install(pf::Device& device, const lwtools::AppToInstall& app) {
  return done(device, app.bundleIdentifier, lwtools::installApp(device, app));
}

// Sketchpad's share extension: its app process in the app group, and the
// extension the share sheets offer, served by that process.
bool installShareExtension(pf::Device& device) {
  if (pf::Status status = lwtools::installShareExtension(device, kWrappedApp); !status) {
    std::fprintf(stderr, "device: cannot install %s: %s\n", handvelle::appID, status.description().c_str());
    return false;
  }
  std::printf("[device] installed the share extension %s of %s (app group %s)\n", handvelle::appID, kWrappedApp,
              handvelle::groupID);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <device directory>\n", argv[0]);
    return 2;
  }
  try {
    auto opened = pf::Device::open(argv[1]);
    if (!opened) {
      std::fprintf(stderr, "device: cannot open the device %s: %s\n", argv[1], opened.status().description().c_str());
      return 1;
    }
    pf::Device& device = **opened;
    const lwtools::AppToInstall sketchpad{kWrappedApp,
                                          "Sketchpad",
                                          true,
                                          {lwtools::shareExtensionScheme()},
                                          {handvelle::groupID}};
    const bool ok = install(device, {"com.example.notes", "Example Notes"}) &&
                    done(device, lwtools::kClientAppBundleIdentifier, lwtools::installClientApp(device)) &&
                    install(device, {"com.example.tasks", "Example Tasks"}) &&
                    install(device, {kPlainApp, "Jotter", false}) &&
                    // Wrapping put the SDK's resource bundle and scheme into an app that knows nothing of it.
                    install(device, sketchpad) && installShareExtension(device);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device: %s\n", e.what());
    return 1;
  }
}
