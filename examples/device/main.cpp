// The example's device: a fresh directory on which the apps are installed as
// the OS's installer would put them there. The two host apps' bundles carry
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

#include "platform/app/Bundle.h"
#include "platform/device/Device.h"
#include "platform/extensions/ExtensionStore.h"

namespace {

constexpr const char* kHostApp = "com.example.notes";
constexpr const char* kTasksApp = "com.example.tasks";
constexpr const char* kClientApp = "com.quorvane.fieldhand";
constexpr const char* kPlainApp = "org.example.jotter";
constexpr const char* kWrappedApp = "org.example.sketchpad";
// The share extension's names, as handvelle is built with them.
constexpr const char* kShareExtension = "com.quarniset.vesk.Handvelle";
constexpr const char* kShareGroup = "group.com.quarniset.vesk";
constexpr const char* kShareScheme = "veskmobileinhouse";

pf::AppBundleContents displayNamed(const char* displayName) {
  pf::AppBundleContents app;
  app.infoPlist.set("CFBundleDisplayName", pf::Plist(displayName));
  return app;
}

// A host app of the SDK: its name, its version and the SDK's resource bundle.
pf::AppBundleContents hostAppBundle(const char* displayName) {
  pf::AppBundleContents host = displayNamed(displayName);
  host.infoPlist.set("CFBundleShortVersionString", pf::Plist("1.0"));
  host.infoPlist.set("CFBundleVersion", pf::Plist("1"));
  host.resourceBundles = {"LanternwayResources.bundle"};
  return host;
}

bool install(pf::Device& device, const pf::InstalledApp& app, const pf::AppBundleContents& contents) {
  pf::Status installed = device.installApp(app);
  pf::Status written = installed ? pf::writeAppBundle(device, app.bundleIdentifier, contents) : installed;
  if (!written) {
    std::fprintf(stderr, "device: cannot install %s: %s\n", app.bundleIdentifier.c_str(),
                 written.description().c_str());
    return false;
  }
  std::printf("[device] installed %s (schemes:", app.bundleIdentifier.c_str());
  for (const auto& scheme : app.urlSchemes) std::printf(" %s:", scheme.c_str());
  std::printf(")\n");
  return true;
}

// Sketchpad's share extension: its app process in the app group, and the
// extension the share sheets offer, served by that process.
bool installShareExtension(pf::Device& device) {
  pf::Status status = device.installApp({kShareExtension, {}, {kShareGroup}});
  if (status) {
    pf::InstalledExtension extension{kShareExtension, pf::kShareServicesExtensionPoint, "Sketchpad", kWrappedApp, {}};
    extension.runsProcess = true;
    status = pf::ExtensionStore::install(device, extension);
  }
  if (!status) {
    std::fprintf(stderr, "device: cannot install %s: %s\n", kShareExtension, status.description().c_str());
    return false;
  }
  std::printf("[device] installed the share extension %s of %s (app group %s)\n", kShareExtension, kWrappedApp,
              kShareGroup);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device directory>\n", argv[0]);
    return 2;
  }
  try {
    auto device = pf::Device::open(argv[1]);
    const bool ok =
        install(*device, {kHostApp, {std::string("lw") + kHostApp}, {}}, hostAppBundle("Example Notes")) &&
        install(*device, {kClientApp, {"lanternway"}, {}}, displayNamed("Fieldhand")) &&
        install(*device, {kTasksApp, {std::string("lw") + kTasksApp}, {}}, hostAppBundle("Example Tasks")) &&
        install(*device, {kPlainApp, {}, {}}, displayNamed("Jotter")) &&
        // Wrapping put the SDK's resource bundle and scheme into an app that knows nothing of it.
        install(*device, {kWrappedApp, {std::string("lw") + kWrappedApp, kShareScheme}, {kShareGroup}},
                hostAppBundle("Sketchpad")) &&
        installShareExtension(*device);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device: %s\n", e.what());
    return 1;
  }
}
