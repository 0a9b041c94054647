#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

namespace handvelle {

// The extension's principal view controller, "ShareViewController". When its
// view loads it takes the first input item of the extension's request and
// loads each attachment of a supported kind (AttachmentKinds.h) as a file
// URL; each loaded file is copied into the app group's container, and once
// every attachment has been handled the paths of the copies go to
// "savePrefensesHeader", which records them and opens the host app.
//
// A load error, a loaded item that is not a file URL and an attachment of no
// supported kind complete the request with no items; so does a request with
// no attachments. A file that cannot be read or written still counts as
// handled, but its path is not recorded: it is named among the attachments
// not saved (ShareState.h), and the hand-over carries the files saved; a
// share of which no file was saved completes the request with no items.
//
// Its alerts are shown once its view is in the window: one asked for
// before (while the view loads) comes when the view has appeared, each on
// top of the one before.
class ShareViewController : public pf::ViewController {
 public:
  static pf::Class* runtimeClass();

 private:
  friend struct ShareViewControllerAccess;
  pf::Id sharedUserDefaults_;  // the app group's user defaults
  pf::Id inputItem_;           // the first extension item of the request
  std::vector<std::string> pendingAlerts_;  // messages waiting for the view to appear
};

// The program's wait is over (giveUpWaiting of ShareState.h): each load of
// CONTROLLER's share that delivered nothing is given up and counted as an
// attachment not saved, so the last one handled hands over the files saved.
// Answers the names of the attachments given up, in the order started.
std::vector<std::string> stopWaitingForLoads(const pf::Id& controller);

// "savePrefensesHeader": stores the paths of a share in the group's defaults
// on a serial queue of its own, then, on the main queue, opens the host app
// and ends the extension's process.
class SavePrefensesHeader : public pf::ViewController {
 public:
  static pf::Class* runtimeClass();
};

}  // namespace handvelle

namespace handvelle::msg::ShareViewController {
using S = const std::string&;
// The file URL and the kind's file-name format.
inline constinit const pf::Message<void(const pf::URL&, S)> saveFiles{"saveFiles:anotherValue:"};
// The path of the written copy, nil when nothing was written.
inline constinit const pf::Message<void(const std::optional<std::string>&)> saveFileToPreferenses{
    "saveFileToPreferenses:"};
// The kind's format and the file URL: the path of a new empty file in the
// group's container to write the copy to, nil when none could be made.
inline constinit const pf::Message<std::optional<std::string>(S, const pf::URL&)> getFilePath{
    "getFilePath:anotherValue:"};
}  // namespace handvelle::msg::ShareViewController

namespace handvelle::msg::savePrefensesHeader {
inline constinit const pf::Message<void(const std::vector<std::string>&, const pf::Id& defaults)>
    onCompletitionCallBack{"onCompletitionCallBack:anotherValue:"};
}  // namespace handvelle::msg::savePrefensesHeader
