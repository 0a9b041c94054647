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
namespace m = msg::UIViewController;
namespace view = msg::UIView;

namespace {

constexpr std::uint64_t kFill = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

void fill(const Id& controllerView, const Id& window) {
  view::setFrame(controllerView, view::bounds(window));
  view::setAutoresizingMask(controllerView, kFill);
  view::addSubview(window, controllerView);
}

// Ends a transition now, or on the main queue when it is animated.
void finish(bool animated, std::function<void()> end) {
  if (animated)
    Queue::main()->async(std::move(end));
  else
    end();
}

}  // namespace

void detail::bringInRootViewController(const Id& controller, const Id& window) {
  Id v = m::view(controller);
  m::viewWillAppear(controller, false);
  fill(v, window);
  m::viewDidAppear(controller, false);
}

void detail::takeOutRootViewController(const Id& controller) {
  Id v = m::viewIfLoaded(controller);
  m::viewWillDisappear(controller, false);
  if (v) view::removeFromSuperview(v);
  m::viewDidDisappear(controller, false);
}

struct ViewControllerAccess {
  static ViewController* of(const Id& controller) { return objectAs<ViewController>(controller.get()); }

  static void present(ViewController* self, const Id& presented, bool animated, m::Completion completion) {
    Id me = retain(self);
    auto* target = of(presented);
    if (!target || presented == me) return;
    Id window = view::window(m::view(me));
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
    self->presented_ = presented;
    target->presenting_ = me;
    m::viewWillAppear(presented, animated);
    m::viewWillDisappear(me, animated);
    fill(m::view(presented), window);
    finish(animated, [me, presented, animated, completion = std::move(completion)] {
      m::viewDidAppear(presented, animated);
      m::viewDidDisappear(me, animated);
      if (completion) completion();
    });
  }

  // Takes PRESENTED's view (and whatever it presents) off the screen.
  static void removeChain(const Id& presented) {
    auto* target = of(presented);
    if (!target) return;
    if (target->presented_) {
      removeChain(target->presented_);
      of(target->presented_)->presenting_.reset();
      target->presented_ = nullptr;
    }
    if (Id v = m::viewIfLoaded(presented)) view::removeFromSuperview(v);
  }

  static void dismiss(ViewController* self, bool animated, m::Completion completion) {
    Id presenter = retain(self);
    if (!self->presented_) presenter = self->presenting_.lock();
    auto* owner = of(presenter);
    if (!owner || !owner->presented_) {
      if (completion) completion();
      return;
    }
    Id presented = owner->presented_;
    m::viewWillDisappear(presented, animated);
    m::viewWillAppear(presenter, animated);
    removeChain(presented);
    owner->presented_ = nullptr;
    of(presented)->presenting_.reset();
    finish(animated, [presenter, presented, animated, completion = std::move(completion)] {
      m::viewDidDisappear(presented, animated);
      m::viewDidAppear(presenter, animated);
      if (completion) completion();
    });
  }

  static Id loadedView(ViewController* self) {
    if (!self->view_) {
      m::loadView(self);
      if (!self->view_) m::setView(self, View::make(Screen::mainScreen()->bounds()));
      m::viewDidLoad(self);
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
          .method(msg::NSObject::init, [](ViewController* self, Sel) { return m::initWithNibName(self, std::nullopt, nullptr); })
          .method(m::initWithNibName,
                  [](ViewController* self, Sel, m::OptS nib, const Id& bundle) -> Id {
                    self->nibName_ = nib;
                    self->nibBundle_ = bundle;
                    return retain(self);
                  })
          .method(m::nibName, [](ViewController* self, Sel) { return self->nibName_; })
          .method(m::nibBundle, [](ViewController* self, Sel) { return self->nibBundle_; })
          .method(m::view, [](ViewController* self, Sel) { return A::loadedView(self); })
          .method(m::setView, [](ViewController* self, Sel, const Id& v) { self->view_ = v; })
          .method(m::viewIfLoaded, [](ViewController* self, Sel) { return self->view_; })
          .method(m::isViewLoaded, [](ViewController* self, Sel) { return self->view_ != nullptr; })
          .method(m::loadView,
                  [](ViewController* self, Sel) { m::setView(self, View::make(Screen::mainScreen()->bounds())); })
          .method(m::viewDidLoad, [](ViewController*, Sel) {})
          .method(m::viewWillAppear, [](ViewController*, Sel, bool) {})
          .method(m::viewDidAppear, [](ViewController*, Sel, bool) {})
          .method(m::viewWillDisappear, [](ViewController*, Sel, bool) {})
          .method(m::viewDidDisappear, [](ViewController*, Sel, bool) {})
          .method(m::presentViewController,
                  [](ViewController* self, Sel, const Id& vc, bool animated, m::Completion done) {
                    A::present(self, vc, animated, std::move(done));
                  })
          .method(m::dismissViewController,
                  [](ViewController* self, Sel, bool animated, m::Completion done) {
                    A::dismiss(self, animated, std::move(done));
                  })
          .method(m::presentedViewController, [](ViewController* self, Sel) { return self->presented_; })
          .method(m::presentingViewController, [](ViewController* self, Sel) { return self->presenting_.lock(); })
          .method(m::title, [](ViewController* self, Sel) { return self->title_; })
          .method(m::setTitle, [](ViewController* self, Sel, m::OptS t) { self->title_ = t; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIViewController", &ViewController::runtimeClass);

}  // namespace pf
