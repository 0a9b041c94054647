// An app that knows nothing of the SDK on the example's device ("Sketchpad"):
// the platform only. Started with cloistra preloaded, it gets the SDK
// anyway; it launches, writes a sketch into its Documents folder and prints
// the protection class the file ended up with. Given the seconds to wait, it
// then becomes active (the wrapped SDK checks in with the client app) and
// waits for its share extension to open it after a share; it prints what
// the share left in its app group: the paths the extension recorded under
// "SharedExtension" and each file of the group's container with its text.
//
//   LD_PRELOAD=<libcloistra.so> example-wrapped-app <device directory> [seconds to wait for a share]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/FileManager.h"
#include "platform/app/GroupContainers.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/host/Env.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"

namespace {

namespace fm = pf::msg::NSFileManager;

constexpr const char* kWrappedApp = "org.example.sketchpad";
// What Sketchpad and its share extension agree on.
constexpr const char* kShareGroup = "group.com.quarniset.vesk";
constexpr const char* kShareScheme = "veskmobileinhouse";
constexpr const char* kSharedPathsKey = "SharedExtension";

bool gOpenedByShare = false;

// What the last share left in the app group.
void printSharedItems() {
  auto defaults = pf::UserDefaults::suite(kShareGroup);
  std::string recorded;
  if (auto list = defaults ? pf::msg::NSUserDefaults::arrayForKey(defaults, kSharedPathsKey) : std::nullopt)
    for (const pf::Plist& entry : *list)
      recorded += (recorded.empty() ? "" : ", ") + (entry.asString() ? *entry.asString() : std::string("?"));
  std::printf("[wrapped] the share extension recorded %s=%s\n", kSharedPathsKey, recorded.c_str());
  auto group = pf::msg::NSFileManager::containerURLForSecurityApplicationGroupIdentifier(
      pf::msg::NSFileManager::defaultManager(pf::FileManager::runtimeClass()), kShareGroup);
  if (!group) {
    std::printf("[wrapped] no container of the app group %s\n", kShareGroup);
    return;
  }
  auto names = pf::Env::posix().list(group->path());
  for (const std::string& name : names ? *names : std::vector<std::string>{}) {
    const std::string path = group->path() + "/" + name;
    auto bytes = pf::Env::posix().readFile(path);
    if (name == "Library" || !bytes) continue;
    std::printf("[wrapped] app group file %s | text=%s\n", path.c_str(),
                std::string(bytes->begin(), bytes->end()).c_str());
  }
}

// The app's own delegate: it launches and answers the URL its share
// extension opens it with.
pf::Class* sketchpadDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("SketchpadAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary&) {
                    std::printf("[wrapped] application:didFinishLaunchingWithOptions:\n");
                    return true;
                  })
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) {
                    if (url.scheme() != kShareScheme) return false;
                    const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                    std::printf("[wrapped] application:openURL:options: %s | from=%s\n", url.absoluteString().c_str(),
                                source && source->asString() ? source->asString()->c_str() : "?");
                    printSharedItems();
                    gOpenedByShare = true;
                    return true;
                  })
          .build();
  return cls;
}

std::string protectionOf(const std::string& path) {
  auto attributes = fm::attributesOfItemAtPath(fm::defaultManager(pf::FileManager::runtimeClass()), path, nullptr);
  const pf::Plist* value = attributes ? attributes->find(pf::NSFileProtectionKey) : nullptr;
  return value && value->asString() ? *value->asString() : "none";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <device directory> [seconds to wait for a share]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    auto device = pf::Device::open(argv[1], pf::Device::Missing::Refuse);
    if (!device) {
      std::fprintf(stderr, "%s: cannot open the device %s: %s\n", argv[0], argv[1],
                   device.status().description().c_str());
      return 1;
    }
    pf::AppProcessConfig config;
    config.device = *device;
    config.bundleIdentifier = kWrappedApp;
    pf::AppProcess::start(config);
    // The application does not keep its delegate alive: the app does.
    const pf::Id delegate = pf::classCreateInstance(sketchpadDelegateClass());
    auto app = pf::Application::main(delegate);
    if (!app->finishLaunching()) {
      std::printf("[wrapped] failed: the launch was refused\n");
      return 1;
    }
    const std::string sketch = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents) + "/sketch.bin";
    auto data = pf::make<pf::Data>(pf::Bytes::fromString("a sketch"));
    const bool written = data->writeToFile(sketch, std::uint64_t{0});
    std::printf("[wrapped] wrote Documents/sketch.bin written=%s | protection=%s\n", written ? "yes" : "no",
                protectionOf(sketch).c_str());
    if (argc == 2) return 0;
    const double patience = std::atof(argv[2]);
    app->becomeActive();
    std::printf("[wrapped] applicationDidBecomeActive: (waits for a share)\n");
    if (!pf::runMainLoopUntil([] { return gOpenedByShare; }, patience, patience)) {
      std::printf("[wrapped] failed: no share opened the app within %g s\n", patience);
      return 1;
    }
    pf::drainMainQueue();
    return 0;
  } catch (const std::exception& e) {
    std::printf("[wrapped] failed: %s\n", e.what());
    return 1;
  }
}
