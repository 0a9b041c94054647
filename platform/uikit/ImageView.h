#pragma once

#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/View.h"

namespace pf {

// The runtime class "UIImageView": shows its UIImage scaled to its bounds
// (the image becomes its layer's contents); initWithImage: sizes the view
// to the image's size in points.
class PF_EXPORT ImageView : public View {
 public:
  static Class* runtimeClass();
  // alloc + initWithImage:.
  static std::shared_ptr<ImageView> make(const Id& image);

 private:
  friend struct ImageViewAccess;
  Id image_;
};

}  // namespace pf

namespace pf::msg::UIImageView {
inline constinit const Message<Id(const Id& image)> initWithImage{"initWithImage:"};
inline constinit const Message<Id()> image{"image"};
inline constinit const Message<void(const Id&)> setImage{"setImage:"};
}  // namespace pf::msg::UIImageView
