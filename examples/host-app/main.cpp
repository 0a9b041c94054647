// The example host app's process, as the OS runs it: launched on the
// device with the SDK's application class, active, and then used for a
// moment by the user (a glance at the notification centre: resign and
// become active again) before going to the background and ending. It ends
// with 1 when the SDK could not be set up or never became ready.
//
//   example-host-app <device directory> [seconds to wait for the SDK]

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "HostAppDelegate.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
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

    auto delegate = example::HostAppDelegate::make();
    auto app = pf::Application::main(delegate);
    app->finishLaunching();
    int result = 0;
    if (delegate->setUpFailed) {
      result = 1;
    } else {
      app->becomeActive();
      if (pf::runMainLoopUntil([&] { return delegate->readyCallbacks > 0; }, 1e9, patience)) {
        settle();
        app->resignActive();
        settle();
        app->becomeActive();
        settle();
      } else {
        std::printf("[host] failed: no lanternwayIsReady: within %g s (no check-in was completed)\n", patience);
        result = 1;
      }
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
