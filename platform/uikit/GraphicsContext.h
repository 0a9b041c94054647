#pragma once

// Bitmap image contexts (UIGraphicsBeginImageContextWithOptions and its
// companions) and the UIImage they make. The stand-in has no renderer:
// layers draw their background colour and contents as rectangles into the
// context's pixels.

#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Geometry.h"

namespace pf {

// The runtime class "CGContext": a bitmap of SIZE points at SCALE pixels a
// point, drawn in points with a current translation.
class PF_EXPORT GraphicsContext : public Object {
 public:
  GraphicsContext() = default;
  GraphicsContext(CGSize size, double scale, bool opaque);
  static Class* runtimeClass();

  // Fills RECT (points, in the current translation) with COLOR.
  void fill(const CGRect& rect, const CGColor& color);
  // Draws PIXELS scaled into RECT (points, in the current translation).
  void draw(const Bitmap& pixels, const CGRect& rect);
  void translate(double dx, double dy) {
    origin_.x += dx;
    origin_.y += dy;
  }
  CGPoint translation() const { return origin_; }
  void setTranslation(CGPoint origin) { origin_ = origin; }

  double scale() const { return scale_; }
  const Bitmap& pixels() const { return bitmap_; }

 private:
  CGRect toPixels(const CGRect& rect) const;
  Bitmap bitmap_;
  double scale_ = 1;
  CGPoint origin_;
};

// Contexts larger than this many pixels are not made (the largest image).
inline constexpr long kMaxImageContextPixels = 1L << 24;

// Pushes a new image context on this thread's stack. SCALE 0 takes the main
// screen's scale. An opaque context starts opaque black, another transparent.
// A size that is empty, not finite or too large pushes no context (the
// current context is then nil), as a failed bitmap context would.
PF_EXPORT void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// The thread's current image context; null when there is none.
PF_EXPORT std::shared_ptr<GraphicsContext> UIGraphicsGetCurrentContext();
// A UIImage of the current context's pixels at its scale; nil without a
// context.
PF_EXPORT Id UIGraphicsGetImageFromCurrentImageContext();
// Pops the current context pushed by the matching begin (a begin that made
// no context is popped too).
PF_EXPORT void UIGraphicsEndImageContext();

// The pixels of a UIImage (empty for anything else), and a UIImage of
// pixels at a scale (nil when the pixels are empty or too many): what image
// filters work on.
PF_EXPORT Bitmap bitmapOfImage(const Id& image);
PF_EXPORT Id imageWithBitmap(const Bitmap& pixels, double scale);

}  // namespace pf
