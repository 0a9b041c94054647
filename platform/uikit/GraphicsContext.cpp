#include "platform/uikit/GraphicsContext.h"

#include <cmath>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Screen.h"

namespace pf {
namespace {

// Null entries stand for begins that made no context.
thread_local std::vector<std::shared_ptr<GraphicsContext>> tContexts;

}  // namespace

Class* CGImage::runtimeClass() {
  static Class* cls = ClassBuilder("CGImage").native<CGImage>().build();
  return cls;
}

Class* GraphicsContext::runtimeClass() {
  static Class* cls = ClassBuilder("CGContext").native<GraphicsContext>().build();
  return cls;
}

GraphicsContext::GraphicsContext(CGSize size, double scale, bool opaque)
    : bitmap_(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
              opaque ? 0x000000ffu : 0u),
      scale_(scale) {}

CGRect GraphicsContext::toPixels(const CGRect& r) const {
  return CGRect::make((r.origin.x + origin_.x) * scale_, (r.origin.y + origin_.y) * scale_, r.size.width * scale_,
                      r.size.height * scale_);
}

void GraphicsContext::fill(const CGRect& rect, const CGColor& color) { bitmap_.fillRect(toPixels(rect), color); }

void GraphicsContext::draw(const Bitmap& pixels, const CGRect& rect) { bitmap_.drawBitmap(pixels, toPixels(rect)); }

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale) {
  if (scale == 0) scale = Screen::mainScreen()->scale();
  double pixels = std::ceil(size.width * scale) * std::ceil(size.height * scale);
  bool usable = std::isfinite(pixels) && std::isfinite(scale) && scale > 0 && size.width > 0 && size.height > 0 &&
                pixels <= static_cast<double>(kMaxImageContextPixels);
  tContexts.push_back(usable ? make<GraphicsContext>(size, scale, opaque) : nullptr);
}

std::shared_ptr<GraphicsContext> UIGraphicsGetCurrentContext() {
  return tContexts.empty() ? nullptr : tContexts.back();
}

std::shared_ptr<CGImage> UIGraphicsGetImageFromCurrentImageContext() {
  auto context = UIGraphicsGetCurrentContext();
  return context ? make<CGImage>(context->pixels()) : nullptr;
}

void UIGraphicsEndImageContext() {
  if (!tContexts.empty()) tContexts.pop_back();
}

PF_REGISTER_CLASS("CGImage", &CGImage::runtimeClass);
PF_REGISTER_CLASS("CGContext", &GraphicsContext::runtimeClass);

}  // namespace pf
