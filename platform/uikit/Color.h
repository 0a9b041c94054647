#pragma once

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "UIColor": red, green, blue and alpha components
// (extended sRGB, so components may leave 0...1). Archivable as UIKit
// archives its colors.
class PF_EXPORT Color : public Object {
 public:
  struct Components {
    double red = 0, green = 0, blue = 0, alpha = 0;
    friend bool operator==(const Components&, const Components&) = default;
  };

  Color() = default;
  explicit Color(Components components) : components_(components) {}
  ~Color() override;

  static Class* runtimeClass();

  const Components& components() const { return components_; }

 private:
  Components components_;
};

// C++ shortcut: sends +colorWithRed:green:blue:alpha:.
PF_EXPORT Id makeColor(double red, double green, double blue, double alpha);

}  // namespace pf

namespace pf::msg::UIColor {
inline constinit const ClassMessage<Id(double, double, double, double)> colorWithRedGreenBlueAlpha{
    "colorWithRed:green:blue:alpha:"};
inline constinit const Message<Id(double, double, double, double)> initWithRedGreenBlueAlpha{
    "initWithRed:green:blue:alpha:"};
// Fills the places given (any may be null); YES.
inline constinit const Message<bool(double*, double*, double*, double*)> getRedGreenBlueAlpha{
    "getRed:green:blue:alpha:"};
}  // namespace pf::msg::UIColor
