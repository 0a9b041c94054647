#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/View.h"

namespace pf {

// UIBlurEffectStyle values.
enum BlurEffectStyle : std::int64_t {
  UIBlurEffectStyleExtraLight = 0,
  UIBlurEffectStyleLight = 1,
  UIBlurEffectStyleDark = 2,
};

// The runtime classes "UIVisualEffect" and its subclass "UIBlurEffect"
// (+effectWithStyle:), a value that says how a visual-effect view looks.
class PF_EXPORT VisualEffect : public Object {
 public:
  static Class* runtimeClass();
};

class PF_EXPORT BlurEffect : public VisualEffect {
 public:
  static Class* runtimeClass();
  std::int64_t style() const { return style_; }

 private:
  friend struct BlurEffectAccess;
  std::int64_t style_ = UIBlurEffectStyleExtraLight;
};

// The runtime class "UIVisualEffectView": a view showing its effect over
// what lies behind it. initWithEffect: sends initWithFrame: (a zero frame)
// and setEffect:; its contentView fills it (autoresizing width and height),
// and subviews go there.
class PF_EXPORT VisualEffectView : public View {
 public:
  static Class* runtimeClass();
  // alloc + initWithEffect: sent.
  static Id make(const Id& effect);

 private:
  friend struct VisualEffectViewAccess;
  Id effect_;
  Id contentView_;
};

}  // namespace pf

namespace pf::msg::UIBlurEffect {
inline constinit const ClassMessage<Id(std::int64_t)> effectWithStyle{"effectWithStyle:"};  // a BlurEffectStyle
}  // namespace pf::msg::UIBlurEffect

namespace pf::msg::UIVisualEffectView {
inline constinit const Message<Id(const Id& effect)> initWithEffect{"initWithEffect:"};
inline constinit const Message<Id()> effect{"effect"};
inline constinit const Message<void(const Id&)> setEffect{"setEffect:"};
inline constinit const Message<Id()> contentView{"contentView"};
}  // namespace pf::msg::UIVisualEffectView
