// An app that knows nothing of the SDK on the example's device ("Sketchpad"):
// the platform only. Started with cloistra preloaded, it gets the SDK
// anyway; it launches, writes a sketch into its Documents folder and prints
// the protection class the file ended up with, then ends without becoming
// active (so it does not check in).
//
//   LD_PRELOAD=<libcloistra.so> example-wrapped-app <device directory>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/FileManager.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"

namespace {

namespace fm = pf::msg::NSFileManager;

constexpr const char* kWrappedApp = "org.example.sketchpad";

// The app's own delegate: it launches and nothing else.
pf::Class* sketchpadDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("SketchpadAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary&) {
                    std::printf("[wrapped] application:didFinishLaunchingWithOptions:\n");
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device directory>\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    pf::AppProcessConfig config;
    config.device = pf::Device::open(argv[1]);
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
    return 0;
  } catch (const std::exception& e) {
    std::printf("[wrapped] failed: %s\n", e.what());
    return 1;
  }
}
