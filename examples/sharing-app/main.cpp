// A host app with a share extension: its files shared from a share sheet
// land in the app group it shares with handvelle, which opens the app. Once
// the SDK is ready it writes a report into its Documents folder and shares
// it through the share sheet with its share extension, as a user picking
// it would; handvelle, running on the device, saves the file into the app
// group, records its path under "SharedExtension" in the group's defaults
// and opens the app with "veskmobileinhouse://"; the app then prints each
// path recorded and the text of that file. docs/INTEGRATING.md runs it:
//   lanternway-device launch <device folder> com.example.sharing ./sharing-app

#include <cstdio>
#include <string>

#include "LanternwaySDK.h"

namespace {

namespace sdk = lw::msg::Lanternway;
constexpr const char* kBundleIdentifier = "com.example.sharing";
// What the share extension and its host app agree on.
constexpr const char* kShareExtension = "com.quarniset.vesk.Handvelle";
constexpr const char* kAppGroup = "group.com.quarniset.vesk";
constexpr const char* kShareScheme = "veskmobileinhouse";
constexpr const char* kSharedPathsKey = "SharedExtension";
constexpr const char* kReportText = "Site visit: two doors to repaint";
constexpr double kPatience = 30;

bool gReady = false;
bool gOpenedByShare = false;
bool gShareAnswered = false;  // the extension answered the request: it saved nothing
int gArrived = 0;

pf::Id lanternway() { return sdk::sharedInstance(Lanternway::runtimeClass()); }

// What the last share left in the app group: the recorded paths, each
// with its file's text.
void printWhatArrived() {
  auto defaults = pf::UserDefaults::suite(kAppGroup);
  auto paths = defaults ? pf::msg::NSUserDefaults::arrayForKey(defaults, kSharedPathsKey) : std::nullopt;
  for (const pf::Plist& entry : paths ? *paths : pf::Plist::Array{}) {
    if (!entry.asString()) continue;
    const pf::Id data = pf::msg::NSData::dataWithContentsOfFile(pf::Data::runtimeClass(), *entry.asString());
    const auto* file = pf::objectAs<pf::Data>(data.get());
    std::printf("sharing-app: arrived %s | text=%s\n", entry.asString()->c_str(),
                file ? std::string(file->bytes().begin(), file->bytes().end()).c_str() : "(unreadable)");
    ++gArrived;
  }
}

// The app delegate, which is also the SDK's delegate, and answers the URL
// its share extension opens it with.
pf::Class* appDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("SharingAppDelegate")
          .protocol(LanternwayDelegateProtocol())
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object* self, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) {
                    sdk::initWithDelegate(Lanternway::runtimeClass(), pf::retain(self));
                    sdk::startWithLaunchOptions(lanternway(), options);
                    return true;
                  })
          .method(lw::msg::LanternwayDelegate::lanternwayIsReady,
                  [](pf::Object*, pf::Sel, const pf::Id&) { gReady = true; })
          .method(lw::msg::LanternwayDelegate::authStateChanged,
                  [](pf::Object*, pf::Sel, const pf::Id& sdkObject, std::int64_t, const std::optional<std::string>&) {
                    sdk::authStateApplied(sdkObject, LWPOLICY_APPLIED, "the app follows the authorization");
                  })
          // The SDK handles its own scheme; every other URL comes here.
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) {
                    if (url.scheme() != kShareScheme) return false;
                    const pf::Plist* from = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                    std::printf("sharing-app: opened by %s from %s\n", url.absoluteString().c_str(),
                                from && from->asString() ? from->asString()->c_str() : "?");
                    printWhatArrived();
                    gOpenedByShare = true;
                    return true;
                  })
          .build();
  return cls;
}

// Shares the file at PATH through the share sheet with the share
// extension; false when the sheet does not offer it. The file goes as an
// item provider of its file URL, the kind of item the extension takes.
bool shareWithExtension(const std::string& path) {
  const std::shared_ptr<pf::Window> window = pf::Window::make();
  const pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  const pf::Id file = pf::ItemProvider::make();
  const pf::URL url = pf::URL::fileURL(path, false);
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      file, kUTTypeFileURL,
      [url](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) { done(pf::makeURL(url), {}); });
  const pf::Id sheet = pf::ActivityViewController::make({file});
  // After a save the extension opens the app and ends without answering.
  pf::msg::UIActivityViewController::setCompletionWithItemsHandler(
      sheet, [](const std::optional<std::string>&, bool completed, const std::vector<pf::Id>&,
                const std::optional<pf::Error>&) { gShareAnswered = gShareAnswered || completed; });
  pf::msg::UIViewController::presentViewController(root, sheet, false, nullptr);
  pf::drainMainQueue();
  // What the user does: picks the extension among the sheet's targets.
  return pf::ActivityViewController::userPicksActivity(sheet, kShareExtension);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device folder>\n", argv[0]);
    return 2;
  }
  auto device = pf::Device::open(argv[1], pf::Device::Missing::Refuse);
  if (!device) {
    std::fprintf(stderr,
                 "sharing-app: cannot open the device %s: %s\n"
                 "sharing-app: make one with lanternway-device create %s, or give the folder of a device\n",
                 argv[1], device.status().description().c_str(), argv[1]);
    return 1;
  }
  pf::AppProcessConfig config;
  config.device = *device;
  config.bundleIdentifier = kBundleIdentifier;
  config.principalClassName = LWUIApplicationClassName;
  try {
    pf::AppProcess::start(config);
  } catch (const pf::AppProcessError& e) {
    std::fprintf(stderr,
                 "sharing-app: cannot start as %s: %s\n"
                 "sharing-app: install it with lanternway-device install-app %s %s --scheme %s --app-group %s\n",
                 kBundleIdentifier, e.what(), argv[1], kBundleIdentifier, kShareScheme, kAppGroup);
    return 1;
  }
  const pf::Id delegate = pf::classCreateInstance(appDelegateClass());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  if (!pf::runMainLoopUntil([] { return gReady; }, 1e9, kPatience)) {
    std::printf("sharing-app: not ready within %g s\n", kPatience);
    return 1;
  }
  std::printf("sharing-app: ready; authState=%lld\n", static_cast<long long>(sdk::authState(lanternway())));
  const std::string report = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents) + "/report.txt";
  if (!pf::make<pf::Data>(pf::Bytes::fromString(kReportText))->writeToFile(report, true)) {
    std::printf("sharing-app: cannot write %s\n", report.c_str());
    return 1;
  }
  std::printf("sharing-app: shares %s with %s\n", report.c_str(), kShareExtension);
  if (!shareWithExtension(report)) {
    std::printf(
        "sharing-app: the share sheet does not offer %s: install it with lanternway-device "
        "install-share-extension %s %s\n",
        kShareExtension, argv[1], kBundleIdentifier);
    return 1;
  }
  // handvelle serves the share and opens the app with its URL.
  pf::runMainLoopUntil([] { return gOpenedByShare || gShareAnswered; }, 1e9, kPatience);
  if (!gOpenedByShare && gShareAnswered) {
    std::printf(
        "sharing-app: the share extension saved nothing: it takes images, movies, audio and file URLs, and under an "
        "open-in policy the SDK gives a share sheet made outside a document's open-in menu no items\n");
    return 1;
  }
  if (!gOpenedByShare) {
    std::printf("sharing-app: the share extension did not open the app within %g s: run handvelle %s on the device\n",
                kPatience, argv[1]);
    return 1;
  }
  app->resignActive();
  app->enterBackground();
  pf::AppProcess::end();
  return gArrived > 0 ? 0 : 1;
}
