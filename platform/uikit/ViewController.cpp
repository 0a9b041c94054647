/*
 * Builds the UIViewController runtime class and runs the transitions that put controllers' views
 * into a window and take them out again. A presentation is a pair of links, strong from presenter
 * to presented and weak on the way back, and both are set or cleared before the closing appearance
 * messages go out. Views load lazily through one path, so merely asking for a view can run
 * loadView and viewDidLoad. The two root functions do the same work for a window's root
 * controller, without links, animation or completion.
 */
#include "platform/uikit/ViewController.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/View.h"
#include "platform/uikit/detail/Appearance.h"

namespace pf {
namespace vc = msg::UIViewController;
namespace view = msg::UIView;

namespace {

constexpr std::uint64_t kFill = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

// Takes the window's bounds, not its frame, because a subview's frame is in its parent's own
// coordinates. The size is set before addSubview:, so the move messages already find the view at
// its final size.
void fill(const Id& controllerView, const Id& window) {
  view::setFrame(controllerView, view::bounds(window));
  view::setAutoresizingMask(controllerView, kFill);
  view::addSubview(window, controllerView);
}

// Ends a transition now, or on the main queue when it is animated.
void finish(bool animated, std::function<void()> end) {
  // An animated end runs after the presenting or dismissing call has returned; an unanimated one
  // runs inside that call.
  if (animated) Queue::main()->async(std::move(end));
  else end();
}

}  // namespace

// Asking for the view first makes a lazy load, viewDidLoad included, happen before
// viewWillAppear:.
void detail::bringInRootViewController(const Id& controller, const Id& window) {
  Id v = vc::view(controller);
  vc::viewWillAppear(controller, false);
  fill(v, window);
  vc::viewDidAppear(controller, false);
}

void detail::takeOutRootViewController(const Id& controller) {
  // viewIfLoaded keeps a controller whose view was never made from loading one just to remove it.
  // The two disappearance messages are sent either way.
  Id v = vc::viewIfLoaded(controller);
  vc::viewWillDisappear(controller, false);
  if (v) view::removeFromSuperview(v);
  vc::viewDidDisappear(controller, false);
}

struct ViewControllerAccess {
  static ViewController* of(const Id& controller) { return objectAs<ViewController>(controller.get()); }

  // Links the two controllers, then sends the appearance messages around adding the view. A nil
  // target, one that is no view controller, or the presenter itself is dropped without a log line
  // or completion.
  static void present(ViewController* self, const Id& presented, bool animated, vc::Completion completion) {
    Id me = retain(self);
    auto* target = of(presented);
    if (!target || presented == me) return;
    // Sending view loads the presenter's view if needed; a view just made has no window unless
    // loading put it in one, so this ends in the warning below.
    Id window = view::window(vc::view(me));
    if (!window) {
      systemLog(format("Warning: Attempt to present %@ on %@ whose view is not in the window hierarchy!",
                       msg::NSObject::description(presented), msg::NSObject::description(me)));
      return;
    }
    if (self->presented_ || target->presenting_.lock()) {
      systemLog(format("Warning: Attempt to present %@ on %@ which is already presenting %@",
                       msg::NSObject::description(presented), msg::NSObject::description(me),
                       msg::NSObject::description(self->presented_)));
      return;
    }
    // Both links are in place before any message is sent, so an override of viewWillAppear: can
    // already read presentingViewController, and a second present from there is refused.
    self->presented_ = presented;
    target->presenting_ = me;
    vc::viewWillAppear(presented, animated);
    vc::viewWillDisappear(me, animated);
    fill(vc::view(presented), window);
    // The closure holds both controllers strongly, so they live until the deferred messages have
    // been sent.
    finish(animated, [me, presented, animated, completion = std::move(completion)] {
      vc::viewDidAppear(presented, animated);
      vc::viewDidDisappear(me, animated);
      if (completion) completion();
    });
  }

  // Takes PRESENTED's view (and whatever it presents) off the screen.
  static void removeChain(const Id& presented) {
    // Works from the deepest controller up. If A presents B and B presents C, removeChain(B) first
    // removes C's view, cuts the link between B and C, then removes B's view. The link between A
    // and B is left to the caller, and C gets no appearance messages from here.
    auto* target = of(presented);
    if (!target) return;
    if (target->presented_) {
      removeChain(target->presented_);
      // The back link is cleared first, since C is reached through presented_ and the next line
      // may drop the last reference to it.
      of(target->presented_)->presenting_.reset();
      target->presented_ = nullptr;
    }
    if (Id v = vc::viewIfLoaded(presented)) view::removeFromSuperview(v);
  }

  static void dismiss(ViewController* self, bool animated, vc::Completion completion) {
    Id presenter = retain(self);
    // A receiver that presents something dismisses that; otherwise it is itself the one to go, and
    // its presenter is looked up. With A, B and C stacked, B dismisses C, C dismisses itself
    // through B, and A dismisses both B and C.
    if (!self->presented_) presenter = self->presenting_.lock();
    auto* owner = of(presenter);
    if (!owner || !owner->presented_) {
      // With nothing to dismiss the completion still runs, at once, even when animated is true.
      if (completion) completion();
      return;
    }
    // This strong copy keeps the controller alive once owner->presented_ is cleared below.
    Id presented = owner->presented_;
    vc::viewWillDisappear(presented, animated);
    vc::viewWillAppear(presenter, animated);
    removeChain(presented);
    owner->presented_ = nullptr;
    of(presented)->presenting_.reset();
    finish(animated, [presenter, presented, animated, completion = std::move(completion)] {
      vc::viewDidDisappear(presented, animated);
      vc::viewDidAppear(presenter, animated);
      if (completion) completion();
    });
  }

  static Id loadedView(ViewController* self) {
    if (!self->view_) {
      vc::loadView(self);
      // An overridden loadView may leave the view unset, so a plain one the size of the screen is
      // put in before viewDidLoad, which can then count on having a view.
      if (!self->view_) vc::setView(self, View::make(Screen::mainScreen()->bounds()));
      vc::viewDidLoad(self);
    }
    return self->view_;
  }
};

Id ViewController::make(Class* cls) { return msg::NSObject::init(msg::NSObject::alloc(cls)); }

Class* ViewController::runtimeClass() {
  using A = ViewControllerAccess;
  static Class* cls =
      ClassBuilder("UIViewController", Responder::runtimeClass())
          .native<ViewController>()
          .method(msg::NSObject::init,
                  [](ViewController* self, Sel) { return vc::initWithNibName(self, std::nullopt, nullptr); })
          .method(vc::initWithNibName,
                  [](ViewController* self, Sel, vc::OptS nib, const Id& bundle) -> Id {
                    // The nib name and bundle are only recorded; the default loadView does not
                    // read them.
                    self->nibName_ = nib;
                    self->nibBundle_ = bundle;
                    return retain(self);
                  })
          .method(vc::nibName, [](ViewController* self, Sel) { return self->nibName_; })
          .method(vc::nibBundle, [](ViewController* self, Sel) { return self->nibBundle_; })
          .method(vc::view, [](ViewController* self, Sel) { return A::loadedView(self); })
          .method(vc::setView, [](ViewController* self, Sel, const Id& v) { self->view_ = v; })
          .method(vc::viewIfLoaded, [](ViewController* self, Sel) { return self->view_; })
          .method(vc::isViewLoaded, [](ViewController* self, Sel) { return self->view_ != nullptr; })
          .method(vc::loadView,
                  [](ViewController* self, Sel) { vc::setView(self, View::make(Screen::mainScreen()->bounds())); })
          .method(vc::viewDidLoad, [](ViewController*, Sel) {})
          .method(vc::viewWillAppear, [](ViewController*, Sel, bool) {})
          .method(vc::viewDidAppear, [](ViewController*, Sel, bool) {})
          .method(vc::viewWillDisappear, [](ViewController*, Sel, bool) {})
          .method(vc::viewDidDisappear, [](ViewController*, Sel, bool) {})
          .method(vc::presentViewController,
                  [](ViewController* self, Sel, const Id& vc, bool animated, vc::Completion done) {
                    A::present(self, vc, animated, std::move(done));
                  })
          .method(vc::dismissViewController, [](ViewController* self, Sel, bool animated,
                                                vc::Completion done) { A::dismiss(self, animated, std::move(done)); })
          .method(vc::presentedViewController, [](ViewController* self, Sel) { return self->presented_; })
          .method(vc::presentingViewController, [](ViewController* self, Sel) { return self->presenting_.lock(); })
          .method(vc::title, [](ViewController* self, Sel) { return self->title_; })
          .method(vc::setTitle, [](ViewController* self, Sel, vc::OptS t) { self->title_ = t; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIViewController", &ViewController::runtimeClass);

}  // namespace pf
