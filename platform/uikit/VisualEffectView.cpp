/*
 * Builds the runtime classes for visual effects and for the view that carries one. An effect is a
 * small object holding at most a style number, and the view stores it without acting on it here.
 * Initialisation goes through selectors step by step: the inherited frame initializer, then the
 * content view, then the effect.
 */
#include "platform/uikit/VisualEffectView.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace effectView = msg::UIVisualEffectView;
namespace view = msg::UIView;

struct BlurEffectAccess {
  static void setStyle(const Id& effect, std::int64_t style) {
    // An object that is not a BlurEffect, such as a nil result from init, is left alone.
    if (auto* blur = objectAs<BlurEffect>(effect.get())) blur->style_ = style;
  }
};

struct VisualEffectViewAccess {
  static VisualEffectView* of(const Id& v) { return objectAs<VisualEffectView>(v.get()); }
};

Class* VisualEffect::runtimeClass() {
  static Class* cls = ClassBuilder("UIVisualEffect", "NSObject").native<VisualEffect>().build();
  return cls;
}

Class* BlurEffect::runtimeClass() {
  static Class* cls = ClassBuilder("UIBlurEffect", VisualEffect::runtimeClass())
                          .native<BlurEffect>()
                          .method(msg::UIBlurEffect::effectWithStyle,
                                  [](Class* self, Sel, std::int64_t style) -> Id {
                                    // alloc goes to the receiving class, so a subclass of
                                    // UIBlurEffect gets an instance of itself.
                                    Id effect = msg::NSObject::init(msg::NSObject::alloc(self));
                                    BlurEffectAccess::setStyle(effect, style);
                                    return effect;
                                  })
                          .build();
  return cls;
}

Id VisualEffectView::make(const Id& effect) {
  return effectView::initWithEffect(msg::NSObject::alloc(runtimeClass()), effect);
}

Class* VisualEffectView::runtimeClass() {
  using A = VisualEffectViewAccess;
  static Class* cls =
      ClassBuilder("UIVisualEffectView", View::runtimeClass())
          .native<VisualEffectView>()
          .method(effectView::initWithEffect,
                  [](VisualEffectView* self, Sel, const Id& effect) -> Id {
                    // An initializer may answer another object than its receiver, so the steps
                    // below work on its result rather than on self.
                    Id me = view::initWithFrame(self, CGRectZero);
                    auto* made = A::of(me);
                    // A result that is not an effect view is handed back as it is, with no content
                    // view or effect.
                    if (!made) return me;
                    made->contentView_ = View::make(CGRectZero);
                    // Both views start at zero size; with only width and height flexible, the
                    // margins stay at zero and the content view follows the effect view's size.
                    view::setAutoresizingMask(made->contentView_,
                                              UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
                    view::addSubview(me, made->contentView_);
                    // Sent last and by selector, so an override of setEffect: sees the first
                    // effect too and finds the content view in place.
                    effectView::setEffect(me, effect);
                    return me;
                  })
          .method(effectView::effect, [](VisualEffectView* self, Sel) { return self->effect_; })
          .method(effectView::setEffect, [](VisualEffectView* self, Sel, const Id& e) { self->effect_ = e; })
          .method(effectView::contentView, [](VisualEffectView* self, Sel) { return self->contentView_; })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIVisualEffect", &VisualEffect::runtimeClass);
PF_REGISTER_CLASS("UIBlurEffect", &BlurEffect::runtimeClass);
PF_REGISTER_CLASS("UIVisualEffectView", &VisualEffectView::runtimeClass);

}  // namespace pf
