// The smallest host app of the SDK: it sets the SDK up when it has finished
// launching, becomes active (the SDK checks in with the client app), waits
// for lanternwayIsReady:, reads its app configuration and writes and reads
// back a secure file. docs/INTEGRATING.md builds and runs it:
//   lanternway-device launch <device folder> com.example.smallest ./smallest-app

#include <cerrno>
#include <cstdio>
#include <string>

#include "LanternwaySDK.h"

namespace {

namespace sdk = lw::msg::Lanternway;
constexpr const char* kBundleIdentifier = "com.example.smallest";
bool gReady = false;

pf::Id lanternway() { return sdk::sharedInstance(Lanternway::runtimeClass()); }

// The app delegate, which is also the SDK's delegate.
pf::Class* appDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("SmallestAppDelegate")
          .protocol(LanternwayDelegateProtocol())
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object* self, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) {
                    sdk::initWithDelegate(Lanternway::runtimeClass(), pf::retain(self));
                    sdk::startWithLaunchOptions(lanternway(), options);
                    return true;
                  })
          // The two methods the protocol requires.
          .method(lw::msg::LanternwayDelegate::lanternwayIsReady,
                  [](pf::Object*, pf::Sel, const pf::Id&) { gReady = true; })
          .method(lw::msg::LanternwayDelegate::authStateChanged,
                  [](pf::Object*, pf::Sel, const pf::Id& sdkObject, std::int64_t, const std::optional<std::string>&) {
                    sdk::authStateApplied(sdkObject, LWPOLICY_APPLIED, "the app follows the authorization");
                  })
          .build();
  return cls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device folder>\n", argv[0]);
    return 2;
  }
  // The device the app is launched on: an app never makes one.
  auto device = pf::Device::open(argv[1], pf::Device::Missing::Refuse);
  if (!device) {
    std::fprintf(stderr, "smallest-app: cannot open the device %s: %s\n", argv[1],
                 device.status().description().c_str());
    if (device.error().systemError == ENOTDIR)  // a file where the device's folder should be
      std::fprintf(stderr, "smallest-app: give the folder of a device (lanternway-device create makes one)\n");
    else
      std::fprintf(stderr, "smallest-app: make one with lanternway-device create %s, or give the folder of a device\n",
                   argv[1]);
    return 1;
  }
  pf::AppProcessConfig config;
  config.device = *device;
  config.bundleIdentifier = kBundleIdentifier;           // the app's own: launch it under this id
  config.principalClassName = LWUIApplicationClassName;  // the SDK's application class
  // The start refuses an app that is not installed on the device.
  try {
    pf::AppProcess::start(config);
  } catch (const pf::AppProcessError& e) {
    std::fprintf(stderr, "smallest-app: cannot start as %s: %s\n", kBundleIdentifier, e.what());
    // The cure names only the steps still needed: an installed app is only launched under its own identifier.
    const auto installed = (*device)->app(kBundleIdentifier);
    if (installed && installed->present)
      std::fprintf(stderr, "smallest-app: launch it under its own identifier: lanternway-device launch %s %s %s\n",
                   argv[1], kBundleIdentifier, argv[0]);
    else
      std::fprintf(stderr,
                   "smallest-app: install it with lanternway-device install-app %s %s, then launch it under %s\n",
                   argv[1], kBundleIdentifier, kBundleIdentifier);
    return 1;
  }
  const pf::Id delegate = pf::classCreateInstance(appDelegateClass());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  // The policy getters raise until the SDK is ready.
  if (!pf::runMainLoopUntil([] { return gReady; }, 1e9, 30)) {
    std::printf("smallest-app: not ready within 30 s\n");
    return 1;
  }
  const pf::Plist settings = sdk::config(lanternway());
  const pf::Plist* url = settings.asDictionary() ? settings.asDictionary()->find("serverURL") : nullptr;
  std::printf("smallest-app: ready; authState=%lld serverURL=%s\n",
              static_cast<long long>(sdk::authState(lanternway())),
              url && url->asString() ? url->asString()->c_str() : "none");
  const std::string path = (pf::homeDirectory() / "Documents" / "note.txt").string();
  const pf::Id note = pf::make<pf::Data>(pf::Bytes::fromString("a managed note"));
  const bool written = lw::msg::NSData::writeToSecureFileAtomically(note, path, true);
  const pf::Id read = lw::msg::NSData::dataWithContentsOfSecureFile(pf::Data::runtimeClass(), path);
  std::printf("smallest-app: secure file written=%s, read back %zu bytes\n", written ? "yes" : "no",
              read ? pf::msg::NSData::length(read) : std::size_t{0});
  app->resignActive();
  app->enterBackground();
  pf::AppProcess::end();
  return written && read ? 0 : 1;
}
