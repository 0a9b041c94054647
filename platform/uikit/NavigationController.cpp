/*
 * Implements the runtime class UINavigationController as a stack of child view controllers whose
 * last entry is the top. Pushing and popping change the stack first, then run a shared transition
 * that puts the top child's view in place and, while on screen, sends the appearance messages
 * around that step. When the controller itself appears or disappears, its overrides pass the
 * message on to the top child. A load step also gives view controllers the lookup of their
 * enclosing navigation controller.
 */
#include "platform/uikit/NavigationController.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewControllerOrientation.h"
#include "platform/uikit/detail/ControllerExtras.h"

namespace pf {
namespace navigation = msg::UINavigationController;
namespace vc = msg::UIViewController;
namespace view = msg::UIView;

// The stack holds a child at most once, and popping leaves at least the root in it.
struct NavigationControllerAccess {
  static NavigationController* of(const Id& nav) { return objectAs<NavigationController>(nav.get()); }
  static void setParent(const Id& child, const Id& parent) { detail::setParentViewController(child, parent); }
  static Id top(NavigationController* self) { return self->stack_.empty() ? nullptr : self->stack_.back(); }

  // The top child's view fills the navigation controller's view (when loaded);
  // the others' views leave it.
  static void showTop(NavigationController* self) {
    // Asks without loading the view. Children pushed before it loads are put in place later, from
    // viewDidLoad.
    Id container = vc::viewIfLoaded(self);
    if (!container) return;
    Id top = NavigationControllerAccess::top(self);
    for (const Id& child : self->stack_)
      if (child != top)
        if (Id v = vc::viewIfLoaded(child); v && view::superview(v) == container) view::removeFromSuperview(v);
    if (!top) return;
    Id v = vc::view(top);
    view::setFrame(v, view::bounds(container));
    view::setAutoresizingMask(v, UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // A view already in the container is not added again, so repeated calls only refresh its frame
    // and resizing.
    if (view::superview(v) != container) view::addSubview(container, v);
  }

  static bool onScreen(NavigationController* self) {
    Id v = vc::viewIfLoaded(self);
    return v && view::window(v);
  }

  // Replaces the top: LEAVING goes, ARRIVING comes, with appearance messages
  // while on screen.
  static void transition(NavigationController* self, const Id& leaving, const Id& arriving, bool animated) {
    // Off screen no appearance messages are sent here; the top child gets them when the navigation
    // controller itself appears.
    if (!onScreen(self)) {
      showTop(self);
      return;
    }
    if (leaving) vc::viewWillDisappear(leaving, animated);
    if (arriving) vc::viewWillAppear(arriving, animated);
    showTop(self);
    // Holds both controllers by value, so they live until a queued call has run.
    auto end = [leaving, arriving, animated] {
      if (leaving) vc::viewDidDisappear(leaving, animated);
      if (arriving) vc::viewDidAppear(arriving, animated);
    };
    // With animation the closing messages wait for the main queue and arrive after push or pop has
    // returned; without it they are sent before the return.
    if (animated) Queue::main()->async(end);
    else end();
  }

  static void push(NavigationController* self, const Id& child, bool animated) {
    // Anything but a view controller, the navigation controller itself, or a child already on the
    // stack is ignored.
    if (!objectAs<ViewController>(child.get()) || child.get() == self) return;
    if (std::find(self->stack_.begin(), self->stack_.end(), child) != self->stack_.end()) return;
    // Read before the child is added, or the child would be taken for the one leaving. It is nil
    // for the first push.
    Id leaving = top(self);
    self->stack_.push_back(child);
    // Set before the transition, so the child can already find its navigation controller in
    // viewWillAppear.
    setParent(child, retain(self));
    transition(self, leaving, child, animated);
  }

  static Id pop(NavigationController* self, bool animated) {
    // The root stays: with one child or none, nothing changes and the answer is nil.
    if (self->stack_.size() < 2) return nullptr;
    Id leaving = self->stack_.back();
    self->stack_.pop_back();
    transition(self, leaving, top(self), animated);
    // Cleared after the transition, so the leaving child still has its parent in
    // viewWillDisappear. With animation, its viewDidDisappear comes after this.
    setParent(leaving, nullptr);
    return leaving;
  }
};

Id NavigationController::make(const Id& root) {
  return navigation::initWithRootViewController(msg::NSObject::alloc(runtimeClass()), root);
}

Class* NavigationController::runtimeClass() {
  using A = NavigationControllerAccess;
  static Class* cls = [] {
    ClassBuilder builder("UINavigationController", ViewController::runtimeClass());
    // The class being built, not the receiver's: super sends start from its superclass, so an
    // instance of a subclass does not come back to the same method without end.
    Class* self = builder.cls();
    // The navigation controller's own appearance reaches its top child.
    auto forward = [self](const Message<void(bool)>& appearance) {
      // The message is captured by reference and must outlive the class, so pass a lasting message
      // constant and not a temporary.
      return [self, &appearance](NavigationController* me, Sel, bool animated) {
        appearance.sendSuper(self->superclass(), me, animated);
        // The top is looked up at each send, after the superclass has run, so a stack changed
        // meanwhile is respected. Children below the top get nothing.
        if (Id top = A::top(me)) appearance(top, animated);
      };
    };
    return builder.native<NavigationController>()
        .method(navigation::initWithRootViewController,
                [self](NavigationController* me, Sel, const Id& root) -> Id {
                  Id made = vc::initWithNibName.sendSuper(self->superclass(), retain(me), std::nullopt, nullptr);
                  // The root is pushed on the object the superclass's initializer answered, which
                  // need not be the receiver. Without a root the stack starts empty.
                  if (auto* nav = A::of(made); nav && root) A::push(nav, root, false);
                  return made;
                })
        .method(vc::viewDidLoad,
                [self](NavigationController* me, Sel) {
                  vc::viewDidLoad.sendSuper(self->superclass(), me);
                  A::showTop(me);
                })
        .method(vc::viewWillAppear, forward(vc::viewWillAppear))
        .method(vc::viewDidAppear, forward(vc::viewDidAppear))
        .method(vc::viewWillDisappear, forward(vc::viewWillDisappear))
        .method(vc::viewDidDisappear, forward(vc::viewDidDisappear))
        .method(navigation::viewControllers, [](NavigationController* me, Sel) { return me->stack_; })
        .method(navigation::topViewController, [](NavigationController* me, Sel) { return A::top(me); })
        .method(navigation::visibleViewController,
                [](NavigationController* me, Sel) -> Id {
                  // A controller presented by the navigation controller itself comes before the
                  // top of the stack.
                  if (Id presented = vc::presentedViewController(me)) return presented;
                  return A::top(me);
                })
        .method(navigation::pushViewController,
                [](NavigationController* me, Sel, const Id& child, bool animated) { A::push(me, child, animated); })
        .method(navigation::popViewController,
                [](NavigationController* me, Sel, bool animated) { return A::pop(me, animated); })
        .method(navigation::isNavigationBarHidden,
                [](NavigationController* me, Sel) { return me->navigationBarHidden_; })
        .method(navigation::setNavigationBarHidden,
                [](NavigationController* me, Sel, bool hidden, bool) { me->navigationBarHidden_ = hidden; })
        .build();
  }();
  return cls;
}

PF_LOAD_CODE(viewControllerNavigationController) {
  addMethod(ViewController::runtimeClass(), vc::navigationController, [](Object* me, Sel) -> Id {
    // Starts at the parent, so a navigation controller does not answer itself, and the nearest one
    // wins: a child nested two levels below one finds it on the second step.
    for (Id parent = vc::parentViewController(me); parent; parent = vc::parentViewController(parent))
      if (NavigationControllerAccess::of(parent)) return parent;
    return nullptr;
  });
}

PF_REGISTER_CLASS("UINavigationController", &NavigationController::runtimeClass);

}  // namespace pf
