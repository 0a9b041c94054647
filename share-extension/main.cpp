// The share extension's program, as the system starts it when the user picks
// the extension in a share sheet: its app process on the device named by the
// first argument, then the system's extension entry point, which serves the
// request waiting for this extension with the principal view controller.
// The process ends when the extension ends it (after opening the host app),
// when the request is answered, or when no request comes.
//
//   handvelle <device directory> [seconds to wait]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/runtime/RootMessages.h"
#include "share-extension/Classes/ShareState.h"
#include "share-extension/Classes/ShareValues.h"
#include "share-extension/Classes/ShareViewController.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <device directory> [seconds to wait]\n", argv[0]);
    return 2;
  }
  const double patience = argc == 3 ? std::atof(argv[2]) : 60.0;
  try {
    auto device = pf::Device::open(argv[1]);
    if (!device) {
      std::fprintf(stderr, "handvelle: cannot open the device %s: %s\n", argv[1],
                   device.status().description().c_str());
      return 1;
    }
    pf::AppProcessConfig config;
    config.device = *device;
    config.bundleIdentifier = handvelle::appID;
    pf::AppProcess& process = pf::AppProcess::start(config);
    std::optional<int> exitStatus;
    process.setExitHook([&exitStatus](int status) { exitStatus = status; });
    pf::Application::main(nullptr);
    handvelle::ShareViewController::runtimeClass();

    pf::Id controller;
    bool served = pf::runMainLoopUntil(
        [&] { return (controller = pf::serveExtensionRequest(handvelle::kPrincipalClassName)) != nullptr; }, patience,
        patience);
    if (!served) {
      std::fprintf(stderr, "handvelle: no share request came within %g s\n", patience);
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
    pf::runMainLoopUntil([&] { return (exitStatus.has_value() || answered()) && handvelle::loadsInFlight() == 0; },
                         patience, patience);
    pf::AppProcess::end();  // a request left unanswered is interrupted
    return exitStatus.value_or(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handvelle: %s\n", e.what());
    return 1;
  }
}
