// The example's device: a fresh directory on which the two apps are
// installed as the OS's installer would put them there. The host app's
// bundle carries the SDK's resource bundle and answers its own "lw" scheme;
// the client app answers "lanternway:".
//
//   example-device <device directory>

#include <cstdio>
#include <exception>

#include "platform/app/Bundle.h"
#include "platform/device/Device.h"

namespace {

constexpr const char* kHostApp = "com.example.notes";
constexpr const char* kClientApp = "com.quorvane.fieldhand";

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
    pf::AppBundleContents host;
    host.infoPlist.set("CFBundleDisplayName", pf::Plist("Example Notes"));
    host.infoPlist.set("CFBundleShortVersionString", pf::Plist("1.0"));
    host.infoPlist.set("CFBundleVersion", pf::Plist("1"));
    host.resourceBundles = {"LanternwayResources.bundle"};
    pf::AppBundleContents client;
    client.infoPlist.set("CFBundleDisplayName", pf::Plist("Fieldhand"));
    const bool ok = install(*device, {kHostApp, {std::string("lw") + kHostApp}, {}}, host) &&
                    install(*device, {kClientApp, {"lanternway"}, {}}, client);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device: %s\n", e.what());
    return 1;
  }
}
