/*
 * Takes one app launch from the command line to the exit code. runAppLaunch checks the arguments,
 * opens the device, starts the app process and creates the application with its delegate, then
 * hands both to live. There the app becomes active and the main loop runs until the delegate has
 * counted a ready callback or the patience runs out; the script's whileReady runs only in the
 * first case. A wrong argument count gives 2, a failed open, set-up or wait gives 1.
 */
#include "AppLaunch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/app/AppProcess.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace example {
namespace {

// The SDK's application class, the app's principal class (its Info.plist's
// NSPrincipalClass on the OS).
constexpr const char* kPrincipalClass = "LanternwayUIApplication";

// The launch this one is, from the count the app keeps in its user defaults
// (its delegate counts the launch when it has finished launching).
std::int64_t thisLaunch() {
  const pf::Id defaults = pf::msg::NSUserDefaults::standardUserDefaults(pf::UserDefaults::runtimeClass());
  // A count that was never stored reads as 0, so the first launch gives 1; with 3 launches counted
  // this gives 4.
  return pf::msg::NSUserDefaults::integerForKey(defaults, HostAppDelegate::kLaunchCountKey) + 1;
}

int live(const AppLaunchScript& script, const std::shared_ptr<HostAppDelegate>& delegate,
         const std::shared_ptr<pf::Application>& app, double patience, const std::optional<std::string>& input) {
  // Read before finishLaunching, where the delegate raises the count: read afterwards, a first
  // launch would look like the second.
  step(thisLaunch() == 1 ? script.firstLaunch : script.laterLaunch);
  app->finishLaunching();
  if (delegate->setUpFailed) return 1;
  int result = 0;
  step("The app becomes active: the SDK checks in with the client app and waits for lanternwayIsReady:.");
  app->becomeActive();
  if (pf::runMainLoopUntil([&] { return delegate->readyCallbacks > 0; }, 1e9, patience)) {
    settle();
    script.whileReady(*delegate, *app, input);
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", patience);
    delegate->say("failed:", std::string("no lanternwayIsReady: within ") + seconds + " s (no check-in was completed)");
    result = 1;
  }
  step("The user leaves the app: it resigns active and goes to the background; the process ends.");
  // A timed-out wait gets here too, with the result already 1; a failed set-up has returned
  // before.
  app->resignActive();
  app->enterBackground();
  settle();
  return result;
}

}  // namespace

void settle() {
  // The condition never holds, so this runs the loop for the full 0.3 seconds.
  pf::runMainLoopUntil([] { return false; }, 1e9, 0.3);
}

void step(const std::string& text) {
  // One counter for the whole process, so the steps printed by live and by browse share one
  // numbering.
  static int number = 0;
  std::printf("[step] %d. %s\n", ++number, text.c_str());
}

int runAppLaunch(int argc, char** argv, const AppLaunchScript& script) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <device directory> [seconds to wait for the SDK] [the user's input]\n", argv[0]);
    return 2;
  }
  const double patience = argc >= 3 ? std::atof(argv[2]) : 60.0;
  // The input is the third argument, so it can be given only together with a wait time.
  const std::optional<std::string> input = argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt;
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
    config.bundleIdentifier = script.identity.bundleIdentifier;
    config.principalClassName = kPrincipalClass;
    pf::AppProcess::start(config);
    // The app delegate lives as long as the app: the SDK holds it weakly.
    auto delegate = HostAppDelegate::make(script.identity);
    auto app = pf::Application::main(delegate);
    const int result = live(script, delegate, app, patience, input);
    pf::AppProcess::end();
    return result;
  } catch (const std::exception& e) {
    std::printf("[%s] failed: %s\n", script.identity.tag.c_str(), e.what());
    return 1;
  }
}

}  // namespace example
