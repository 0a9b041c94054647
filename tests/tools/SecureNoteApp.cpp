// A host app of the SDK for the tools' tests, launched with
// lanternway-device: it becomes ready (its check-in with the client app
// brings its keys), then writes a secure note or reads it back.
//
//   secure-note-app <device folder> write <text>   "secure-note: written"
//   secure-note-app <device folder> read           "secure-note: read <text>"
//
// Exit status 0 when it did so, 1 when it was not ready or the note did not
// write or read, 2 a wrong argument.

#include <cstdio>
#include <string>
#include <string_view>

#include "LanternwaySDK.h"

namespace {

namespace sdk = lw::msg::Lanternway;
constexpr const char* kBundleIdentifier = "com.example.securenote";
bool gReady = false;

pf::Class* appDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("SecureNoteAppDelegate")
          .protocol(LanternwayDelegateProtocol())
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object* self, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) {
                    sdk::initWithDelegate(Lanternway::runtimeClass(), pf::retain(self));
                    sdk::startWithLaunchOptions(sdk::sharedInstance(Lanternway::runtimeClass()), options);
                    return true;
                  })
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
  const bool write = argc == 4 && std::string_view(argv[2]) == "write";
  if (!write && !(argc == 3 && std::string_view(argv[2]) == "read")) {
    std::fprintf(stderr, "usage: %s <device folder> write <text> | read\n", argv[0]);
    return 2;
  }
  auto device = pf::Device::open(argv[1]);
  if (!device) return 1;
  pf::AppProcessConfig config;
  config.device = *device;
  config.bundleIdentifier = kBundleIdentifier;
  config.principalClassName = LWUIApplicationClassName;
  pf::AppProcess::start(config);
  auto app = pf::Application::main(pf::classCreateInstance(appDelegateClass()));
  app->finishLaunching();
  app->becomeActive();
  if (!pf::runMainLoopUntil([] { return gReady; }, 1e9, 60)) {
    std::printf("secure-note: not ready\n");
    return 1;
  }
  const std::string path = (pf::homeDirectory() / "Documents" / "note.txt").string();
  bool done = false;
  if (write) {
    const pf::Id note = pf::make<pf::Data>(pf::Bytes::fromString(argv[3]));
    done = lw::msg::NSData::writeToSecureFileAtomically(note, path, true);
    std::printf("secure-note: %s\n", done ? "written" : "not written");
  } else {
    const pf::Id read = lw::msg::NSData::dataWithContentsOfSecureFile(pf::Data::runtimeClass(), path);
    done = static_cast<bool>(read);
    if (read) {
      const pf::ByteView bytes = pf::msg::NSData::bytes(read);
      std::printf("secure-note: read %s\n", std::string(bytes.begin(), bytes.end()).c_str());
    } else {
      std::printf("secure-note: cannot read the note\n");
    }
  }
  app->resignActive();
  app->enterBackground();
  pf::AppProcess::end();
  return done ? 0 : 1;
}
