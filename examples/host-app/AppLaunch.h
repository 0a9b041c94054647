#pragma once

// One launch of an example host app, as the OS runs it: the app process on
// the device with the SDK's application class, launched and active until
// the SDK is ready; then what the user does in the app; then the user
// leaves (resign active, background) and the process ends. It prints each
// step it drives ("[step] n. ..."), and ends with 1 when the SDK could not be
// set up or never became ready.
//
//   <program> <device directory> [seconds to wait for the SDK] [the user's input]

#include <functional>
#include <optional>
#include <string>

#include "HostAppDelegate.h"
#include "platform/app/Application.h"

namespace example {

struct AppLaunchScript {
  AppIdentity identity;
  // The first step's text on the app's first launch and on later ones.
  std::string firstLaunch, laterLaunch;
  // What the user does once the SDK is ready, given the program's third
  // argument when there is one.
  std::function<void(HostAppDelegate&, pf::Application&, const std::optional<std::string>&)> whileReady;
};

int runAppLaunch(int argc, char** argv, const AppLaunchScript& script);

// Runs the main loop for a moment of real time, so that what the SDK
// queued reaches the delegate.
void settle();
// One step of the app's life; what the SDK and the app's delegate do in the
// step follows its line.
void step(const std::string& text);

}  // namespace example
