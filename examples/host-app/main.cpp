// "Example Notes", the example host app, as the OS runs it (AppLaunch.h):
// once the SDK is ready the user glances at the notification centre (the app
// resigns and becomes active again); given a text, the user then copies it
// and the app reads the general pasteboard back; given "browse <url> ...",
// the user opens those pages in the app instead (BrowseStep.h); given
// "openin <file> <app> ...", the user offers a document to those apps
// (OpenInStep.h).
//
//   example-host-app <device directory> [seconds to wait for the SDK]
//                    [text the user copies | browse <url> ... | openin <file> <app> ...]

#include "AppLaunch.h"
#include "BrowseStep.h"
#include "OpenInStep.h"
#include "platform/uikit/Pasteboard.h"

namespace {

namespace pm = pf::msg::UIPasteboard;

void glance(pf::Application& app) {
  example::step("The user glances at the notification centre: the app resigns active.");
  app.resignActive();
  example::settle();
  example::step(
      "The app becomes active again: the SDK reads the configurations the client app left on the "
      "pasteboard; the check-in is not due yet.");
  app.becomeActive();
  example::settle();
}

void copy(example::HostAppDelegate& delegate, const std::string& text) {
  example::step(
      "The user copies a line of a note: the app writes it to the general pasteboard (setString:), "
      "where the SDK applies the clipboard policy.");
  const pf::Id pasteboard = pf::Pasteboard::general();
  pm::setString(pasteboard, text);
  delegate.say("copied", "text=" + text);
  delegate.say("reads the general pasteboard back", "text=" + pm::string(pasteboard).value_or("none"));
  example::settle();
}

}  // namespace

int main(int argc, char** argv) {
  example::AppLaunchScript script;
  script.identity = {"com.example.notes", "Example Notes", "host"};
  script.firstLaunch =
      "Example Notes launches for the first time and sets the SDK up (+initWithDelegate:, then "
      "startWithLaunchOptions:). Not ready yet, its policy getters refuse.";
  script.laterLaunch =
      "Example Notes launches again. The policies stored last time are sealed under keys that live only in "
      "memory, so it is not ready until its new check-in, and its getters refuse.";
  script.whileReady = [](example::HostAppDelegate& delegate, pf::Application& app,
                         const std::optional<std::string>& text) {
    glance(app);
    if (example::isBrowseInput(text)) {
      example::browse(delegate, *text);
    } else if (example::isOpenInInput(text)) {
      example::openIn(delegate, *text);
    } else if (text) {
      copy(delegate, *text);
    }
  };
  return example::runAppLaunch(argc, argv, script);
}
