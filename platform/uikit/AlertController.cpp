/*
 * Defines the alert and its actions as runtime classes and plays the user's tap on one of them.
 * The class-side constructors create an object through alloc and init, then fill it in; addAction:
 * collects the actions in the alert. userTapsAction looks an action up by title, dismisses the
 * alert and leaves the handler to the dismissal's completion.
 */
#include "platform/uikit/AlertController.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace alert = msg::UIAlertController;
namespace act = msg::UIAlertAction;
namespace vc = msg::UIViewController;

// A friend of both classes, for state that has no message: an alert's style can be read but not
// set by message, and a handler can't be read. The casts may give null, which setStyle and
// handlerOf check for.
struct AlertAccess {
  static AlertAction* action(const Id& a) { return objectAs<AlertAction>(a.get()); }
  static AlertController* alert(const Id& a) { return objectAs<AlertController>(a.get()); }
  static void setStyle(const Id& alertId, std::int64_t style) {
    if (auto* a = alert(alertId)) a->preferredStyle_ = style;
  }
  static std::function<void(const Id&)> handlerOf(const Id& a) {
    auto* self = action(a);
    return self ? self->handler_ : nullptr;
  }
};

Class* AlertAction::runtimeClass() {
  using A = AlertAccess;
  static Class* cls =
      ClassBuilder("UIAlertAction", "NSObject")
          .native<AlertAction>()
          .method(act::actionWithTitle,
                  [](Class* self, Sel, act::OptS title, std::int64_t style, act::Handler handler) -> Id {
                    Id made = msg::NSObject::init(msg::NSObject::alloc(self));
                    // The fields are filled in if the new object really is an AlertAction;
                    // otherwise it is returned as init left it.
                    if (auto* a = A::action(made)) {
                      a->title_ = title;
                      a->style_ = style;
                      a->handler_ = std::move(handler);
                    }
                    return made;
                  })
          .method(act::title, [](AlertAction* self, Sel) { return self->title_; })
          .method(act::style, [](AlertAction* self, Sel) { return self->style_; })
          .method(act::isEnabled, [](AlertAction* self, Sel) { return self->enabled_; })
          .method(act::setEnabled, [](AlertAction* self, Sel, bool on) { self->enabled_ = on; })
          .build();
  return cls;
}

Class* AlertController::runtimeClass() {
  using A = AlertAccess;
  static Class* cls =
      ClassBuilder("UIAlertController", ViewController::runtimeClass())
          .native<AlertController>()
          .method(alert::alertControllerWithTitle,
                  [](Class* self, Sel, alert::OptS title, alert::OptS message, std::int64_t style) -> Id {
                    Id made = msg::NSObject::init(msg::NSObject::alloc(self));
                    vc::setTitle(made, title);
                    alert::setMessage(made, message);
                    A::setStyle(made, style);
                    return made;
                  })
          .method(alert::message, [](AlertController* self, Sel) { return self->message_; })
          .method(alert::setMessage, [](AlertController* self, Sel, alert::OptS text) { self->message_ = text; })
          .method(alert::preferredStyle, [](AlertController* self, Sel) { return self->preferredStyle_; })
          .method(alert::addAction,
                  [](AlertController* self, Sel, const Id& a) {
                    // Nil and objects of other classes are ignored, so the list holds
                    // AlertActions, in the order added and with duplicates kept.
                    if (A::action(a)) self->actions_.push_back(a);
                  })
          .method(alert::actions, [](AlertController* self, Sel) { return self->actions_; })
          .build();
  return cls;
}

bool AlertController::userTapsAction(const Id& alert, const std::string& title) {
  if (!AlertAccess::alert(alert) || !vc::presentingViewController(alert)) return false;
  for (const Id& a : alert::actions(alert)) {
    // The first enabled match wins: a disabled "OK" is passed over for an enabled "OK" behind it.
    // An action without a title matches no string, not even an empty one.
    if (act::title(a) != title || !act::isEnabled(a)) continue;
    auto handler = AlertAccess::handlerOf(a);
    // The completion holds its own copies of the handler and the action, since the list being
    // looped over is a temporary that may be gone by then. An action without a handler still
    // dismisses the alert. The true below means that the tap was accepted, not that the handler
    // has finished.
    vc::dismissViewController(alert, true, [handler, a] {
      if (handler) handler(a);
    });
    return true;
  }
  return false;
}

PF_REGISTER_CLASS("UIAlertAction", &AlertAction::runtimeClass);
PF_REGISTER_CLASS("UIAlertController", &AlertController::runtimeClass);

}  // namespace pf
