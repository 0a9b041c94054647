/*
 * Reads a colour's components by message, so any class that answers the selector will do; null, no
 * such method or a false answer gives none.
 */
#include "platform/uikit/detail/ColorBridge.h"

#include "platform/runtime/Class.h"
#include "platform/uikit/Color.h"

namespace pf::detail {

std::optional<CGColor> cgColorOfColor(const Id& color) {
  if (!color || !respondsToSelector(color.get(), msg::UIColor::getRedGreenBlueAlpha)) return std::nullopt;
  CGColor c;
  if (!msg::UIColor::getRedGreenBlueAlpha(color, &c.red, &c.green, &c.blue, &c.alpha)) return std::nullopt;
  return c;
}

}  // namespace pf::detail
