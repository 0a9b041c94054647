// A host app of the SDK for the tools' tests, launched with
// lanternway-device: it becomes ready (its check-in with the client app
// brings its keys), then writes a secure note or reads it back, or tells the
// policies it holds.
//
//   secure-note-app <device folder> write <text>   "secure-note: written"
//   secure-note-app <device folder> read           "secure-note: read <text>"
//   secure-note-app <device folder> policies       "secure-note: authMessage=<text> |
//       config={<key>=<text>; ...} | openInPolicy=<n> | openInWhitelist=<bundle id>, ... |
//       pasteboardPolicy=<n> | logLevel=<n>" as the getters answer ("none" for no apps)
//
// In every mode it says each policy change its delegate hears, as
// "secure-note: heard <delegate method> <values>".
//
// Exit status 0 when it did so, 1 when it was not ready or the note did not
// write or read, 2 a wrong argument.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "LanternwaySDK.h"

namespace {

namespace sdk = lw::msg::Lanternway;
constexpr const char* kBundleIdentifier = "com.example.securenote";
bool gReady = false;

// "{key=value; ...}" in key order, for an app configuration of texts.
std::string render(const pf::Plist& config) {
  const pf::PlistDictionary* dictionary = config.asDictionary();
  if (!dictionary) return "?";
  std::vector<std::string> keys = dictionary->keys();
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const std::string& key : keys) {
    const std::string* text = dictionary->find(key)->asString();
    out += (out.empty() ? "" : "; ") + key + "=" + (text ? *text : "?");
  }
  return "{" + out + "}";
}

std::string names(const std::set<std::string>& apps) {
  std::string out;
  for (const std::string& app : apps) out += (out.empty() ? "" : ", ") + app;
  return out.empty() ? "none" : out;
}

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
                  [](pf::Object*, pf::Sel, const pf::Id& sdkObject, std::int64_t state,
                     const std::optional<std::string>& message) {
                    std::printf("secure-note: heard lanternway:authStateChangedTo:withMessage: %lld %s\n",
                                static_cast<long long>(state), message.value_or("nil").c_str());
                    sdk::authStateApplied(sdkObject, LWPOLICY_APPLIED, "the app follows the authorization");
                  })
          .method(lw::msg::LanternwayDelegate::configChanged,
                  [](pf::Object*, pf::Sel, const pf::Id& sdkObject, const pf::Plist& config) {
                    std::printf("secure-note: heard lanternway:configChangedTo: %s\n", render(config).c_str());
                    sdk::configApplied(sdkObject, LWPOLICY_APPLIED, "the app reads its configuration");
                  })
          .method(lw::msg::LanternwayDelegate::openInPolicyChanged,
                  [](pf::Object*, pf::Sel, const pf::Id&, std::int64_t policy, const std::set<std::string>& whitelist) {
                    std::printf("secure-note: heard lanternway:openInPolicyChangedTo:whitelist: %lld %s\n",
                                static_cast<long long>(policy), names(whitelist).c_str());
                  })
          .method(lw::msg::LanternwayDelegate::pasteboardPolicyChanged,
                  [](pf::Object*, pf::Sel, const pf::Id&, std::int64_t policy) {
                    std::printf("secure-note: heard lanternway:pasteboardPolicyChangedTo: %lld\n",
                                static_cast<long long>(policy));
                  })
          .method(lw::msg::LanternwayDelegate::logLevelChanged,
                  [](pf::Object*, pf::Sel, const pf::Id&, std::int64_t level) {
                    std::printf("secure-note: heard lanternway:logLevelChangedTo: %lld\n",
                                static_cast<long long>(level));
                  })
          .build();
  return cls;
}

}  // namespace

int main(int argc, char** argv) {
  const bool write = argc == 4 && std::string_view(argv[2]) == "write";
  const bool policies = argc == 3 && std::string_view(argv[2]) == "policies";
  if (!write && !policies && !(argc == 3 && std::string_view(argv[2]) == "read")) {
    std::fprintf(stderr, "usage: %s <device folder> write <text> | read | policies\n", argv[0]);
    return 2;
  }
  auto device = pf::Device::open(argv[1]);
  if (!device) return 1;
  pf::AppProcessConfig config;
  config.device = *device;
  config.bundleIdentifier = kBundleIdentifier;
  config.principalClassName = LWUIApplicationClassName;
  try {
    pf::AppProcess::start(config);
  } catch (const pf::AppProcessError& e) {
    std::fprintf(stderr, "secure-note: cannot start as %s: %s\n", kBundleIdentifier, e.what());
    return 1;
  }
  auto app = pf::Application::main(pf::classCreateInstance(appDelegateClass()));
  app->finishLaunching();
  app->becomeActive();
  if (!pf::runMainLoopUntil([] { return gReady; }, 1e9, 60)) {
    std::printf("secure-note: not ready\n");
    return 1;
  }
  const std::string path = (pf::homeDirectory() / "Documents" / "note.txt").string();
  bool done = false;
  if (policies) {
    // What the check-in brought reaches the delegate on the main queue.
    while (pf::drainMainQueue() > 0) {
    }
    const pf::Id lanternway = sdk::sharedInstance(Lanternway::runtimeClass());
    std::printf(
        "secure-note: authMessage=%s | config=%s | openInPolicy=%lld | openInWhitelist=%s | pasteboardPolicy=%lld | "
        "logLevel=%lld\n",
        sdk::authMessage(lanternway).value_or("nil").c_str(), render(sdk::config(lanternway)).c_str(),
        static_cast<long long>(sdk::openInPolicy(lanternway)), names(sdk::openInWhitelist(lanternway)).c_str(),
        static_cast<long long>(sdk::pasteboardPolicy(lanternway)),
        static_cast<long long>(sdk::logLevel(Lanternway::runtimeClass())));
    done = true;
  } else if (write) {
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
