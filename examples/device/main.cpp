// The example's device: a fresh directory on which the apps are installed as
// the OS's installer would put them there. The two host apps' bundles carry
// the SDK's resource bundle and each answers its own "lw" scheme; the client
// app answers "lanternway:"; the plain app, without the SDK, answers none;
// the wrapped app, which gets the SDK from cloistra, carries what wrapping
// added: the resource bundle and its "lw" scheme.
//
//   example-device <device directory>

#include <cstdio>
#include <exception>

#include "platform/app/Bundle.h"
#include "platform/device/Device.h"

namespace {

constexpr const char* kHostApp = "com.example.notes";
constexpr const char* kTasksApp = "com.example.tasks";
constexpr const char* kClientApp = "com.quorvane.fieldhand";
constexpr const char* kPlainApp = "org.example.jotter";
constexpr const char* kWrappedApp = "org.example.sketchpad";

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
        install(*device, {kWrappedApp, {std::string("lw") + kWrappedApp}, {}}, hostAppBundle("Sketchpad"));
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device: %s\n", e.what());
    return 1;
  }
}
