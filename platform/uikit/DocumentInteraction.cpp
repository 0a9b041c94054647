/*
 * Runs the menus that send a document to another app, and simulates the user's choices in them.
 * Presenting records the app identifiers, the kind of menu and, for the options menu, a share
 * sheet; the pick functions then check that record before acting. The controller's own properties,
 * app list and dismissal are reached by message, so a replaced method takes effect here too.
 * Dismissal resets the kind of menu but leaves the app list and the sheet in place until the next
 * presentation.
 */
#include "platform/app/AppProcess.h"
#include "platform/objects/Array.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Sharing.h"

namespace pf {
namespace docInteraction = msg::UIDocumentInteractionController;
namespace docDelegate = msg::UIDocumentInteractionControllerDelegate;
namespace root = msg::NSObject;

namespace {

// "LSApplicationProxy": an app that can take a document.
class ApplicationProxy : public Object {
 public:
  ApplicationProxy() = default;
  explicit ApplicationProxy(std::string id) : id_(std::move(id)) {}
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("LSApplicationProxy", "NSObject")
                            .native<ApplicationProxy>()
                            .method(msg::LSApplicationProxy::applicationIdentifier,
                                    [](ApplicationProxy* self, Sel) { return self->id_; })
                            .build();
    return cls;
  }
  std::string id_;
};
PF_REGISTER_CLASS("LSApplicationProxy", &ApplicationProxy::runtimeClass);

}  // namespace

// Helpers that work on the controller's private fields, shared by the runtime methods and the user
// drivers. The drivers treat a null result of the cast as "not a controller" and answer false or
// empty.
struct DocumentInteractionAccess {
  static DocumentInteractionController* of(const Id& c) { return objectAs<DocumentInteractionController>(c.get()); }

  // Fills in the state of a new menu, where 1 is options and 2 is open in. With no other app
  // installed, open in answers false, while options still answers true because it has the share
  // sheet to offer.
  static bool present(DocumentInteractionController* self, int menu) {
    Id me = retain(self);
    // Presenting twice must not list the same apps twice.
    self->shown_.clear();
    // Asked by message, so a replaced method decides which apps appear. An answer that is not an
    // array leaves the list empty.
    Id list = docInteraction::applications(me, true);
    if (const auto* apps = arrayItems(list.get()))
      for (const Id& app : *apps) self->shown_.push_back(msg::LSApplicationProxy::applicationIdentifier(app));
    self->menu_ = menu;
    // Drops the sheet of an earlier options menu, so that an open-in menu has none.
    self->shareSheet_ = nullptr;
    if (menu == 1) {
      // A controller without a URL still gets a sheet, with no items in it.
      auto url = docInteraction::url(me);
      std::vector<Id> items;
      if (url) items.push_back(makeURL(*url));
      self->shareSheet_ = ActivityViewController::make(items);
      // The sheet is not presented by a view controller here, so its appearance message is sent by
      // hand.
      msg::UIViewController::viewWillAppear(self->shareSheet_, true);
    }
    return !self->shown_.empty() || menu == 1;
  }

  // Sends a delegate message with the controller as first argument, followed by the extra ones.
  // The delegate is held strongly for the call, and one that is gone or lacks the method is
  // skipped, since these methods are optional.
  static void tell(const Id& controller, const auto& message, auto&&... args) {
    Id delegate = docInteraction::delegate(controller);
    if (delegate && respondsToSelector(delegate.get(), message)) message(delegate, controller, args...);
  }
};

Class* DocumentInteractionController::runtimeClass() {
  using A = DocumentInteractionAccess;
  using Self = DocumentInteractionController;
  static Class* cls =
      ClassBuilder("UIDocumentInteractionController", "NSObject")
          .native<Self>()
          .method(docInteraction::interactionControllerWithURL,
                  [](Class* cls, Sel, const URL& url) {
                    // Allocates from the receiving class, so a subclass gets an instance of
                    // itself. The URL then goes in through the setter message, where an override
                    // can see it.
                    Id made = root::init(root::alloc(cls));
                    docInteraction::setURL(made, url);
                    return made;
                  })
          .method(docInteraction::url, [](Self* self, Sel) { return self->url_; })
          .method(docInteraction::setURL, [](Self* self, Sel, const std::optional<URL>& url) { self->url_ = url; })
          .method(docInteraction::name, [](Self* self, Sel) { return self->name_; })
          .method(docInteraction::setName,
                  [](Self* self, Sel, const docInteraction::OptS& name) { self->name_ = name; })
          .method(docInteraction::delegate, [](Self* self, Sel) { return self->delegate_.lock(); })
          .method(docInteraction::setDelegate, [](Self* self, Sel, const Id& delegate) { self->delegate_ = delegate; })
          .method(docInteraction::presentOptionsMenuFromRect,
                  [](Self* self, Sel, const CGRect&, const Id&, bool) { return A::present(self, 1); })
          .method(docInteraction::presentOptionsMenuFromBarButtonItem,
                  [](Self* self, Sel, const Id&, bool) { return A::present(self, 1); })
          .method(docInteraction::presentOpenInMenuFromRect,
                  [](Self* self, Sel, const CGRect&, const Id&, bool) { return A::present(self, 2); })
          .method(docInteraction::presentOpenInMenuFromBarButtonItem,
                  [](Self* self, Sel, const Id&, bool) { return A::present(self, 2); })
          .method(docInteraction::dismissMenuAnimated,
                  [](Self* self, Sel, bool) {
                    // Cleared before the delegate is told: a delegate that dismisses again from
                    // its callback finds 0 and gets no second message. The same holds for
                    // dismissing when no menu is up.
                    int menu = std::exchange(self->menu_, 0);
                    if (menu == 1) A::tell(retain(self), docDelegate::didDismissOptionsMenu);
                    if (menu == 2) A::tell(retain(self), docDelegate::didDismissOpenInMenu);
                  })
          .method(docInteraction::applications,
                  [](Self*, Sel, bool) {
                    // Lists the apps present on the device except the running one. If A is
                    // running, B is present and C is not, the result holds B alone; without a
                    // current process it is empty.
                    std::vector<Id> apps;
                    if (AppProcess* app = AppProcess::current())
                      for (const auto& installed : app->device().apps())
                        if (installed.present && installed.bundleIdentifier != app->bundleIdentifier())
                          apps.push_back(pf::make<ApplicationProxy>(installed.bundleIdentifier));
                    return makeMutableArray(apps);
                  })
          .build();
  return cls;
}

Id DocumentInteractionController::make(const URL& url) {
  return docInteraction::interactionControllerWithURL(runtimeClass(), url);
}

// Plays the user's tap on an app. It is refused when no menu is up or the app was not listed at
// presentation, and then no delegate message is sent.
bool DocumentInteractionController::userPicksApplication(const Id& controller, const std::string& bundleIdentifier) {
  auto* self = DocumentInteractionAccess::of(controller);
  if (!self || !self->menu_) return false;
  if (std::find(self->shown_.begin(), self->shown_.end(), bundleIdentifier) == self->shown_.end()) return false;
  std::optional<std::string> app = bundleIdentifier;
  DocumentInteractionAccess::tell(controller, docDelegate::willBeginSendingToApplication, app);
  // Read after the first delegate message on purpose: a delegate that sets another URL while being
  // told of the sending changes what the app receives.
  self->sent_.emplace_back(bundleIdentifier, docInteraction::url(controller));
  DocumentInteractionAccess::tell(controller, docDelegate::didEndSendingToApplication, app);
  docInteraction::dismissMenuAnimated(controller, true);
  return true;
}

// Works on the options menu alone, as open in has no share sheet. If the sheet refuses the
// activity, the menu stays up and the delegate hears nothing.
bool DocumentInteractionController::userPicksActivity(const Id& controller, const std::string& activityType) {
  auto* self = DocumentInteractionAccess::of(controller);
  if (!self || self->menu_ != 1 || !self->shareSheet_) return false;
  bool picked = ActivityViewController::userPicksActivity(self->shareSheet_, activityType);
  if (picked) docInteraction::dismissMenuAnimated(controller, true);
  return picked;
}

void DocumentInteractionController::userDismissesMenu(const Id& controller) {
  docInteraction::dismissMenuAnimated(controller, true);
}

// Answers a copy of the list from the last presentation, which outlasts the menu's dismissal.
std::vector<std::string> DocumentInteractionController::shownApplications(const Id& controller) {
  auto* self = DocumentInteractionAccess::of(controller);
  return self ? self->shown_ : std::vector<std::string>{};
}

Id DocumentInteractionController::menuShareSheet(const Id& controller) {
  auto* self = DocumentInteractionAccess::of(controller);
  return self ? self->shareSheet_ : nullptr;
}

// Entries add up over successive menus, as presenting does not clear them. An entry's URL is empty
// if the controller had none at the time of the pick.
std::vector<std::pair<std::string, std::optional<URL>>> DocumentInteractionController::sentURLs(const Id& controller) {
  auto* self = DocumentInteractionAccess::of(controller);
  return self ? self->sent_ : std::vector<std::pair<std::string, std::optional<URL>>>{};
}

PF_REGISTER_CLASS("UIDocumentInteractionController", &DocumentInteractionController::runtimeClass);

}  // namespace pf
