// Mail composing, previews, printing and the edit menu.

#include <atomic>

#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/View.h"

namespace pf {
namespace root = msg::NSObject;
namespace mail = msg::MFMailComposeViewController;
namespace ql = msg::QLPreviewController;
namespace print = msg::UIPrintInteractionController;
namespace menu = msg::UIMenuController;
namespace mi = msg::UIMenuItem;
namespace edit = msg::UIResponderStandardEditActions;

namespace {
// Atomic, so the setting can be changed on one thread while canSendMail is read on another. Mail
// counts as configured until it is switched off.
std::atomic<bool> gMailConfigured{true};
}  // namespace

// The recipient and subject setters take their values and keep nothing, so callers can fill in a
// message but can't read it back from here.
Class* MailComposeViewController::runtimeClass() {
  namespace vc = msg::UIViewController;
  static Class* cls =
      ClassBuilder("MFMailComposeViewController", ViewController::runtimeClass())
          .native<MailComposeViewController>()
          // Its own nib initializer, so that an exchange here stays here.
          .method(vc::initWithNibName,
                  [](MailComposeViewController* self, Sel, vc::OptS nib, const Id& bundle) {
                    // The superclass is named outright instead of being derived from the receiver,
                    // so a subclass of the composer also ends up in the plain view controller's
                    // initializer and doesn't loop back here.
                    return vc::initWithNibName.sendSuper(ViewController::runtimeClass(), retain(self), nib, bundle);
                  })
          .method(mail::canSendMail, [](Class*, Sel) { return gMailConfigured.load(); })
          .method(mail::setToRecipients, [](MailComposeViewController*, Sel, const std::vector<std::string>&) {})
          .method(mail::setSubject, [](MailComposeViewController*, Sel, const std::string&) {})
          .build();
  return cls;
}

void MailComposeViewController::setMailAccountConfigured(bool configured) { gMailConfigured = configured; }

// Asks canSendMail as a message, as an app would, so an exchanged answer decides here too. Null
// means that mail can't be sent and no composer was made.
Id MailComposeViewController::userWantsToMail() {
  if (!mail::canSendMail(runtimeClass())) return nullptr;
  return ViewController::make(runtimeClass());
}

struct PreviewAccess {};

// The data source is held weakly, so a source that has gone away reads as null. The index is
// stored unchecked and compared with the item count only when the current item is asked for.
Class* PreviewController::runtimeClass() {
  static Class* cls =
      ClassBuilder("QLPreviewController", ViewController::runtimeClass())
          .native<PreviewController>()
          .method(ql::dataSource, [](PreviewController* self, Sel) { return self->dataSource_.lock(); })
          .method(ql::setDataSource, [](PreviewController* self, Sel, const Id& s) { self->dataSource_ = s; })
          .method(ql::currentPreviewItemIndex, [](PreviewController* self, Sel) { return self->index_; })
          .method(ql::setCurrentPreviewItemIndex, [](PreviewController* self, Sel, Integer i) { self->index_ = i; })
          .method(ql::currentPreviewItem,
                  [](PreviewController* self, Sel) -> Id {
                    Id me = retain(self);
                    // Source and index are read through their getters, so an override of either
                    // decides which item is current.
                    Id source = ql::dataSource(me);
                    if (!source || !respondsToSelector(source.get(), ql::previewItemAtIndex)) return nullptr;
                    Integer index = ql::currentPreviewItemIndex(me);
                    // The count is checked only if the source implements it. With three items,
                    // index 2 gives the last one and index 3 gives null without asking the source
                    // for it.
                    if (respondsToSelector(source.get(), ql::numberOfPreviewItems) &&
                        index >= ql::numberOfPreviewItems(source, me))
                      return nullptr;
                    return ql::previewItemAtIndex(source, me, index);
                  })
          .build();
  return cls;
}

Class* PrintInteractionController::runtimeClass() {
  static Class* cls = ClassBuilder("UIPrintInteractionController", "NSObject")
                          .native<PrintInteractionController>()
                          .method(print::isPrintingAvailable, [](Class*, Sel) { return true; })
                          .method(print::sharedPrintController,
                                  [](Class* cls, Sel) {
                                    // Made on the first call, from the class that received it, and
                                    // shared from then on. The holder is allocated and never
                                    // freed, so the controller isn't torn down with the other
                                    // statics at exit.
                                    static Id* shared = new Id(root::init(root::alloc(cls)));
                                    return *shared;
                                  })
                          .build();
  return cls;
}

// The edit menu.
namespace {

// State of the shared menu controller. The visible flag only records what was last set; the bar of
// the menu that is up lives in currentBar().
class MenuController : public Object {
 public:
  std::vector<Id> items;
  bool visible = false;
};

class MenuItem : public Object {
 public:
  std::string title;
  Sel action{};
};

// One showing of the edit menu. The view is held weakly, while each listed action keeps the target
// found for it, so a tap goes to the object chosen when the menu was shown.
class CalloutBar : public View {
 public:
  WeakId target;
  std::vector<std::pair<std::string, Id>> shown;
};

// The bar of the menu now up, or null when there is none. The functions that show, tap and dismiss
// the menu share it, so only one menu is up at a time.
Id& currentBar() {
  static Id* bar = new Id();
  return *bar;
}

}  // namespace

Class* EditMenu::menuControllerClass() {
  static Class* cls = ClassBuilder("UIMenuController", "NSObject")
                          .native<MenuController>()
                          .method(menu::sharedMenuController,
                                  [](Class* cls, Sel) {
                                    // The app and the menu functions below must reach the same
                                    // object, because the items an app sets here are the ones
                                    // userShowsEditMenu reads.
                                    static Id* shared = new Id(root::init(root::alloc(cls)));
                                    return *shared;
                                  })
                          .method(menu::menuItems, [](MenuController* self, Sel) { return self->items; })
                          .method(menu::setMenuItems,
                                  [](MenuController* self, Sel, const std::vector<Id>& items) { self->items = items; })
                          .method(menu::isMenuVisible, [](MenuController* self, Sel) { return self->visible; })
                          .method(menu::setMenuVisibleAnimated,
                                  [](MenuController* self, Sel, bool visible, bool) { self->visible = visible; })
                          .build();
  return cls;
}

// An item is just a title and a selector. The selector decides whether the item is offered and
// what a tap sends; the title plays no part in either.
Class* EditMenu::menuItemClass() {
  static Class* cls = ClassBuilder("UIMenuItem", "NSObject")
                          .native<MenuItem>()
                          .method(mi::initWithTitle,
                                  [](MenuItem* self, Sel, const std::string& title, Sel action) -> Id {
                                    self->title = title;
                                    self->action = action;
                                    return retain(self);
                                  })
                          .method(mi::title, [](MenuItem* self, Sel) { return self->title; })
                          .method(mi::action, [](MenuItem* self, Sel) { return self->action; })
                          .build();
  return cls;
}

Class* EditMenu::calloutBarClass() {
  static Class* cls = ClassBuilder("UICalloutBar", View::runtimeClass())
                          .native<CalloutBar>()
                          .method(msg::UICalloutBar::targetForAction,
                                  [](CalloutBar* self, Sel, Sel action) -> Id {
                                    Id target = self->target.lock();
                                    // An action has a target only while the view is alive and
                                    // implements the selector. A null answer keeps the action off
                                    // the menu.
                                    return target && respondsToSelector(target.get(), action) ? target : nullptr;
                                  })
                          .build();
  return cls;
}

Id EditMenu::makeMenuItem(const std::string& title, Sel action) {
  return mi::initWithTitle(root::alloc(menuItemClass()), title, action);
}

// Collects the candidate actions, keeps those that find a target and returns their selector names
// in menu order. A view that implements only `copy:` and an app item's `highlight:` gives those
// two names, in that order.
std::vector<std::string> EditMenu::userShowsEditMenu(const Id& view) {
  Id bar = View::make(calloutBarClass(), CGRect{});
  auto* callout = objectAs<CalloutBar>(bar.get());
  // Must be set before the loop below, since targetForAction looks at this view and would
  // otherwise find no target for any action.
  callout->target = view;
  std::vector<Sel> actions{edit::cut.sel(),    edit::copy.sel(),      edit::paste.sel(),
                           edit::select.sel(), edit::selectAll.sel(), edit::delete_.sel()};
  Id controller = menu::sharedMenuController(menuControllerClass());
  // The app's items follow the standard actions. An item that reuses a standard selector is listed
  // a second time.
  for (const Id& item : menu::menuItems(controller)) actions.push_back(mi::action(item));
  std::vector<std::string> names;
  for (Sel action : actions)
    if (Id target = msg::UICalloutBar::targetForAction(bar, action)) {
      callout->shown.emplace_back(selName(action), target);
      names.emplace_back(selName(action));
    }
  menu::setMenuVisibleAnimated(controller, true, true);
  // Replaces the bar of a menu that was still up, so later taps are matched against this list
  // only.
  currentBar() = bar;
  return names;
}

// Takes a selector name as returned by userShowsEditMenu, not an item's title. False means that no
// menu is up or that the action wasn't on it, and in the second case the menu stays up.
bool EditMenu::userTapsMenuAction(const std::string& action) {
  auto* callout = objectAs<CalloutBar>(currentBar().get());
  if (!callout) return false;
  for (const auto& [name, target] : callout->shown)
    if (name == action) {
      // The action runs while the menu still counts as visible, and gets nil as its sender.
      root::performSelectorWithObject(target, sel(name), nullptr);
      // Dismissing lets go of the bar, which may free the list that `name` and `target` refer to.
      // Neither can be used after this, so the function returns at once instead of going on with
      // the loop.
      userDismissesEditMenu();
      return true;
    }
  return false;
}

// Clears both the bar and the visible flag, which must change together. Calling it with no menu up
// just sets the same values again.
void EditMenu::userDismissesEditMenu() {
  currentBar() = nullptr;
  menu::setMenuVisibleAnimated(menu::sharedMenuController(menuControllerClass()), false, true);
}

PF_LOAD_CODE(urlPreviewItem) {
  // Adds the preview getter to NSURL itself, so a data source can hand out plain URLs as preview
  // items without wrapping them. An object with no URL behind it answers with an empty value.
  addMethod(lookUpClass("NSURL"), ql::previewItemURL, [](Object* self, Sel) -> std::optional<URL> {
    const URL* url = urlOf(self);
    return url ? std::optional<URL>(*url) : std::nullopt;
  });
}

PF_REGISTER_CLASS("MFMailComposeViewController", &MailComposeViewController::runtimeClass);
PF_REGISTER_CLASS("QLPreviewController", &PreviewController::runtimeClass);
PF_REGISTER_CLASS("UIPrintInteractionController", &PrintInteractionController::runtimeClass);
PF_REGISTER_CLASS("UIMenuController", &EditMenu::menuControllerClass);
PF_REGISTER_CLASS("UIMenuItem", &EditMenu::menuItemClass);
PF_REGISTER_CLASS("UICalloutBar", &EditMenu::calloutBarClass);

}  // namespace pf
