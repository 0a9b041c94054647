#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/ViewController.h"

namespace pf {

// UIDocumentPickerMode (the document menu uses the same numbers).
enum class DocumentPickerMode : std::uint64_t { Import = 0, Open = 1, ExportToService = 2, MoveToService = 3 };

// The runtime class "UIDocumentInteractionController": a document URL, a
// name and a delegate (not retained, read through `delegate` at each use).
// Presenting a menu (the four present calls) asks the private
// `_applications:` for the apps that can take the document (an
// NSMutableArray of "LSApplicationProxy" objects answering
// `applicationIdentifier`: every other app installed on the device) and
// shows them; the options menu also offers a share sheet of the document
// (`menuShareSheet`, made by alloc + initWithActivityItems: with the URL
// read through `URL`). Picking an app (userPicksApplication) sends the
// delegate documentInteractionController:willBeginSendingToApplication:,
// hands over the URL then read through `URL` (`sentURLs`), sends
// ...didEndSendingToApplication: and dismisses the menu through
// `dismissMenuAnimated:`, which tells the delegate
// documentInteractionControllerDidDismissOpenInMenu: (or
// ...DidDismissOptionsMenu:).
class PF_EXPORT DocumentInteractionController : public Object {
 public:
  static Class* runtimeClass();
  static Id make(const URL& url);  // sends interactionControllerWithURL:

  // Drivers of the user's actions; false when the app or target is not shown.
  static bool userPicksApplication(const Id& controller, const std::string& bundleIdentifier);
  static bool userPicksActivity(const Id& controller, const std::string& activityType);
  static void userDismissesMenu(const Id& controller);
  static std::vector<std::string> shownApplications(const Id& controller);
  static Id menuShareSheet(const Id& controller);
  // What each app that was picked received, in order.
  static std::vector<std::pair<std::string, std::optional<URL>>> sentURLs(const Id& controller);

 private:
  friend struct DocumentInteractionAccess;
  std::optional<URL> url_;
  std::optional<std::string> name_;
  WeakId delegate_;
  int menu_ = 0;  // 0 none, 1 options, 2 open in
  std::vector<std::string> shown_;
  Id shareSheet_;
  std::vector<std::pair<std::string, std::optional<URL>>> sent_;
};

// "UIDocumentMenuViewController", "UIDocumentPickerViewController" and
// "UIDocumentBrowserViewController": view controllers whose initializers
// keep the document URLs and mode; appearing and disappearing send the
// inherited viewWillAppear: / viewWillDisappear:. A picker's pick
// (userPicksDocuments) hands its delegate documentPicker:didPickDocumentsAtURLs:
// with the URLs it was made with (export and move) or those the user picked.
class PF_EXPORT DocumentPicker : public ViewController {
 public:
  static Class* menuClass();
  static Class* pickerClass();
  static Class* browserClass();
  static void userPicksDocuments(const Id& picker, const std::vector<URL>& picked = {});

 private:
  friend struct DocumentPickerAccess;
  std::vector<URL> urls_;
  std::vector<std::string> types_;
  std::uint64_t mode_ = 0;
  WeakId delegate_;
};

// "MFMailComposeViewController": `canSendMail` (YES unless the test says
// otherwise) and the nib initializer inherited; userWantsToMail sends
// canSendMail and, when YES, alloc + init (nil when refused).
class PF_EXPORT MailComposeViewController : public ViewController {
 public:
  static Class* runtimeClass();
  static void setMailAccountConfigured(bool configured);
  static Id userWantsToMail();
};

// "QLPreviewController": previews the items its data source gives; looked up
// by class name. NSURL answers `previewItemURL` (itself).
class PF_EXPORT PreviewController : public ViewController {
 public:
  static Class* runtimeClass();

 private:
  friend struct PreviewAccess;
  WeakId dataSource_;
  Integer index_ = 0;
};

// "UIPrintInteractionController": `isPrintingAvailable` (YES) and the
// shared controller. The share sheet offers printing only when it is YES.
class PF_EXPORT PrintInteractionController : public Object {
 public:
  static Class* runtimeClass();
};

// The edit menu: "UIMenuController" (shared; menu items, visibility),
// "UIMenuItem" (title, action) and the private bar that shows it,
// "UICalloutBar" (a view). Showing the menu over a view
// (userShowsEditMenu) asks the bar's `targetForAction:` for each standard
// action (cut:, copy:, paste:, select:, selectAll:, delete:) and each menu
// item's action, and shows those that have a target; the default target is
// the view when it responds to the action. Tapping a shown action sends
// it to its target.
class PF_EXPORT EditMenu {
 public:
  static Class* menuControllerClass();
  static Class* menuItemClass();
  static Class* calloutBarClass();
  static Id makeMenuItem(const std::string& title, Sel action);
  // Answers the names of the actions shown, in order.
  static std::vector<std::string> userShowsEditMenu(const Id& view);
  static bool userTapsMenuAction(const std::string& action);
  static void userDismissesEditMenu();
};

}  // namespace pf

namespace pf::msg::UIDocumentInteractionController {
using OptS = std::optional<std::string>;
inline constinit const ClassMessage<Id(const URL&)> interactionControllerWithURL{"interactionControllerWithURL:"};
inline constinit const Message<std::optional<URL>()> url{"URL"};
inline constinit const Message<void(const std::optional<URL>&)> setURL{"setURL:"};
inline constinit const Message<OptS()> name{"name"};
inline constinit const Message<void(const OptS&)> setName{"setName:"};
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<bool(const CGRect&, const Id& view, bool)> presentOptionsMenuFromRect{
    "presentOptionsMenuFromRect:inView:animated:"};
inline constinit const Message<bool(const Id& item, bool)> presentOptionsMenuFromBarButtonItem{
    "presentOptionsMenuFromBarButtonItem:animated:"};
inline constinit const Message<bool(const CGRect&, const Id& view, bool)> presentOpenInMenuFromRect{
    "presentOpenInMenuFromRect:inView:animated:"};
inline constinit const Message<bool(const Id& item, bool)> presentOpenInMenuFromBarButtonItem{
    "presentOpenInMenuFromBarButtonItem:animated:"};
inline constinit const Message<void(bool)> dismissMenuAnimated{"dismissMenuAnimated:"};
// Private: the apps that can take the document, as a mutable array.
inline constinit const Message<Id(bool)> applications{"_applications:"};
}  // namespace pf::msg::UIDocumentInteractionController

namespace pf::msg::UIDocumentInteractionControllerDelegate {
using OptS = std::optional<std::string>;
inline constinit const Message<void(const Id&, const OptS&)> willBeginSendingToApplication{
    "documentInteractionController:willBeginSendingToApplication:"};
inline constinit const Message<void(const Id&, const OptS&)> didEndSendingToApplication{
    "documentInteractionController:didEndSendingToApplication:"};
inline constinit const Message<void(const Id&)> didDismissOptionsMenu{
    "documentInteractionControllerDidDismissOptionsMenu:"};
inline constinit const Message<void(const Id&)> didDismissOpenInMenu{
    "documentInteractionControllerDidDismissOpenInMenu:"};
}  // namespace pf::msg::UIDocumentInteractionControllerDelegate

namespace pf::msg::LSApplicationProxy {
inline constinit const Message<std::string()> applicationIdentifier{"applicationIdentifier"};
}  // namespace pf::msg::LSApplicationProxy

namespace pf::msg::UIDocumentPickerViewController {
using URLs = const std::vector<URL>&;
using Types = const std::vector<std::string>&;
inline constinit const Message<Id(const URL&, std::uint64_t)> initWithURL{"initWithURL:inMode:"};
inline constinit const Message<Id(URLs, std::uint64_t)> initWithURLs{"initWithURLs:inMode:"};
inline constinit const Message<Id(Types, std::uint64_t)> initWithDocumentTypes{"initWithDocumentTypes:inMode:"};
inline constinit const Message<Id(Types)> initForOpeningFilesWithContentTypes{"initForOpeningFilesWithContentTypes:"};
inline constinit const Message<std::uint64_t()> documentPickerMode{"documentPickerMode"};
inline constinit const Message<std::vector<URL>()> documentURLs{"_documentURLs"};
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<void(const Id&, URLs)> didPickDocumentsAtURLs{"documentPicker:didPickDocumentsAtURLs:"};
}  // namespace pf::msg::UIDocumentPickerViewController

namespace pf::msg::MFMailComposeViewController {
inline constinit const ClassMessage<bool()> canSendMail{"canSendMail"};
inline constinit const Message<void(const std::vector<std::string>&)> setToRecipients{"setToRecipients:"};
inline constinit const Message<void(const std::string&)> setSubject{"setSubject:"};
}  // namespace pf::msg::MFMailComposeViewController

namespace pf::msg::QLPreviewController {
inline constinit const Message<Id()> dataSource{"dataSource"};
inline constinit const Message<void(const Id&)> setDataSource{"setDataSource:"};
inline constinit const Message<Id()> currentPreviewItem{"currentPreviewItem"};
inline constinit const Message<Integer()> currentPreviewItemIndex{"currentPreviewItemIndex"};
inline constinit const Message<void(Integer)> setCurrentPreviewItemIndex{"setCurrentPreviewItemIndex:"};
inline constinit const Message<Integer(const Id&)> numberOfPreviewItems{"numberOfPreviewItemsInPreviewController:"};
inline constinit const Message<Id(const Id&, Integer)> previewItemAtIndex{"previewController:previewItemAtIndex:"};
inline constinit const Message<std::optional<URL>()> previewItemURL{"previewItemURL"};
}  // namespace pf::msg::QLPreviewController

namespace pf::msg::UIPrintInteractionController {
inline constinit const ClassMessage<bool()> isPrintingAvailable{"isPrintingAvailable"};
inline constinit const ClassMessage<Id()> sharedPrintController{"sharedPrintController"};
}  // namespace pf::msg::UIPrintInteractionController

namespace pf::msg::UIMenuController {
inline constinit const ClassMessage<Id()> sharedMenuController{"sharedMenuController"};
inline constinit const Message<std::vector<Id>()> menuItems{"menuItems"};
inline constinit const Message<void(const std::vector<Id>&)> setMenuItems{"setMenuItems:"};
inline constinit const Message<bool()> isMenuVisible{"isMenuVisible"};
inline constinit const Message<void(bool, bool)> setMenuVisibleAnimated{"setMenuVisible:animated:"};
}  // namespace pf::msg::UIMenuController

namespace pf::msg::UIMenuItem {
inline constinit const Message<Id(const std::string&, Sel)> initWithTitle{"initWithTitle:action:"};
inline constinit const Message<std::string()> title{"title"};
inline constinit const Message<Sel()> action{"action"};
}  // namespace pf::msg::UIMenuItem

namespace pf::msg::UICalloutBar {
inline constinit const Message<Id(Sel)> targetForAction{"targetForAction:"};
}  // namespace pf::msg::UICalloutBar

// The standard edit actions a responder may implement.
namespace pf::msg::UIResponderStandardEditActions {
inline constinit const Message<void(const Id& sender)> cut{"cut:"};
inline constinit const Message<void(const Id& sender)> copy{"copy:"};
inline constinit const Message<void(const Id& sender)> paste{"paste:"};
inline constinit const Message<void(const Id& sender)> select{"select:"};
inline constinit const Message<void(const Id& sender)> selectAll{"selectAll:"};
inline constinit const Message<void(const Id& sender)> delete_{"delete:"};
}  // namespace pf::msg::UIResponderStandardEditActions
