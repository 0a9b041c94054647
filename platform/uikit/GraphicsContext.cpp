/*
 * Draws into bitmaps held on a per-thread stack and turns the results into images. A begin pushes
 * an entry, drawing and image-taking use the top one, and an end pops it, so the image has to be
 * taken before the end and on the same thread. A pair of helpers carries pixels between images and
 * bitmaps.
 */
#include "platform/uikit/GraphicsContext.h"

#include <cmath>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Screen.h"

namespace pf {
namespace {

// Null entries stand for begins that made no context.
thread_local std::vector<std::shared_ptr<GraphicsContext>> tContexts;

}  // namespace

Class* GraphicsContext::runtimeClass() {
  static Class* cls = ClassBuilder("CGContext").native<GraphicsContext>().build();
  return cls;
}

// Sides round up to whole pixels, so 10.3 points at scale 2 take 21.
GraphicsContext::GraphicsContext(CGSize size, double scale, bool opaque)
    : bitmap_(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
              opaque ? 0x000000ffu : 0u),
      scale_(scale) {}

// The translation is in points, so it is added before scaling: x 3 under a translation of 2 at
// scale 2 lands on pixel 10.
CGRect GraphicsContext::toPixels(const CGRect& r) const {
  return CGRect::make((r.origin.x + origin_.x) * scale_, (r.origin.y + origin_.y) * scale_, r.size.width * scale_,
                      r.size.height * scale_);
}

void GraphicsContext::fill(const CGRect& rect, const CGColor& color) { bitmap_.fillRect(toPixels(rect), color); }

void GraphicsContext::draw(const Bitmap& pixels, const CGRect& rect) { bitmap_.drawBitmap(pixels, toPixels(rect)); }

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  if (scale == 0) scale = Screen::mainScreen()->scale();
  // Worked out in double so that a huge size fails the limit below before the constructor casts
  // its sides to int. Width and height are also tested on their own, because two negative sides
  // would give a positive product.
  double pixels = std::ceil(size.width * scale) * std::ceil(size.height * scale);
  bool usable = std::isfinite(pixels) && std::isfinite(scale) && scale > 0 && size.width > 0 && size.height > 0 &&
                pixels <= static_cast<double>(kMaxImageContextPixels);
  // A refused begin still pushes null, so that its matching end does not pop an outer context.
  tContexts.push_back(usable ? make<GraphicsContext>(size, scale, opaque) : nullptr);
}

std::shared_ptr<GraphicsContext> UIGraphicsGetCurrentContext() {
  return tContexts.empty() ? nullptr : tContexts.back();
}

Id UIGraphicsGetImageFromCurrentImageContext() {
  auto context = UIGraphicsGetCurrentContext();
  return context ? imageWithBitmap(context->pixels(), context->scale()) : nullptr;
}

Bitmap bitmapOfImage(const Id& image) {
  auto* source = objectAs<Image>(image.get());
  if (!source) return {};
  const Bytes& rgba = source->rgba();
  return Bitmap(static_cast<int>(source->pixelWidth()), static_cast<int>(source->pixelHeight()),
                std::vector<std::uint8_t>(rgba.data(), rgba.data() + rgba.size()));
}

Id imageWithBitmap(const Bitmap& pixels, double scale) {
  if (pixels.empty()) return nullptr;
  return Image::withPixels(static_cast<std::uint32_t>(pixels.width()), static_cast<std::uint32_t>(pixels.height()),
                           Bytes(pixels.data(), pixels.byteCount()), scale);
}

void UIGraphicsEndImageContext() {
  if (!tContexts.empty()) tContexts.pop_back();
}

PF_REGISTER_CLASS("CGContext", &GraphicsContext::runtimeClass);

}  // namespace pf
