#pragma once

// Bitmap image contexts (UIGraphicsBeginImageContextWithOptions and its
// companions) and the image they make. The stand-in has no renderer: layers
// draw their background colour and contents as rectangles into the context's
// pixels. The image taken from a context is a "CGImage" object holding the
// pixels.

#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Bitmap.h"
#include "platform/uikit/Geometry.h"

namespace pf {

// The runtime class "CGImage": immutable pixels.
class PF_EXPORT CGImage : public Object {
 public:
  CGImage() = default;
  explicit CGImage(Bitmap pixels) : pixels_(std::move(pixels)) {}
  static Class* runtimeClass();
  const Bitmap& pixels() const { return pixels_; }

 private:
  Bitmap pixels_;
};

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

// Contexts larger than this many pixels are not made.
inline constexpr long kMaxImageContextPixels = 64L * 1024 * 1024;

// Pushes a new image context on this thread's stack. SCALE 0 takes the main
// screen's scale. An opaque context starts opaque black, another transparent.
// A size that is empty, not finite or too large pushes no context (the
// current context is then nil), as a failed bitmap context would.
PF_EXPORT void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
// The thread's current image context; null when there is none.
PF_EXPORT std::shared_ptr<GraphicsContext> UIGraphicsGetCurrentContext();
// A snapshot of the current context's pixels; null without a context.
PF_EXPORT std::shared_ptr<CGImage> UIGraphicsGetImageFromCurrentImageContext();
// Pops the current context pushed by the matching begin (a begin that made
// no context is popped too).
PF_EXPORT void UIGraphicsEndImageContext();

}  // namespace pf
