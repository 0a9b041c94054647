/*
 * Carries one share from start to end in a single call: it writes the note, wraps its file URL in
 * an item provider, presents a share sheet over a visible window, picks the extension and runs the
 * main loop until the sheet reports back or time runs out. The order matters, since the sheet
 * needs a presenter on screen and the completion handler must be set before the pick.
 */
#include "ShareNote.h"

#include <cstdio>

#include "platform/app/Application.h"
#include "platform/app/FileManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/host/Env.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace example {

namespace {
constexpr const char* kNoteName = "meeting-notes.txt";
constexpr const char* kNoteText = "Notes from the Tuesday meeting";
}  // namespace

bool shareNote(const std::string& extension, double patience) {
  pf::Application::main(nullptr);
  const std::string note = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents) + "/" + kNoteName;
  // An atomic write leaves no half-written note under this name. A failure returns before any
  // window is made.
  if (!pf::Env::posix().writeFileAtomically(note, pf::Bytes::fromString(kNoteText)).ok()) {
    std::printf("[plain] failed: cannot write %s\n", kNoteName);
    return false;
  }
  pf::Id provider = pf::ItemProvider::make();
  const pf::URL url = pf::URL::fileURL(note, false);
  // The provider holds a handler, not the URL object itself, which is made when the item is asked
  // for. The URL is captured by value because that can happen later.
  pf::msg::NSItemProvider::registerItemForTypeIdentifier(
      provider, kUTTypeFileURL, [url](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
        done(pf::make<pf::URLObject>(url), std::nullopt);
      });

  auto window = pf::Window::make();
  pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  pf::Id sheet = pf::ActivityViewController::make({provider});
  bool finished = false;
  pf::msg::UIActivityViewController::setCompletionWithItemsHandler(
      sheet, [&](const std::optional<std::string>&, bool, const std::vector<pf::Id>&, const std::optional<pf::Error>&) {
        // The handler ignores its arguments, so a cancelled share counts as finished too.
        finished = true;
      });
  pf::msg::UIViewController::presentViewController(root, sheet, false, nullptr);
  // Work that presenting the sheet queued on the main queue runs here, before the pick.
  pf::drainMainQueue();
  std::printf("[plain] shares Documents/%s (\"%s\") with the share extension %s\n", kNoteName, kNoteText,
              extension.c_str());
  if (!pf::ActivityViewController::userPicksActivity(sheet, extension)) {
    std::printf("[plain] failed: the share sheet does not offer %s\n", extension.c_str());
    return false;
  }
  // The loop stops early once the handler has run. The flag, not the loop's own result, decides
  // what is printed and returned.
  pf::runMainLoopUntil([&] { return finished; }, patience, patience);
  std::printf("[plain] the share sheet %s\n", finished ? "finished" : "did not finish");
  return finished;
}

}  // namespace example
