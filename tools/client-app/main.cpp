// lanternway-client-app: the reference client app, the device-management app
// that answers the check-ins of the managed apps on a device with their keys
// and the administrator's policies, as a policy file sets them
// (PolicyFile.h). Each app gets keys of its own, the same at each of its
// check-ins, also after the client app restarts: it keeps them in its
// keychain (KeptKeys.h). The apps the file's clipboard-share names may paste
// each other's copies: each is sent the whitelist naming every other app of
// the list that has been handed keys, with its secure pasteboard key,
// derived from the app key that app was given; any other app gets the
// policy file's clipboard policy (blocked unless the file allows it). Only
// one client app runs on a device (RunningMark.h). It runs until it is told
// to end (SIGTERM or SIGINT) and prints each check-in it answers with the
// values it sent, one "name=value" field each.
// `lanternway-client-app --help` prints how to run it.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ClientPolicies.h"
#include "KeptKeys.h"
#include "PolicyFile.h"
#include "RunningMark.h"
#include "TunnelPolicy.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/ReferenceClientApp.h"
#include "tools/device/DeviceApps.h"

namespace {

constexpr const char* kUsage = R"(usage: lanternway-client-app <device folder> <policy file>

Runs the reference client app on the device (install it first with
lanternway-device install-client-app) until SIGTERM or SIGINT, answering
each managed app's check-in with keys of its own (kept in its keychain on
the device, so the same after a restart) and the policies of the policy
file, and printing each answer.

The policy file: "name = value" lines; blank lines and lines starting with
"#" are skipped; lists are separated by spaces.
  auth-message = <text>            the authorization's message
  checkin-interval = <seconds>     how often the SDK checks in again (10)
  log-level = <level>              the SDK's log level for an hour from each
                                   check-in: Status, Info, Verbose or Debug
                                   (the SDK never logs below Status: Error
                                   and Warning give Status)
  app-config.<key> = <text>        one key of the app configuration
  clipboard = allowed|blocked      the clipboard of every app with nobody to
                                   share copies with (blocked)
  clipboard-share = <bundle id>... apps that paste each other's copies; the
                                   clipboard line sets every other app's
  open-in = <bundle id>...         the apps documents may be opened in;
                                   without it documents go to any app
  capture-log = <bundle id>...     wrapped apps whose standard error cloistra
                                   keeps capturing
  tunnel-gateway-file = <path>     the tunnel gateway's file (relative to the
                                   policy file): *.intranet.example goes
                                   through that gateway
Every app is authorized. Every policy goes out at each check-in, whether
its line is there or not, so a line taken out lifts what it set at the
apps' next check-in: without tunnel-gateway-file nothing is tunnelled.

Only one client app runs on a device: a second one refuses to start. At
start it warns of apps the clipboard-share and open-in lines name that are
not installed, and of a tunnel gateway file that does not exist yet.

Exit status: 0 ended by a signal, 1 the device or app process failed or
another client app runs on the device, 2 a wrong argument or policy file.
)";

volatile std::sig_atomic_t gEnd = 0;
example::PolicySettings gSettings;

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
// first check-in on, in this run and the next ones (KeptKeys.h).
class ManagedApps {
 public:
  lwtest::ReferenceClientApp& of(const std::string& bundleIdentifier) {
    auto& client = clients_[bundleIdentifier];
    if (!client) {
      lwtest::ReferenceClientOptions options;
      options.keepKeys = true;
      client = std::make_unique<lwtest::ReferenceClientApp>(options);
      std::string error;
      if (auto kept = example::readKeptKeys(bundleIdentifier, &error)) {
        client->handOverKeys(pf::Bytes(kept->appKey.view()), pf::Bytes(kept->sharedKey.view()),
                             pf::Bytes(kept->firstUnlockKey.view()));
        kept_.insert(bundleIdentifier);
      } else if (!error.empty()) {
        std::fprintf(stderr, "[client] the keys kept for %s do not read (%s): it is handed new keys\n",
                     bundleIdentifier.c_str(), error.c_str());
      }
    }
    return *client;
  }

  // Keeps the keys APP was just handed for the client app's later runs,
  // before the answer leaves; said on standard error when they cannot be.
  void keep(const std::string& app) {
    if (kept_.count(app)) return;
    const lwtest::ReferenceClientApp& client = of(app);
    std::string error;
    if (example::keepKeys(app, client.appKey(), client.sharedKey(), client.firstUnlockKey(), &error)) {
      kept_.insert(app);
    } else {
      std::fprintf(stderr,
                   "[client] the keys of %s could not be kept (%s): after a restart of the client app it is "
                   "handed new keys, and what it stored before no longer reads\n",
                   app.c_str(), error.c_str());
    }
  }

  // The whitelist sent to APP: the other apps of the list that have keys,
  // handed in this run or kept from an earlier one.
  example::ClipboardWhitelist clipboardWhitelistFor(const std::string& app) {
    example::ClipboardWhitelist whitelist;
    const std::vector<std::string>& share = gSettings.clipboardShare;
    if (std::find(share.begin(), share.end(), app) == share.end()) return whitelist;
    for (const std::string& other : share) {
      if (other == app || of(other).appKey().empty()) continue;
      whitelist[other] = example::securePasteboardKey(of(other).appKey(), other);
    }
    return whitelist;
  }

 private:
  std::map<std::string, std::unique_ptr<lwtest::ReferenceClientApp>> clients_;
  std::set<std::string> kept_;  // the apps whose keys the keychain holds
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
  const auto gateway = gSettings.tunnelGatewayFile.empty()
                           ? std::nullopt
                           : example::readGatewayFile(gSettings.tunnelGatewayFile.string());
  const std::vector<std::string>& capture = gSettings.captureLog;
  const example::ClientPolicies policies =
      example::makeClientPolicies(static_cast<std::uint64_t>(pf::Clock::now()), gSettings, whitelist,
                                  gateway ? std::optional<pf::Bytes>(example::tunnelingPolicy(*gateway)) : std::nullopt,
                                  std::find(capture.begin(), capture.end(), opened.source) != capture.end());
  client.options().configurations = policies.configurations;
  auto reply = client.answerCheckIn(opened.url, opened.source);
  if (!reply) {
    std::printf("[client] check-in %d from %s lacks its key or salt; not answered\n", number, opened.source.c_str());
    return;
  }
  apps.keep(opened.source);
  // As a client app does, it also leaves the configurations on the general
  // pasteboard, sealed under this check-in's bus key: the host app reads
  // them each time it becomes active.
  if (!client.serveConfigurations(policies.configurations, opened.source)) {
    std::printf("[client] check-in %d: the configurations could not be left on the pasteboard\n", number);
  }
  if (gateway) {
    std::printf(
        "[client] check-in %d: the tunnelling policy sends *.intranet.example through %s:%d, pinned to its "
        "certificate\n",
        number, gateway->host.c_str(), gateway->port);
  }
  if (!whitelist.empty()) {
    std::printf(
        "[client] check-in %d: the clipboard whitelist names %s, each with the key derived from the app key "
        "it was handed\n",
        number, namesOf(whitelist).c_str());
  }
  if (!gSettings.openIn.empty()) {
    std::string names;
    for (const std::string& name : gSettings.openIn) names += (names.empty() ? "" : ", ") + name;
    std::printf("[client] check-in %d: the open-in policy lets documents go only to %s\n", number, names.c_str());
  }
  std::string fields;
  for (const std::string& field : policies.fields) fields += (fields.empty() ? "" : " | ") + field;
  std::printf("[client] check-in %d from %s answered: %s\n", number, opened.source.c_str(), fields.c_str());
  app.openURL(*pf::URL::parse(*reply), {}, [number](bool opened) {
    if (!opened) std::printf("[client] check-in %d: the system did not open the answer\n", number);
  });
}

// What the policy file names that is not there is said, not refused: the
// apps may be installed and the gateway may write its file later; and so is
// a log level below the least the SDK logs at.
void warnOfWhatIsMissing(pf::Device& device) {
  for (const auto& [line, apps] :
       {std::pair<const char*, const std::vector<std::string>*>{"clipboard-share", &gSettings.clipboardShare},
        {"open-in", &gSettings.openIn}})
    for (const std::string& app : *apps) {
      const auto installed = device.app(app);
      if (!installed || !installed->present)
        std::fprintf(stderr, "lanternway-client-app: warning: %s names %s, which is not installed on the device\n",
                     line, app.c_str());
    }
  if (!gSettings.tunnelGatewayFile.empty() && !pf::unconfinedEnv().exists(gSettings.tunnelGatewayFile, true))
    std::fprintf(stderr,
                 "lanternway-client-app: warning: the tunnel gateway file %s does not exist: nothing is tunnelled "
                 "until the gateway writes it\n",
                 gSettings.tunnelGatewayFile.c_str());
  // The SDK never logs below Status.
  if (gSettings.logLevel && *example::logLevelNumber(*gSettings.logLevel) == 2 && *gSettings.logLevel != "Status")
    std::fprintf(stderr, "lanternway-client-app: warning: log-level %s gives Status: the SDK never logs below Status\n",
                 gSettings.logLevel->c_str());
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "lanternway-client-app: %s\nRun lanternway-client-app --help for the arguments.\n",
               text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) return usageError("it takes a device folder and a policy file");
  if (!lwtools::isDeviceFolder(argv[1])) return usageError(lwtools::notADevice(argv[1]));
  std::string error;
  auto settings = example::readPolicyFile(argv[2], &error);
  if (!settings) return usageError(std::string("the policy file ") + argv[2] + ": " + error);
  gSettings = std::move(*settings);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    auto device = pf::Device::open(argv[1]);
    if (!device) {
      std::fprintf(stderr, "lanternway-client-app: cannot open the device %s: %s\n", argv[1],
                   device.status().description().c_str());
      return 1;
    }
    pf::AppProcessConfig config;
    config.device = *device;
    const auto installed = config.device->app(lwtools::kClientAppBundleIdentifier);
    if (!installed || !installed->present)
      return usageError(std::string("the client app is not installed on ") + argv[1] +
                        " (lanternway-device install-client-app)");
    // Another app installed under the client app's identifier would run here
    // as the client app, while the managed apps' check-ins reach none.
    if (auto mismatch = lwtools::clientAppMismatch(*config.device)) {
      std::fprintf(stderr,
                   "lanternway-client-app: what is installed as %s is not the client app: %s\n"
                   "lanternway-client-app: install the client app again with lanternway-device install-client-app "
                   "%s\n",
                   lwtools::kClientAppBundleIdentifier, mismatch->c_str(), argv[1]);
      return 1;
    }
    config.bundleIdentifier = lwtools::kClientAppBundleIdentifier;
    warnOfWhatIsMissing(*config.device);
    // One client app answers a device's check-ins.
    std::string markError;
    const auto mark = example::RunningMark::take(*config.device, &markError);
    if (!mark) {
      std::fprintf(stderr, "lanternway-client-app: %s\n", markError.c_str());
      return 1;
    }
    // From here on a signal ends the main loop; until now (while the start
    // waits for the mark's gate, say) it ends the process as it comes.
    std::signal(SIGTERM, [](int) { gEnd = 1; });
    std::signal(SIGINT, [](int) { gEnd = 1; });
    pf::AppProcess::start(config);
    const pf::Id delegate = pf::classCreateInstance(clientAppDelegateClass());
    auto app = pf::Application::main(delegate);
    app->finishLaunching();
    app->becomeActive();

    ManagedApps apps;
    std::printf("[client] %s is running\n", lwtools::kClientAppBundleIdentifier);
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
