// "Example Tasks", a second host app of the SDK with a bundle identifier of
// its own, so the client app hands it keys of its own. As the OS runs it
// (AppLaunch.h): asked to paste, once the SDK is ready the user pastes into
// a new task and the app prints the text the general pasteboard gave it.
//
//   example-tasks-app <device directory> [seconds to wait for the SDK] [paste]

#include "AppLaunch.h"
#include "platform/uikit/Pasteboard.h"

int main(int argc, char** argv) {
  example::AppLaunchScript script;
  script.identity = {"com.example.tasks", "Example Tasks", "tasks"};
  script.firstLaunch =
      "Example Tasks launches for the first time and sets the SDK up; it checks in with the client app, which "
      "hands it keys of its own.";
  script.laterLaunch = "Example Tasks launches again; it is not ready until its new check-in.";
  script.whileReady = [](example::HostAppDelegate& delegate, pf::Application&,
                         const std::optional<std::string>& input) {
    if (input != "paste") return;
    example::step("The user pastes into a new task: the app reads the general pasteboard (string).");
    delegate.say("pasted", "text=" + pf::msg::UIPasteboard::string(pf::Pasteboard::general()).value_or("none"));
    example::settle();
  };
  return example::runAppLaunch(argc, argv, script);
}
