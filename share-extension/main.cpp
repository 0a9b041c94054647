// The share extension's program, as the system starts it when the user picks
// the extension in a share sheet: its app process on the device named by the
// first argument, then the system's extension entry point, which serves the
// request waiting for this extension with the principal view controller.
// The process ends when the extension ends it (after opening the host app),
// when the request is answered, or when no request comes.
//
//   handvelle <device directory> [seconds to wait]

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/host/Env.h"
#include "platform/runtime/RootMessages.h"
#include "share-extension/Classes/HostApp.h"
#include "share-extension/Classes/ShareRun.h"
#include "share-extension/Classes/ShareState.h"
#include "share-extension/Classes/ShareValues.h"
#include "share-extension/Classes/ShareViewController.h"

namespace {

constexpr const char* kUsage =
    "usage: handvelle <device directory> [seconds to wait]\n"
    "The share extension of a host app, installed for it with lanternway-device\n"
    "install-share-extension <device directory> <host app bundle id>.\n"
    "Serves the share request waiting for the extension on the device (a folder\n"
    "made with lanternway-device create); gives up after the seconds to wait\n"
    "(60 when not given, at most 1e9) when no request comes or it is not answered;\n"
    "saves begun by then are finished, and attachments not saved are named (exit 1).\n";

int usageError(const std::string& text) {
  std::fprintf(stderr, "handvelle: %s\nRun handvelle --help for the arguments.\n", text.c_str());
  return 2;
}

bool isDirectory(const std::filesystem::path& path) {
  auto info = pf::Env::posix().stat(path);
  return info.ok() && info->kind == pf::FileKind::Directory;
}

// A folder that a device was made in; any other path is refused rather
// than made into one.
bool isDeviceFolder(const std::filesystem::path& root) {
  return isDirectory(root / "Containers" / "Bundle") && isDirectory(root / "run");
}

// The longest wait taken: 10^9 seconds (about 31 years), well within what
// the clocks can count from now.
constexpr double kLongestWait = 1e9;

// A wait is a finite, non-negative number of seconds, written whole.
std::optional<double> secondsToWait(const char* text) {
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kLongestWait)
    return std::nullopt;
  return seconds;
}

// NAMES one a line, indented.
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += "\n  " + name;
  return text;
}

// Why a share served on DEVICE (in FOLDER) would not reach the host app the
// extension is installed for, with the cure; none when it would, and when
// the extension's app is not installed (its start says so).
std::optional<std::string> installationRefusal(pf::Device& device, const std::string& folder) {
  const auto app = device.app(handvelle::appID);
  if (!app || !app->present) return std::nullopt;
  const auto extension = pf::ExtensionStore::find(device, handvelle::appID);
  const std::string host = extension ? extension->containingApp : "<host app bundle id>";
  const std::string reinstall =
      "handvelle: install it again with lanternway-device install-share-extension " + folder + " " + host + "\n";
  if (!extension || extension->containingApp.empty())
    return "handvelle: " + std::string(handvelle::appID) +
           " is installed without the extension the share sheets "
           "offer\n" +
           reinstall;
  if (std::find(app->appGroups.begin(), app->appGroups.end(), handvelle::groupID) == app->appGroups.end())
    return "handvelle: " + std::string(handvelle::appID) + " does not belong to the app group " + handvelle::groupID +
           ", where it leaves what it saves\n" + reinstall;
  if (auto refusal = handvelle::hostAppRefusal(device, host))
    return "handvelle: cannot serve a share for " + host + ": " + refusal->why +
           "\nhandvelle: " + handvelle::hostAppCure(*refusal, folder, host) + "\n";
  return std::nullopt;
}

// SIGTERM or SIGINT: the run ends before its share is handed over.
volatile std::sig_atomic_t gEndedBy = 0;

// The paths the last hand-over listed in the group's defaults.
std::vector<std::string> recordedPaths() {
  std::vector<std::string> paths;
  auto defaults = pf::UserDefaults::suite(handvelle::groupID);
  if (auto list = pf::msg::NSUserDefaults::arrayForKey(defaults, handvelle::kSharedPathsKey))
    for (const auto& entry : *list)
      if (entry.asString()) paths.push_back(*entry.asString());
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3) return usageError("it takes a device folder and, optionally, the seconds to wait");
  if (!isDeviceFolder(argv[1]))
    return usageError(std::string(argv[1]) + " is not a device (make one with lanternway-device create)");
  double patience = 60.0;
  if (argc == 3) {
    auto seconds = secondsToWait(argv[2]);
    if (!seconds) return usageError(std::string("the wait ") + argv[2] + " is not a finite number of seconds");
    patience = *seconds;
  }
  try {
    auto device = pf::Device::open(argv[1]);
    if (!device) {
      std::fprintf(stderr, "handvelle: cannot open the device %s: %s\n", argv[1],
                   device.status().description().c_str());
      return 1;
    }
    const std::optional<std::string> refusal = installationRefusal(**device, argv[1]);
    pf::AppProcessConfig config;
    config.device = *device;
    config.bundleIdentifier = handvelle::appID;
    pf::AppProcess* started = nullptr;
    try {
      started = &pf::AppProcess::start(config);
    } catch (const pf::AppProcessError& e) {
      std::fprintf(stderr, "handvelle: cannot start as %s: %s\n", handvelle::appID, e.what());
      const auto installed = (*device)->app(handvelle::appID);
      if (!installed || !installed->present)
        std::fprintf(stderr,
                     "handvelle: install it for its host app with lanternway-device install-share-extension %s "
                     "<host app bundle id>\n",
                     argv[1]);
      return 1;
    }
    pf::AppProcess& process = *started;
    if (refusal) {
      // The share waiting for the extension would be lost: it fails now, and
      // the sharing app hears so, instead of waiting for an answer.
      std::string reason = refusal->substr(0, refusal->find('\n'));
      if (reason.rfind("handvelle: ", 0) == 0) reason.erase(0, std::string("handvelle: ").size());
      (void)pf::declineExtensionRequest(pf::Error::withDescription(handvelle::appID, 1, reason));
      pf::AppProcess::end();
      std::fputs(refusal->c_str(), stderr);
      return 1;
    }
    std::optional<int> exitStatus;
    process.setExitHook([&exitStatus](int status) { exitStatus = status; });
    // Copies of shared files a killed run left go before this run takes its
    // own, and so do the names it reserved in the group and the temporary
    // files of its writes there.
    std::optional<pf::FileLock> run =
        handvelle::beginRun(process.container().tmp, process.groupContainer(handvelle::groupID), recordedPaths());
    // Told to end, the run does not leave half a share in the group.
    std::signal(SIGTERM, [](int signal) { gEndedBy = signal; });
    std::signal(SIGINT, [](int signal) { gEndedBy = signal; });
    pf::Application::main(nullptr);
    handvelle::ShareViewController::runtimeClass();

    pf::Id controller;
    bool served = pf::runMainLoopUntil(
        [&] { return gEndedBy || (controller = pf::serveExtensionRequest(handvelle::kPrincipalClassName)) != nullptr; },
        patience, patience);
    if (gEndedBy && !controller) {
      handvelle::endRun();
      run.reset();
      pf::AppProcess::end();
      std::fprintf(stderr, "handvelle: ended by signal %d before a share request came\n", int(gEndedBy));
      return 128 + gEndedBy;
    }
    if (!served) {
      std::fprintf(stderr,
                   "handvelle: no share request came within %g s\n"
                   "handvelle: share a file with %s from a share sheet on the device (the request waits there), "
                   "then run handvelle again; or start handvelle first with more seconds to wait\n",
                   patience, handvelle::appID);
      handvelle::endRun();
      run.reset();
      pf::AppProcess::end();
      return 1;
    }
    pf::Id context = pf::msg::UIViewController::extensionContext(controller);
    auto answered = [&] {
      auto* c = pf::objectAs<pf::ExtensionContext>(context.get());
      return c && (c->outcome().completed || c->outcome().cancelled);
    };
    // The request may be answered (a failed load) while other loads are
    // still saving their files: they finish first, in the app process.
    pf::runMainLoopUntil(
        [&] { return gEndedBy || ((exitStatus.has_value() || answered()) && handvelle::loadsInFlight() == 0); },
        patience, patience);
    if (gEndedBy) {
      // The loads that delivered nothing never save; the share fails unless
      // its hand-over has begun: what it saved goes, and so does each file
      // whose save is still running once it is written.
      (void)handvelle::giveUpWaiting();
      for (const std::string& path : handvelle::shareFailed(std::nullopt).value_or(std::vector<std::string>{}))
        (void)pf::Env::current().remove(path);
    }
    // Once the wait is over, a save that has begun still ends, and so does
    // the hand-over that the last one begins; loads that delivered nothing
    // yet are given up and count as not saved, so the files saved are
    // handed over.
    const std::vector<std::string> givenUp = handvelle::stopWaitingForLoads(controller);
    pf::runMainLoopUntil(
        [&] { return handvelle::loadsInFlight() == 0 && (exitStatus.has_value() || !handvelle::handOverBegun()); },
        kLongestWait, kLongestWait);
    const std::vector<std::string> failed = handvelle::attachmentsNotSaved();
    handvelle::endRun();
    run.reset();
    pf::AppProcess::end();  // a request left unanswered is interrupted
    if (gEndedBy && handvelle::shareHasFailed()) {
      std::fprintf(stderr,
                   "handvelle: ended by signal %d before the share was handed over; the files saved for it were "
                   "removed\n",
                   int(gEndedBy));
      return 128 + gEndedBy;
    }
    if (!failed.empty() || !givenUp.empty()) {
      if (!failed.empty()) std::fprintf(stderr, "handvelle: these could not be saved:%s\n", listed(failed).c_str());
      if (!givenUp.empty())
        std::fprintf(stderr, "handvelle: the wait of %g s ended before these were saved:%s\n", patience,
                     listed(givenUp).c_str());
      if (handvelle::shareHasFailed())
        std::fputs("handvelle: nothing was handed over to the host app; the files saved for this share were removed\n",
                   stderr);
      return 1;
    }
    return exitStatus.value_or(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handvelle: %s\n", e.what());
    return 1;
  }
}
