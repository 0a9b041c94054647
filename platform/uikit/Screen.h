#pragma once

#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"

namespace pf {

// The runtime class "UIScreen": the device's one screen, 375 x 667 points
// at 2 pixels a point unless a test sets other metrics for the app process.
class PF_EXPORT Screen : public Object {
 public:
  static Class* runtimeClass();
  // Sends +mainScreen.
  static std::shared_ptr<Screen> mainScreen();

  CGRect bounds() const { return bounds_; }
  double scale() const { return scale_; }
  // For tests: other metrics for this app process's screen.
  void setMetrics(CGSize size, double scale) {
    bounds_ = CGRect{{0, 0}, size};
    scale_ = scale;
  }

 private:
  CGRect bounds_ = CGRect::make(0, 0, 375, 667);
  double scale_ = 2;
};

}  // namespace pf

namespace pf::msg::UIScreen {
inline constinit const ClassMessage<Id()> mainScreen{"mainScreen"};
inline constinit const Message<CGRect()> bounds{"bounds"};
inline constinit const Message<double()> scale{"scale"};
}  // namespace pf::msg::UIScreen
