/*
 * Adds orientation, popover and parent answers to the existing UIViewController class when the
 * code loads. State that has no field in ViewController sits in an extras object associated with
 * each controller and made on first access. Rotation attempts are not carried out: they question
 * the topmost controller and leave the answers in one shared record, which lastRotationAttempt
 * copies out. Questions to controllers go by selector, so a subclass's override decides the
 * result.
 */
#include "platform/uikit/ViewControllerOrientation.h"

#include "platform/app/DeviceIdiom.h"
#include "platform/app/ProcessInfo.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/ControllerExtras.h"

namespace pf {
namespace vc = msg::UIViewController;

namespace {

// What a view controller keeps beside its own state: its presentation
// style, popover and container.
struct ControllerExtras : Object {
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFViewControllerExtras", "NSObject").native<ControllerExtras>().build();
    return cls;
  }
  // With this default popoverPresentationController answers nil until the style is set to popover.
  std::int64_t modalPresentationStyle = UIModalPresentationFullScreen;
  Id popover;
  // Weak, so a child does not keep its container alive; parentViewController answers nil once the
  // container is gone.
  WeakId parent;
};

// The controller owns its extras and they own this object, so the link back to the controller is
// weak to avoid a cycle that would never be freed.
struct PopoverPresentation : Object {
  WeakId presented;
  Id sourceView;
  CGRect sourceRect{};
};

// Only the address serves as the association key; the value is never read.
const char kExtrasKey = 0;

// Finds the extras or makes them, so even a plain read such as parentViewController attaches an
// object. The association retains it, which keeps the returned reference good while the controller
// lives.
ControllerExtras& extrasOf(const Object* controller) {
  if (auto* extras = objectAs<ControllerExtras>(getAssociatedObject(controller, &kExtrasKey).get())) return *extras;
  auto extras = make<ControllerExtras>();
  setAssociatedObject(controller, &kExtrasKey, extras, AssociationPolicy::RetainNonatomic);
  return *extras;
}

Class* popoverClass() {
  namespace pp = msg::UIPopoverPresentationController;
  static Class* cls =
      ClassBuilder("UIPopoverPresentationController", "NSObject")
          .native<PopoverPresentation>()
          .method(pp::presentedViewController, [](PopoverPresentation* self, Sel) { return self->presented.lock(); })
          .method(pp::sourceView, [](PopoverPresentation* self, Sel) { return self->sourceView; })
          .method(pp::setSourceView, [](PopoverPresentation* self, Sel, const Id& v) { self->sourceView = v; })
          .method(pp::sourceRect, [](PopoverPresentation* self, Sel) { return self->sourceRect; })
          .method(pp::setSourceRect, [](PopoverPresentation* self, Sel, const CGRect& r) { self->sourceRect = r; })
          .build();
  return cls;
}

RotationAttempt& rotationRecord() {
  static RotationAttempt record;
  return record;
}

bool onPad() {
  return msg::UIDevice::userInterfaceIdiom(msg::UIDevice::currentDevice(DeviceInfo::runtimeClass())) ==
         UIUserInterfaceIdiomPad;
}

// The controller on top of the key window: its root, then what each presents.
Id topOfKeyWindow() {
  Id window = Window::keyWindow();
  Id top = window ? msg::UIWindow::rootViewController(window) : nullptr;
  // Follows the presentation links up: a root A presenting B, which presents C, gives C. Without a
  // key window or a root the result is nil.
  for (Id next = top ? vc::presentedViewController(top) : nullptr; next; next = vc::presentedViewController(top))
    top = next;
  return top;
}

void attemptRotation() {
  // Works on a copy and stores it last, so a controller that calls lastRotationAttempt while being
  // asked still gets the previous attempt. With no controller on top the attempt still counts,
  // with false and a mask of 0.
  RotationAttempt attempt = rotationRecord();
  attempt.count++;
  attempt.topController = topOfKeyWindow();
  attempt.shouldAutorotate = attempt.topController && vc::shouldAutorotate(attempt.topController);
  attempt.mask = attempt.shouldAutorotate ? vc::supportedInterfaceOrientations(attempt.topController) : 0;
  rotationRecord() = attempt;
}

}  // namespace

RotationAttempt lastRotationAttempt() { return rotationRecord(); }

void detail::setParentViewController(const Id& child, const Id& parent) {
  // A nil child is ignored; a nil parent clears the link.
  if (child) extrasOf(child.get()).parent = parent;
}

// The methods go on the base class, so subclasses inherit them unless they define their own.
PF_LOAD_CODE(viewControllerOrientation) {
  Class* cls = ViewController::runtimeClass();
  addMethod(cls, vc::parentViewController, [](Object* self, Sel) { return extrasOf(self).parent.lock(); });
  addMethod(cls, vc::shouldAutorotate, [](Object*, Sel) { return true; });
  addMethod(cls, vc::supportedInterfaceOrientations, [](Object*, Sel) -> std::uint64_t {
    // 26 is 2 + 8 + 16, the bits of orientations 1, 3 and 4; a pad's 30 adds 4, the bit of upside
    // down.
    return onPad() ? UIInterfaceOrientationMaskAll : UIInterfaceOrientationMaskAllButUpsideDown;
  });
  addMethod(cls, vc::shouldAutorotateToInterfaceOrientation, [](Object* self, Sel, std::int64_t orientation) {
    // Rejects unknown (0) and anything outside 1 to 4 before the shift, which would be undefined
    // for a negative count or one of 64 and more.
    if (orientation < UIInterfaceOrientationPortrait || orientation > UIInterfaceOrientationLandscapeLeft) return false;
    // With the mask 26, orientation 3 gives 1 << 3 = 8 and 26 & 8 is 8, so YES; orientation 2
    // gives 4 and 26 & 4 is 0, so NO.
    return (vc::supportedInterfaceOrientations(self) & (std::uint64_t{1} << orientation)) != 0;
  });
  addMethod(cls, vc::preferredInterfaceOrientationForPresentation,
            [](Object*, Sel) -> std::int64_t { return UIInterfaceOrientationPortrait; });
  addMethod(cls, vc::attemptRotationToDeviceOrientation, [](Class*, Sel) { attemptRotation(); });
  addMethod(cls, vc::modalPresentationStyle, [](Object* self, Sel) { return extrasOf(self).modalPresentationStyle; });
  addMethod(cls, vc::setModalPresentationStyle,
            [](Object* self, Sel, std::int64_t style) { extrasOf(self).modalPresentationStyle = style; });
  addMethod(cls, vc::popoverPresentationController, [](Object* self, Sel) -> Id {
    ControllerExtras& extras = extrasOf(self);
    // The style is tested on each call. Switching away from popover hides the object but keeps it,
    // so switching back answers the same one with its source view and rectangle intact.
    if (extras.modalPresentationStyle != UIModalPresentationPopover) return nullptr;
    if (!extras.popover) {
      extras.popover = msg::NSObject::init(msg::NSObject::alloc(popoverClass()));
      if (auto* popover = objectAs<PopoverPresentation>(extras.popover.get())) popover->presented = retain(self);
    }
    return extras.popover;
  });
}

PF_REGISTER_CLASS("UIPopoverPresentationController", &popoverClass);

}  // namespace pf
