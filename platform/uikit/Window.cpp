/*
 * Shows, hides, orders and activates the windows of an app process, with their shared state in one
 * WindowList. A change of hidden state, made on the view or on its layer, ends in
 * WindowAccess::follow, which compares it with the visible list and carries out the difference:
 * notifications, the root controller's appearance, loss of key status. Key status is taken through
 * makeKey, which updates the list and sends the resign and become messages. init comes first: it
 * hides the new window and enters it in the list.
 */
#include "platform/uikit/Window.h"

#include <algorithm>

#include "platform/app/NotificationCenter.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/detail/Appearance.h"
#include "platform/uikit/detail/WindowList.h"

namespace pf {
namespace window = msg::UIWindow;

detail::WindowList& detail::WindowList::current() {
  static auto* shared = new PerProcess<WindowList>();
  // The list lives as long as the app process; the reference stays valid
  // for the calls of one main-thread flow.
  return *shared->get([] { return std::make_shared<WindowList>(); });
}

struct WindowAccess {
  static void post(const char* name, Window* window) {
    NotificationCenter::defaultCenter()->post(name, retain(window));
  }

  // Whatever hides or shows the window (setHidden:, its layer's
  // setHidden:), its place on screen follows its layer's hidden state: on
  // the visible list while shown, never key while hidden.
  static void show(Window* self, bool hidden) {
    msg::UIView::setHidden.sendSuper(View::runtimeClass(), retain(self), hidden);
    follow(self);  // the layer told the window already when it changed
  }

  static void follow(Window* self) {
    auto& list = detail::WindowList::current();
    Id me = retain(self);
    const bool hidden = msg::UIView::isHidden(me);
    const bool listed = std::find(list.visible.begin(), list.visible.end(), me) != list.visible.end();
    // Equal flags mean there is work: both false is a shown window not yet listed, both true a
    // hidden one still listed. Differing flags already agree with the list, so a second call for
    // the same change stops here.
    if (listed != hidden) return;
    if (!hidden) {
      // Listed before anyone is told, so a nested follow sees the window as shown. If the root's
      // appearance hides it again, that nested call runs the hiding branch.
      list.visible.push_back(me);
      post(UIWindowDidBecomeVisibleNotification, self);
      if (self->rootViewController_) detail::bringInRootViewController(self->rootViewController_, me);
      return;
    }
    if (self->rootViewController_) detail::takeOutRootViewController(self->rootViewController_);
    if (list.key.lock() == me) {
      // Sent while list.key still names this window, so isKeyWindow answers true during
      // resignKeyWindow and false after the reset.
      window::resignKeyWindow(me);
      list.key.reset();
    }
    post(UIWindowDidBecomeHiddenNotification, self);
    // This may drop the last outside reference; me keeps the window alive until follow returns.
    list.visible.erase(std::remove(list.visible.begin(), list.visible.end(), me), list.visible.end());
  }

  // On a visible window the old root leaves before the field changes, and the new one is stored
  // before its appearance starts, so rootViewController already answers it then. On a hidden
  // window the controller is just stored; follow brings it in at the next showing.
  static void setRoot(Window* self, const Id& controller) {
    Id me = retain(self);
    Id old = self->rootViewController_;
    if (old == controller) return;
    bool visible = !msg::UIView::isHidden(me);
    if (old && visible) detail::takeOutRootViewController(old);
    self->rootViewController_ = controller;
    if (controller && visible) detail::bringInRootViewController(controller, me);
  }

  static void makeKey(Window* self) {
    auto& list = detail::WindowList::current();
    Id me = retain(self);
    // A hidden window is never key: it could take no event.
    if (msg::UIView::isHidden(me)) return;
    Id old = list.key.lock();
    if (old == me) return;
    if (old) window::resignKeyWindow(old);
    // Stored between the two messages: the old window resigns while still key, and the new one is
    // already key when becomeKeyWindow reaches it.
    list.key = me;
    window::becomeKeyWindow(me);
  }

  static Id init(Window* self, const CGRect& frame) {
    Id me = msg::UIView::initWithFrame.sendSuper(View::runtimeClass(), self, frame);
    if (!me) return me;
    // When the layer reports this change, follow finds the window hidden and unlisted and returns,
    // so a new window posts nothing.
    msg::CALayer::setHidden(msg::UIView::layer(me), true);  // windows start hidden
    auto& list = detail::WindowList::current();
    self->order_ = ++list.made;
    std::erase_if(list.windows, [](const auto& w) { return w.expired(); });
    list.windows.push_back(std::static_pointer_cast<Window>(me));
    return me;
  }
};

std::shared_ptr<Window> Window::make(const CGRect* frame) {
  Id window = msg::NSObject::alloc(runtimeClass());
  return objectAs<Window>(frame ? msg::UIView::initWithFrame(window, *frame) : msg::NSObject::init(window));
}

std::vector<Id> Window::allWindows() {
  auto& list = detail::WindowList::current();
  std::vector<std::shared_ptr<Window>> live;
  for (const auto& weak : list.windows)
    if (auto w = weak.lock()) live.push_back(w);
  // Levels are read by message, so an overridden windowLevel counts. Windows with (level, order_)
  // of (10, 1), (0, 3) and (0, 2) come out as (0, 2), (0, 3), (10, 1).
  std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
    double la = window::windowLevel(a), lb = window::windowLevel(b);
    return la != lb ? la < lb : a->order_ < b->order_;
  });
  return std::vector<Id>(live.begin(), live.end());
}

Id Window::keyWindow() { return detail::WindowList::current().key.lock(); }

Class* Window::runtimeClass() {
  using A = WindowAccess;
  // becomeKeyWindow and resignKeyWindow just post; the key window itself changes in makeKey and
  // follow. An override that does not call super loses the notification.
  static Class* cls =
      ClassBuilder("UIWindow", View::runtimeClass())
          .native<Window>()
          .method(msg::NSObject::init,
                  [](Window* self, Sel) { return msg::UIView::initWithFrame(self, Screen::mainScreen()->bounds()); })
          .method(msg::UIView::initWithFrame, [](Window* self, Sel, const CGRect& f) { return A::init(self, f); })
          .method(msg::UIView::setHidden, [](Window* self, Sel, bool hidden) { A::show(self, hidden); })
          .method(msg::CALayerDelegate::layerDidChangeHidden, [](Window* self, Sel, const Id&) { A::follow(self); })
          .method(window::windowLevel, [](Window* self, Sel) { return self->level_; })
          .method(window::setWindowLevel, [](Window* self, Sel, double level) { self->level_ = level; })
          .method(window::makeKeyAndVisible,
                  [](Window* self, Sel) {
                    // Showing comes first because makeKey ignores a hidden window, and a window
                    // fresh from init is hidden.
                    msg::UIView::setHidden(self, false);
                    // Hidden again while it was being shown (its root's
                    // appearance hid it), it does not become key.
                    window::makeKeyWindow(self);
                  })
          .method(window::makeKeyWindow, [](Window* self, Sel) { A::makeKey(self); })
          .method(window::becomeKeyWindow, [](Window* self, Sel) { A::post(UIWindowDidBecomeKeyNotification, self); })
          .method(window::resignKeyWindow, [](Window* self, Sel) { A::post(UIWindowDidResignKeyNotification, self); })
          .method(window::isKeyWindow, [](Window* self, Sel) { return Window::keyWindow().get() == self; })
          .method(window::rootViewController, [](Window* self, Sel) { return self->rootViewController_; })
          .method(window::setRootViewController, [](Window* self, Sel, const Id& vc) { A::setRoot(self, vc); })
          .build();
  return cls;
}

Class* TextEffectsWindow::runtimeClass() {
  static Class* cls = ClassBuilder("UITextEffectsWindow", Window::runtimeClass()).native<TextEffectsWindow>().build();
  return cls;
}

std::shared_ptr<Window> TextEffectsWindow::shared() {
  static auto* shared = new PerProcess<Window>();
  return shared->get([] {
    auto window = objectAs<Window>(msg::NSObject::init(msg::NSObject::alloc(runtimeClass())));
    // Level 10 sorts it in front of normal windows (0) and behind the status bar level (1000). It
    // is still hidden here, so the user of it has to show it.
    window::setWindowLevel(window, UIWindowLevelNormal + 10);
    return window;
  });
}

PF_REGISTER_CLASS("UIWindow", &Window::runtimeClass);
PF_REGISTER_CLASS("UITextEffectsWindow", &TextEffectsWindow::runtimeClass);

}  // namespace pf
