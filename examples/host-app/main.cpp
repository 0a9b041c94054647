// The example host app's process, as the OS runs it: launched on the
// device with the SDK's application class, active, and then used for a
// moment by the user (a glance at the notification centre: resign and
// become active again) before going to the background and ending. It ends
// with 1 when the SDK could not be set up or never became ready.
//
//   example-host-app <device directory> [seconds to wait for the SDK]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "HostAppDelegate.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"

namespace {

constexpr const char* kHostApp = "com.example.notes";
// The SDK's application class, the app's principal class (its Info.plist's
// NSPrincipalClass on the OS).
constexpr const char* kPrincipalClass = "LanternwayUIApplication";

// Runs the main loop for a moment of real time, so that what the SDK
// queued reaches the delegate.
void settle() {
  pf::runMainLoopUntil([] { return false; }, 1e9, 0.3);
}

// One step of the app's life as the OS drives it; what the SDK and the
// app's delegate do in the step follows its line.
void step(const char* text) {
  static int number = 0;
  std::printf("[step] %d. %s\n", ++number, text);
}

// The launch this one is, from the count the app keeps in its user defaults
// (its delegate counts the launch when it has finished launching).
std::int64_t thisLaunch() {
  const pf::Id defaults = pf::msg::NSUserDefaults::standardUserDefaults(pf::UserDefaults::runtimeClass());
  return pf::msg::NSUserDefaults::integerForKey(defaults, example::HostAppDelegate::kLaunchCountKey) + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <device directory> [seconds to wait for the SDK]\n", argv[0]);
    return 2;
  }
  const double patience = argc == 3 ? std::atof(argv[2]) : 60.0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    pf::AppProcessConfig config;
    config.device = pf::Device::open(argv[1]);
    config.bundleIdentifier = kHostApp;
    config.principalClassName = kPrincipalClass;
    pf::AppProcess::start(config);

    // The app delegate lives as long as the app: the SDK holds it weakly.
    auto delegate = example::HostAppDelegate::make();
    auto app = pf::Application::main(delegate);
    step(thisLaunch() == 1
             ? "Example Notes launches for the first time and sets the SDK up (+initWithDelegate:, then "
               "startWithLaunchOptions:). Not ready yet, its policy getters refuse."
             : "Example Notes launches again. The policies stored last time are sealed under keys that live "
               "only in memory, so it is not ready until its new check-in, and its getters refuse.");
    app->finishLaunching();
    int result = 0;
    if (delegate->setUpFailed) {
      result = 1;
    } else {
      step("The app becomes active: the SDK checks in with the client app and waits for lanternwayIsReady:.");
      app->becomeActive();
      if (pf::runMainLoopUntil([&] { return delegate->readyCallbacks > 0; }, 1e9, patience)) {
        settle();
        step("The user glances at the notification centre: the app resigns active.");
        app->resignActive();
        settle();
        step("The app becomes active again: the SDK reads the configurations the client app left on the "
             "pasteboard; the check-in is not due yet.");
        app->becomeActive();
        settle();
      } else {
        std::printf("[host] failed: no lanternwayIsReady: within %g s (no check-in was completed)\n", patience);
        result = 1;
      }
      step("The user leaves the app: it resigns active and goes to the background; the process ends.");
      app->resignActive();
      app->enterBackground();
      settle();
    }
    pf::AppProcess::end();
    return result;
  } catch (const std::exception& e) {
    std::printf("[host] failed: %s\n", e.what());
    return 1;
  }
}
