// The example's client app: the device-management app that answers the
// check-ins of the managed apps with their keys and the administrator's
// policies. Each app gets keys of its own, the same at each of its check-ins.
// The administrator lets the managed apps of one list share the clipboard in
// the whitelist form: an app of the list is sent the whitelist naming every
// other app of the list that the client app has handed keys to, each with
// its secure pasteboard key, derived from the app key that app was given;
// an app with nobody to share with has its clipboard blocked. It runs until
// it is told to end (SIGTERM or SIGINT) and prints each check-in it answers
// with the values it sent, one "name=value" field each. Given the file in
// which the example's gateway tells where it listens, every app is also
// sent the tunnelling policy through that gateway (TunnelPolicy.h).
//
//   example-client-app <device directory> [gateway file]

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientPolicies.h"
#include "TunnelPolicy.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

constexpr const char* kClientApp = "com.quorvane.fieldhand";
// The managed apps that may paste each other's copies.
const std::vector<std::string> kClipboardWhitelist{"com.example.notes", "com.example.tasks"};
// The managed apps wrapped with cloistra: the wrapper keeps their standard
// error in its capture file for the whole run.
const std::vector<std::string> kWrappedApps{"org.example.sketchpad"};

volatile std::sig_atomic_t gEnd = 0;
std::string gGatewayFile;

struct Opened {
  std::string url, source;
};
std::deque<Opened> gOpened;

// The app delegate: keeps every URL opened in the app for the main loop.
pf::Class* clientAppDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("ExampleClientAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) {
                    const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                    const std::string* text = source ? source->asString() : nullptr;
                    gOpened.push_back({url.absoluteString(), text ? *text : ""});
                    return true;
                  })
          .build();
  return cls;
}

// The client app's side of each managed app: its own keys, kept from its
// first check-in on.
class ManagedApps {
 public:
  lwtest::ReferenceClientApp& of(const std::string& bundleIdentifier) {
    auto& client = clients_[bundleIdentifier];
    if (!client) {
      lwtest::ReferenceClientOptions options;
      options.keepKeys = true;
      client = std::make_unique<lwtest::ReferenceClientApp>(options);
    }
    return *client;
  }

  // The whitelist sent to APP: the other apps of the list that have keys.
  example::ClipboardWhitelist clipboardWhitelistFor(const std::string& app) const {
    example::ClipboardWhitelist whitelist;
    if (std::find(kClipboardWhitelist.begin(), kClipboardWhitelist.end(), app) == kClipboardWhitelist.end())
      return whitelist;
    for (const std::string& other : kClipboardWhitelist) {
      auto it = clients_.find(other);
      if (other == app || it == clients_.end() || it->second->appKey().empty()) continue;
      whitelist[other] = example::securePasteboardKey(it->second->appKey(), other);
    }
    return whitelist;
  }

 private:
  std::map<std::string, std::unique_ptr<lwtest::ReferenceClientApp>> clients_;
};

std::string namesOf(const example::ClipboardWhitelist& whitelist) {
  std::string names;
  for (const auto& [app, key] : whitelist) names += (names.empty() ? "" : ", ") + app;
  return names;
}

void answer(pf::Application& app, ManagedApps& apps, const Opened& opened, int number) {
  auto url = pf::URL::parse(opened.url);
  if (!url || url->path() != "/checkIn") {
    std::printf("[client] ignored a URL from %s\n", opened.source.c_str());
    return;
  }
  lwtest::ReferenceClientApp& client = apps.of(opened.source);
  const example::ClipboardWhitelist whitelist = apps.clipboardWhitelistFor(opened.source);
  const auto gateway = gGatewayFile.empty() ? std::nullopt : example::readGatewayFile(gGatewayFile);
  const example::ClientPolicies policies = example::makeClientPolicies(
      static_cast<std::uint64_t>(pf::Clock::now()), whitelist,
      gateway ? std::optional<pf::Bytes>(example::tunnelingPolicy(*gateway)) : std::nullopt,
      std::find(kWrappedApps.begin(), kWrappedApps.end(), opened.source) != kWrappedApps.end());
  client.options().configurations = policies.configurations;
  auto reply = client.answerCheckIn(opened.url, opened.source);
  if (!reply) {
    std::printf("[client] check-in %d from %s lacks its key or salt; not answered\n", number, opened.source.c_str());
    return;
  }
  // As a client app does, it also leaves the configurations on the general
  // pasteboard, sealed under this check-in's bus key: the host app reads
  // them each time it becomes active.
  if (!client.serveConfigurations(policies.configurations, opened.source)) {
    std::printf("[client] check-in %d: the configurations could not be left on the pasteboard\n", number);
  }
  if (gateway) {
    std::printf("[client] check-in %d: the tunnelling policy sends *.intranet.example through %s:%d, pinned to its "
                "certificate\n",
                number, gateway->host.c_str(), gateway->port);
  }
  if (!whitelist.empty()) {
    std::printf("[client] check-in %d: the clipboard whitelist names %s, each with the key derived from the app key "
                "it was handed\n",
                number, namesOf(whitelist).c_str());
  }
  std::printf("[client] check-in %d: the open-in policy lets documents go only to %s\n", number,
              example::kOpenInWhitelistApps.front().c_str());
  std::string fields;
  for (const std::string& field : policies.fields) fields += (fields.empty() ? "" : " | ") + field;
  std::printf("[client] check-in %d from %s answered: %s\n", number, opened.source.c_str(), fields.c_str());
  app.openURL(*pf::URL::parse(*reply), {}, [number](bool opened) {
    if (!opened) std::printf("[client] check-in %d: the system did not open the answer\n", number);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <device directory> [gateway file]\n", argv[0]);
    return 2;
  }
  if (argc == 3) gGatewayFile = argv[2];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGTERM, [](int) { gEnd = 1; });
  std::signal(SIGINT, [](int) { gEnd = 1; });
  try {
    pf::AppProcessConfig config;
    config.device = pf::Device::open(argv[1]);
    config.bundleIdentifier = kClientApp;
    pf::AppProcess::start(config);
    const pf::Id delegate = pf::classCreateInstance(clientAppDelegateClass());
    auto app = pf::Application::main(delegate);
    app->finishLaunching();
    app->becomeActive();

    ManagedApps apps;
    std::printf("[client] %s is running\n", kClientApp);
    int answered = 0;
    while (!gEnd) {
      pf::runMainLoopUntil([] { return gEnd || !gOpened.empty(); }, 1e9, 0.5);
      while (!gOpened.empty()) {
        const Opened opened = gOpened.front();
        gOpened.pop_front();
        answer(*app, apps, opened, ++answered);
      }
    }
    pf::drainMainQueue();
    pf::AppProcess::end();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[client] ended by an error: %s\n", e.what());
    return 1;
  }
}
