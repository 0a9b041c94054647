#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Responder.h"

namespace pf {

// UIViewAutoresizing bits.
enum AutoresizingMask : std::uint64_t {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// The runtime class "UIView". Its geometry lives in its layer (frame =
// layer position and bounds), its subviews' layers are its layer's
// sublayers. A size change resizes the subviews by their autoresizing masks
// (the change is shared among the flexible parts in proportion to their
// sizes, as UIKit does). Moving in the tree sends willMoveToSuperview:,
// didMoveToSuperview, willMoveToWindow:, didMoveToWindow, didAddSubview: and
// willRemoveSubview: by selector, so subclasses and hooks see every move.
//
// First responders are tracked per window: becomeFirstResponder needs
// canBecomeFirstResponder and a window, and resigns the window's previous
// one first. endEditing: resigns the first responder inside the receiver.
//
// Main thread only. Make views by sending alloc and initWithFrame:
// (View::make does).
class PF_EXPORT View : public Responder {
 public:
  static Class* runtimeClass();
  // alloc + initWithFrame: sent to CLS (a UIView class).
  static Id make(Class* cls, const CGRect& frame);
  static std::shared_ptr<View> make(const CGRect& frame);

  // The window's first responder (only used on windows).
  Id firstResponder() const { return firstResponder_.lock(); }

 private:
  friend struct ViewAccess;
  std::shared_ptr<Layer> layer_;
  WeakId superview_;
  std::vector<Id> subviews_;
  Id backgroundColor_;
  std::uint64_t autoresizingMask_ = 0;
  bool autoresizesSubviews_ = true;
  bool userInteractionEnabled_ = true;
  std::int64_t tag_ = 0;
  WeakId firstResponder_;
};

}  // namespace pf

namespace pf::msg::UIView {
inline constinit const Message<Id(const CGRect&)> initWithFrame{"initWithFrame:"};
// NSCoding's initializer; a view made from an archive starts with a zero
// frame here.
inline constinit const Message<Id(const Id& coder)> initWithCoder{"initWithCoder:"};
inline constinit const ClassMessage<Class*()> layerClass{"layerClass"};
inline constinit const Message<Id()> layer{"layer"};
inline constinit const Message<CGRect()> frame{"frame"};
inline constinit const Message<void(const CGRect&)> setFrame{"setFrame:"};
inline constinit const Message<CGRect()> bounds{"bounds"};
inline constinit const Message<void(const CGRect&)> setBounds{"setBounds:"};
inline constinit const Message<CGPoint()> center{"center"};
inline constinit const Message<void(const CGPoint&)> setCenter{"setCenter:"};
inline constinit const Message<Id()> superview{"superview"};
inline constinit const Message<std::vector<Id>()> subviews{"subviews"};
inline constinit const Message<Id()> window{"window"};
inline constinit const Message<void(const Id&)> addSubview{"addSubview:"};
inline constinit const Message<void(const Id&, std::int64_t)> insertSubviewAtIndex{"insertSubview:atIndex:"};
inline constinit const Message<void(const Id&)> bringSubviewToFront{"bringSubviewToFront:"};
inline constinit const Message<void()> removeFromSuperview{"removeFromSuperview"};
inline constinit const Message<bool(const Id&)> isDescendantOfView{"isDescendantOfView:"};
inline constinit const Message<void(const Id&)> willMoveToSuperview{"willMoveToSuperview:"};
inline constinit const Message<void()> didMoveToSuperview{"didMoveToSuperview"};
inline constinit const Message<void(const Id&)> willMoveToWindow{"willMoveToWindow:"};
inline constinit const Message<void()> didMoveToWindow{"didMoveToWindow"};
inline constinit const Message<void(const Id&)> didAddSubview{"didAddSubview:"};
inline constinit const Message<void(const Id&)> willRemoveSubview{"willRemoveSubview:"};
inline constinit const Message<bool()> isHidden{"isHidden"};
inline constinit const Message<void(bool)> setHidden{"setHidden:"};
// A UIColor; the layer takes its colour when the colour answers CGColor.
inline constinit const Message<Id()> backgroundColor{"backgroundColor"};
inline constinit const Message<void(const Id&)> setBackgroundColor{"setBackgroundColor:"};
inline constinit const Message<std::uint64_t()> autoresizingMask{"autoresizingMask"};
inline constinit const Message<void(std::uint64_t)> setAutoresizingMask{"setAutoresizingMask:"};
inline constinit const Message<bool()> autoresizesSubviews{"autoresizesSubviews"};
inline constinit const Message<void(bool)> setAutoresizesSubviews{"setAutoresizesSubviews:"};
inline constinit const Message<bool()> isUserInteractionEnabled{"isUserInteractionEnabled"};
inline constinit const Message<void(bool)> setUserInteractionEnabled{"setUserInteractionEnabled:"};
inline constinit const Message<std::int64_t()> tag{"tag"};
inline constinit const Message<void(std::int64_t)> setTag{"setTag:"};
inline constinit const Message<bool(bool force)> endEditing{"endEditing:"};
// The deepest visible, interaction-enabled view under POINT (receiver's
// coordinates), later subviews first; nil when none.
inline constinit const Message<Id(const CGPoint&, const Id& event)> hitTest{"hitTest:withEvent:"};
inline constinit const Message<bool(const CGPoint&, const Id& event)> pointInside{"pointInside:withEvent:"};
}  // namespace pf::msg::UIView
