/*
 * Turns one input text into a document on disk and a series of open-in attempts. openIn() splits
 * the input into words, has the note written, then takes each app through a menu of its own and
 * prints what received() finds at the URL sent. isOpenInInput() has to accept the input first,
 * because openIn() cuts off the keyword without checking it.
 */
#include "OpenInStep.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "AppLaunch.h"
#include "platform/app/AppProcess.h"
#include "platform/uikit/DocumentControllers.h"

namespace example {
namespace {

constexpr const char* kOpenIn = "openin";
constexpr const char* kNote = "Minutes of the field team: the printer quote is due on Friday";

namespace dic = pf::msg::UIDocumentInteractionController;
using Controller = pf::DocumentInteractionController;

// The document the app writes: a note in its Documents folder.
std::optional<pf::URL> writeDocument(const std::string& name) {
  const std::filesystem::path folder = pf::homeDirectory() / "Documents";
  std::error_code error;
  // With an error code this call does not throw; a folder that could not be made shows up when the
  // stream fails below.
  std::filesystem::create_directories(folder, error);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out << kNote;
  // Flushing before the test brings out write errors that buffering would hide, and a failed open
  // ends here too.
  if (!out.flush()) return std::nullopt;
  return pf::URL::fileURL((folder / name).string());
}

// What an app received: the file's name and what it holds.
std::string received(const std::optional<pf::URL>& url) {
  if (!url) return "url=none";
  std::string fields = "name=" + url->lastPathComponent();
  std::ifstream in(url->path(), std::ios::binary);
  if (!in) return fields + " | file=none";
  return fields + " | contents=" + std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool isOpenInInput(const std::optional<std::string>& input) {
  // rfind() from position 0 can match only at the start. The added space rejects "openin" alone
  // and longer words such as "opening".
  return input && input->rfind(std::string(kOpenIn) + " ", 0) == 0;
}

void openIn(HostAppDelegate& delegate, const std::string& input) {
  // "openin note.txt com.a com.b" gives the name note.txt and the apps com.a and com.b. Words end
  // at white space, so a file name cannot contain any.
  std::istringstream words(input.substr(std::string(kOpenIn).size()));
  std::string name;
  words >> name;
  std::vector<std::string> apps;
  for (std::string app; words >> app;) apps.push_back(app);
  step("The user saves a note as the document " + name + " in the app's Documents folder.");
  const std::optional<pf::URL> document = writeDocument(name);
  if (!document) {
    delegate.say("could not write", "name=" + name);
    return;
  }
  delegate.say("wrote", "name=" + name + " | contents=" + kNote);
  for (const std::string& app : apps) {
    step("The user opens the document in " + app +
         " from the app's open-in menu (a document interaction "
         "controller); the SDK decides what the app receives.");
    const pf::Id controller = Controller::make(*document);
    // The pick is tried only if the menu came up. Either failure skips this app and goes on to the
    // next.
    if (!dic::presentOpenInMenuFromRect(controller, pf::CGRect{}, nullptr, true) ||
        !Controller::userPicksApplication(controller, app)) {
      delegate.say("not offered", "app=" + app);
      continue;
    }
    // back() needs a non-empty list, so an empty one becomes no URL and prints "url=none".
    const auto sent = Controller::sentURLs(controller);
    delegate.say("sent to " + app, received(sent.empty() ? std::nullopt : sent.back().second));
    settle();
  }
}

}  // namespace example
