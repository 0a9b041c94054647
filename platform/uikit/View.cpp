/*
 * Implements the view tree on top of a parallel tree of layers. Geometry and visibility live in
 * each view's layer, while the parent link, child list and flags live in the view, and the first
 * responder is held by the window. Moving a view sends the will-callbacks, gives up a first
 * responder inside it if the window changes, relinks views and layers, and then sends the
 * did-callbacks. Size changes flow down through setFrame and the autoresizing masks. Questions
 * about the window or the first responder walk up the superviews, so they depend on the links
 * still being in place.
 */
#include "platform/uikit/View.h"

#include <algorithm>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/detail/ColorBridge.h"

namespace pf {
namespace view = msg::UIView;

// The native work behind the method table. Steps that a subclass may override are sent as
// messages, while private state is touched directly.
struct ViewAccess {
  static std::shared_ptr<Layer> layer(View* self) {
    // The layer is made on first use, from the layerClass of the receiver's own class, so a
    // subclass can supply another kind. A plain Layer stands in when that yields no Layer.
    if (!self->layer_) {
      self->layer_ = objectAs<Layer>(msg::CALayer::layer(view::layerClass(classOf(self))));
      if (!self->layer_) self->layer_ = make<Layer>();
      msg::CALayer::setDelegate(self->layer_, retain(self));
    }
    return self->layer_;
  }

  // The change of one axis shared among its flexible parts (before, size,
  // after) in proportion to their sizes, or evenly when they are all zero.
  static void share(double delta, bool flexBefore, bool flexSize, bool flexAfter, double& before, double& size,
                    double after) {
    // Fixed parts count as zero, so they neither receive a share nor weigh on the others' shares.
    double parts[3] = {flexBefore ? before : 0, flexSize ? size : 0, flexAfter ? after : 0};
    int flexible = int(flexBefore) + int(flexSize) + int(flexAfter);
    if (!flexible) return;
    double total = parts[0] + parts[1] + parts[2];
    auto portion = [&](int i, bool flex) {
      // With delta 30, a flexible size of 60 and a flexible trailing margin of 40, the size takes
      // 30 * 60 / 100 = 18. A total of zero or less, which a child overhanging its parent can
      // give, falls back to equal parts and avoids dividing by zero.
      return !flex ? 0 : total > 0 ? delta * parts[i] / total : delta / flexible;
    };
    // The trailing margin has no stored value: its share, 12 in the example above, is simply what
    // is left over once origin and size are set.
    before += portion(0, flexBefore);
    size += portion(1, flexSize);
  }

  static void autoresize(View* self, CGSize oldSize, CGSize newSize) {
    if (!self->autoresizesSubviews_ || oldSize == newSize) return;
    // Iterates over a copy, since setFrame is a message whose override may add or remove subviews.
    for (const Id& child : std::vector<Id>(self->subviews_)) {
      auto mask = view::autoresizingMask(child);
      if (!mask) continue;
      // The child's frame still fits the old parent size here, so the trailing margins below are
      // measured against oldSize.
      CGRect f = view::frame(child);
      share(newSize.width - oldSize.width, mask & UIViewAutoresizingFlexibleLeftMargin,
            mask & UIViewAutoresizingFlexibleWidth, mask & UIViewAutoresizingFlexibleRightMargin, f.origin.x,
            f.size.width, oldSize.width - f.maxX());
      share(newSize.height - oldSize.height, mask & UIViewAutoresizingFlexibleTopMargin,
            mask & UIViewAutoresizingFlexibleHeight, mask & UIViewAutoresizingFlexibleBottomMargin, f.origin.y,
            f.size.height, oldSize.height - f.maxY());
      // Goes through setFrame, so the child in turn resizes its own subviews.
      view::setFrame(child, f);
    }
  }

  // Sends MESSAGE's step to VIEW and every view below it, parents first.
  template <class Step>
  static void eachInTree(const Id& view, const Step& step) {
    // The step runs before the child list is read, so subviews added or removed by a parent's
    // callback are taken into account.
    step(view);
    for (const Id& child : view::subviews(view)) eachInTree(child, step);
  }
  static void willMoveToWindow(const Id& view, const Id& window) {
    eachInTree(view, [&](const Id& v) { view::willMoveToWindow(v, window); });
  }
  static void didMoveToWindow(const Id& view) {
    eachInTree(view, [](const Id& v) { view::didMoveToWindow(v); });
  }

  static Id windowOf(View* self) {
    // The walk starts at the view itself, so a window is its own window; a tree without a Window
    // at its root gives null.
    for (Id v = retain(self); v; v = view::superview(v))
      if (objectAs<Window>(v.get())) return v;
    return nullptr;
  }

  static void insert(View* self, const Id& child, std::size_t index) {
    auto view = objectAs<View>(child);
    if (!view || view.get() == self) return;
    // Keeps the child alive while it is detached, as the old parent's list may hold the last other
    // reference.
    Id keep = child;
    Id me = retain(self);
    Id oldParent = view->superview_.lock();
    Id oldWindow = windowOf(view.get());
    Id newWindow = windowOf(self);
    // A child already here is only reordered, without callbacks. The index is clamped after the
    // erase: moving a to the front of [a, b, c] with SIZE_MAX gives index 2 and [b, c, a].
    if (oldParent.get() == self) {
      auto& list = self->subviews_;
      list.erase(std::find(list.begin(), list.end(), child));
      index = std::min(index, list.size());
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), child);
      msg::CALayer::insertSublayerAtIndex(layer(self), layer(view.get()), static_cast<unsigned>(index));
      return;
    }
    view::willMoveToSuperview(child, me);
    if (oldWindow != newWindow) {
      willMoveToWindow(child, newWindow);
      // Must run before the detach, because a responder finds its window through its superviews.
      // It is forced: a view that refuses to resign still loses the role when it leaves the
      // window.
      resignInside(objectAs<View>(oldWindow.get()), view.get(), true);
    }
    if (oldParent) {
      view::willRemoveSubview(oldParent, child);
      detach(objectAs<View>(oldParent.get()), view.get());
    }
    // Clamped only now, as the callbacks and the detach may have changed the list. SIZE_MAX from
    // addSubview therefore means append.
    index = std::min(index, self->subviews_.size());
    self->subviews_.insert(self->subviews_.begin() + static_cast<std::ptrdiff_t>(index), child);
    view->superview_ = me;
    // The sublayer goes in at the same index, so the drawing order follows the subview order.
    msg::CALayer::insertSublayerAtIndex(layer(self), layer(view.get()), static_cast<unsigned>(index));
    view::didMoveToSuperview(child);
    if (oldWindow != newWindow) didMoveToWindow(child);
    view::didAddSubview(me, child);
  }

  // Only unlinks, on the view side and the layer side; the callers send the callbacks around it.
  static void detach(View* parent, View* child) {
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [child](const Id& v) { return v.get() == child; }), list.end());
    child->superview_.reset();
    msg::CALayer::removeFromSuperlayer(layer(child));
  }

  static void remove(View* self) {
    // The parent's list may own the last reference, and the did-callbacks still need the view
    // after it has been unlinked.
    Id me = retain(self);
    Id parent = self->superview_.lock();
    if (!parent) return;
    // Taken before unlinking, when the walk up can still reach the window. A view outside a window
    // skips the window callbacks.
    Id oldWindow = windowOf(self);
    view::willRemoveSubview(parent, me);
    view::willMoveToSuperview(me, nullptr);
    if (oldWindow) {
      willMoveToWindow(me, nullptr);
      resignInside(objectAs<View>(oldWindow.get()), self, true);
    }
    detach(objectAs<View>(parent.get()), self);
    view::didMoveToSuperview(me);
    if (oldWindow) didMoveToWindow(me);
  }

  // A view counts as inside itself, which isDescendantOfView passes on to its callers.
  static bool contains(View* ancestor, const Id& view) {
    for (Id v = view; v; v = view::superview(v))
      if (v.get() == ancestor) return true;
    return false;
  }

  // Resigns WINDOW's first responder when it lies inside SCOPE; FORCE clears
  // it also when it refuses.
  static bool resignInside(View* window, View* scope, bool force) {
    if (!window) return false;
    Id responder = window->firstResponder_.lock();
    if (!responder || !contains(scope, responder)) return false;
    // Sent as a message so that an override runs; for a text view this is what hides the keyboard
    // and ends editing.
    bool resigned = msg::UIResponder::resignFirstResponder(responder);
    // The responder is read again because a normal resign has already cleared it, and a different
    // view that took over in the meantime must be left alone.
    if (force && window->firstResponder_.lock() == responder) window->firstResponder_.reset();
    return resigned || force;
  }

  // The checks run from cheap to binding: willingness, then a window, then the current holder. The
  // holder is asked to resign before it is replaced, and its refusal leaves everything as it was.
  static bool becomeFirst(View* self) {
    Id me = retain(self);
    if (!msg::UIResponder::canBecomeFirstResponder(me)) return false;
    auto window = objectAs<View>(windowOf(self));
    if (!window) return false;
    Id current = window->firstResponder_.lock();
    if (current == me) return true;
    if (current && !msg::UIResponder::resignFirstResponder(current)) return false;
    window->firstResponder_ = me;
    return true;
  }

  static bool resignFirst(View* self) {
    auto window = objectAs<View>(windowOf(self));
    // Clears the role only if this view holds it, so a stray resign cannot take it from another
    // view. The answer is true in either case.
    if (window && window->firstResponder_.lock().get() == self) window->firstResponder_.reset();
    return true;
  }

  static Id hitTest(View* self, const CGPoint& point, const Id& event) {
    Id me = retain(self);
    // A view failing one of these tests rules out its whole subtree, so a subview part that sticks
    // out of its parent's bounds is not hit.
    if (view::isHidden(me) || !view::isUserInteractionEnabled(me) || !view::pointInside(me, point, event))
      return nullptr;
    // Later subviews lie in front, so the search runs from the back of the list and the first hit
    // wins.
    for (auto it = self->subviews_.rbegin(); it != self->subviews_.rend(); ++it) {
      // Frames are in the receiver's bounds space, as POINT is.
      CGRect f = view::frame(*it);
      CGPoint origin = view::bounds(*it).origin;
      // Shifts the point into the child's bounds space: point (50, 40) with frame origin (20, 10)
      // and bounds origin (0, 100) becomes (30, 130).
      CGPoint local{point.x - f.origin.x + origin.x, point.y - f.origin.y + origin.y};
      if (Id hit = view::hitTest(*it, local, event)) return hit;
    }
    return me;
  }
};

// The caller picks the class, so subclasses such as TextView are allocated and set up through the
// same path.
Id View::make(Class* cls, const CGRect& frame) { return view::initWithFrame(msg::NSObject::alloc(cls), frame); }

std::shared_ptr<View> View::make(const CGRect& frame) { return objectAs<View>(make(runtimeClass(), frame)); }

Class* View::runtimeClass() {
  using A = ViewAccess;
  namespace layer = msg::CALayer;
  static Class* cls =
      ClassBuilder("UIView", Responder::runtimeClass())
          .native<View>()
          .method(msg::NSObject::init, [](View* self, Sel) { return view::initWithFrame(self, CGRectZero); })
          .method(view::initWithFrame,
                  [](View* self, Sel, const CGRect& frame) -> Id {
                    // Both init and initWithCoder come through initWithFrame with a zero
                    // rectangle, so a subclass can do its setup in that one override.
                    view::setFrame(self, frame);
                    return retain(self);
                  })
          .method(view::initWithCoder, [](View* self, Sel, const Id&) { return view::initWithFrame(self, CGRectZero); })
          .method(view::layerClass, [](Class*, Sel) { return Layer::runtimeClass(); })
          .method(view::layer, [](View* self, Sel) -> Id { return A::layer(self); })
          .method(view::frame, [](View* self, Sel) { return layer::frame(A::layer(self)); })
          .method(view::setFrame,
                  [](View* self, Sel, const CGRect& frame) {
                    // The old size must be read before the layer changes, as autoresize works from
                    // the difference. A pure move leaves the size equal and the subviews
                    // untouched.
                    CGSize old = layer::bounds(A::layer(self)).size;
                    layer::setFrame(A::layer(self), frame);
                    A::autoresize(self, old, frame.size);
                  })
          .method(view::bounds, [](View* self, Sel) { return layer::bounds(A::layer(self)); })
          .method(view::setBounds,
                  [](View* self, Sel, const CGRect& bounds) {
                    CGSize old = layer::bounds(A::layer(self)).size;
                    layer::setBounds(A::layer(self), bounds);
                    A::autoresize(self, old, bounds.size);
                  })
          .method(view::center, [](View* self, Sel) { return layer::position(A::layer(self)); })
          .method(view::setCenter, [](View* self, Sel, const CGPoint& c) { layer::setPosition(A::layer(self), c); })
          .method(view::superview, [](View* self, Sel) { return self->superview_.lock(); })
          .method(view::subviews, [](View* self, Sel) { return self->subviews_; })
          .method(view::window, [](View* self, Sel) { return A::windowOf(self); })
          .method(view::addSubview, [](View* self, Sel, const Id& v) { A::insert(self, v, SIZE_MAX); })
          .method(view::insertSubviewAtIndex,
                  [](View* self, Sel, const Id& v, std::int64_t i) {
                    // Negative indexes become 0 before the cast; otherwise -1 would turn into a
                    // huge unsigned value and append instead.
                    A::insert(self, v, static_cast<std::size_t>(std::max<std::int64_t>(i, 0)));
                  })
          .method(view::bringSubviewToFront,
                  [](View* self, Sel, const Id& v) {
                    // Requiring the receiver as parent means insert takes its reorder branch, so
                    // no move callbacks are sent.
                    if (v && view::superview(v).get() == self) A::insert(self, v, SIZE_MAX);
                  })
          .method(view::removeFromSuperview, [](View* self, Sel) { A::remove(self); })
          .method(view::isDescendantOfView,
                  [](View* self, Sel, const Id& v) {
                    auto other = objectAs<View>(v.get());
                    return other && A::contains(other, retain(self));
                  })
          .method(view::willMoveToSuperview, [](View*, Sel, const Id&) {})
          .method(view::didMoveToSuperview, [](View*, Sel) {})
          .method(view::willMoveToWindow, [](View*, Sel, const Id&) {})
          .method(view::didMoveToWindow, [](View*, Sel) {})
          .method(view::didAddSubview, [](View*, Sel, const Id&) {})
          .method(view::willRemoveSubview, [](View*, Sel, const Id&) {})
          .method(view::isHidden, [](View* self, Sel) { return layer::isHidden(A::layer(self)); })
          .method(view::setHidden, [](View* self, Sel, bool hidden) { layer::setHidden(A::layer(self), hidden); })
          .method(view::backgroundColor, [](View* self, Sel) { return self->backgroundColor_; })
          .method(view::setBackgroundColor,
                  [](View* self, Sel, const Id& color) {
                    self->backgroundColor_ = color;
                    // A color that cannot be converted gives the layer a default CGColor, while
                    // the view still keeps the object it was given.
                    layer::setBackgroundColor(A::layer(self), detail::cgColorOfColor(color).value_or(CGColor{}));
                  })
          .method(view::autoresizingMask, [](View* self, Sel) { return self->autoresizingMask_; })
          .method(view::setAutoresizingMask,
                  [](View* self, Sel, std::uint64_t mask) { self->autoresizingMask_ = mask; })
          .method(view::autoresizesSubviews, [](View* self, Sel) { return self->autoresizesSubviews_; })
          .method(view::setAutoresizesSubviews, [](View* self, Sel, bool on) { self->autoresizesSubviews_ = on; })
          .method(view::isUserInteractionEnabled, [](View* self, Sel) { return self->userInteractionEnabled_; })
          .method(view::setUserInteractionEnabled, [](View* self, Sel, bool on) { self->userInteractionEnabled_ = on; })
          .method(view::tag, [](View* self, Sel) { return self->tag_; })
          .method(view::setTag, [](View* self, Sel, std::int64_t tag) { self->tag_ = tag; })
          .method(view::endEditing,
                  [](View* self, Sel, bool force) {
                    // Without force, the answer is false when there is no first responder inside
                    // the receiver or when it refuses; outside a window it is false in both modes.
                    return A::resignInside(objectAs<View>(A::windowOf(self).get()), self, force);
                  })
          .method(view::hitTest, [](View* self, Sel, const CGPoint& p, const Id& e) { return A::hitTest(self, p, e); })
          .method(view::pointInside,
                  [](View* self, Sel, const CGPoint& p, const Id&) {
                    CGRect b = layer::bounds(A::layer(self));
                    return CGRect{b.origin, b.size}.contains(p);
                  })
          .method(msg::UIResponder::nextResponder, [](View* self, Sel) { return self->superview_.lock(); })
          .method(msg::UIResponder::becomeFirstResponder, [](View* self, Sel) { return A::becomeFirst(self); })
          .method(msg::UIResponder::resignFirstResponder, [](View* self, Sel) { return A::resignFirst(self); })
          .method(msg::UIResponder::textInputMode,
                  [](View* self, Sel) -> Id {
                    // The first responder inside the receiver types with it.
                    auto window = objectAs<View>(A::windowOf(self).get());
                    Id responder = window ? window->firstResponder_.lock() : nullptr;
                    // The receiver itself is excluded because sending it textInputMode would come
                    // straight back here without end; a subclass that takes input answers for
                    // itself in its own override.
                    if (!responder || responder.get() == self || !A::contains(self, responder)) return nullptr;
                    return msg::UIResponder::textInputMode(responder);
                  })
          .method(msg::UIResponder::isFirstResponder,
                  [](View* self, Sel) {
                    // A view outside a window cannot be first responder, since the role is stored
                    // in the window.
                    auto window = objectAs<View>(A::windowOf(self).get());
                    return window && window->firstResponder_.lock().get() == self;
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIView", &View::runtimeClass);

}  // namespace pf
