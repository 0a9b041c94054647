/*
 * Paints rectangles and scaled images into an RGBA byte buffer in memory. Both painters turn a
 * rectangle's fractional edges into clipped pixel ranges, then hand the byte offset of each
 * covered pixel to blend, which composites in place and does no bounds check of its own. Packed
 * colours keep red in the top byte and are split by shifts, so the byte order in the buffer is the
 * same on any machine.
 */
#include "platform/uikit/Bitmap.h"

#include <cmath>

#include "platform/foundation/Format.h"

namespace pf {
namespace {

// Clamping comes first so that extended components saturate instead of wrapping in the 8-bit cast:
// 1.2 gives 255, and 0.5 gives 127.5, rounded to 128.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// The pixel span [from, to) that a rectangle edge pair covers: a pixel is
// painted when its centre lies inside.
std::pair<int, int> span(double from, double to, int limit) {
  // Edges 0.5 and 2.5 give 0 and 2, so pixels 0 and 1 are painted. The half-open range lets
  // rectangles that share an edge meet without a gap or a pixel blended twice.
  auto first = static_cast<long>(std::ceil(from - 0.5));
  auto last = static_cast<long>(std::ceil(to - 0.5));
  return {static_cast<int>(std::clamp<long>(first, 0, limit)), static_cast<int>(std::clamp<long>(last, 0, limit))};
}

}  // namespace

std::string describeRect(const CGRect& r) {
  return format("(%g %g; %g %g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

std::uint32_t packRGBA(const CGColor& c) {
  return (std::uint32_t{channel(c.red)} << 24) | (std::uint32_t{channel(c.green)} << 16) |
         (std::uint32_t{channel(c.blue)} << 8) | std::uint32_t{channel(c.alpha)};
}

Bitmap::Bitmap(int width, int height, std::uint32_t fill) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  for (std::size_t i = 0; i < pixels_.size(); i += 4)
    for (int c = 0; c < 4; ++c) pixels_[i + c] = static_cast<std::uint8_t>(fill >> (24 - 8 * c));
}

Bitmap::Bitmap(int width, int height, std::vector<std::uint8_t> rgba) {
  // The sign test must precede the casts, which would turn a negative size into a huge one.
  // Returning here leaves the default 0 x 0 bitmap, so the sizes and the byte count still agree.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return;
  width_ = width;
  height_ = height;
  pixels_ = std::move(rgba);
}

std::uint32_t Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 4;
  return (std::uint32_t{pixels_[at]} << 24) | (std::uint32_t{pixels_[at + 1]} << 16) |
         (std::uint32_t{pixels_[at + 2]} << 8) | pixels_[at + 3];
}

void Bitmap::setPixel(int x, int y, std::uint32_t rgba) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 4;
  for (int c = 0; c < 4; ++c) pixels_[at + c] = static_cast<std::uint8_t>(rgba >> (24 - 8 * c));
}

// Source-over on straight (not premultiplied) colour.
void Bitmap::blend(std::size_t at, const std::uint8_t (&src)[4]) {
  unsigned sa = src[3];
  if (sa == 255) {
    for (int c = 0; c < 4; ++c) pixels_[at + c] = src[c];
    return;
  }
  if (sa == 0) return;
  unsigned da = pixels_[at + 3];
  unsigned outA = sa + da * (255 - sa) / 255;
  for (int c = 0; c < 3; ++c) {
    // Each colour is weighted by its alpha, then divided by the resulting alpha to become straight
    // again. White at alpha 128 over opaque black: outA is 255, mixed is 32640, and the rounded
    // quotient is 128.
    unsigned mixed = (src[c] * sa * 255 + pixels_[at + c] * da * (255 - sa)) / 255;
    pixels_[at + c] = static_cast<std::uint8_t>(outA ? (mixed + outA / 2) / outA : 0);
  }
  pixels_[at + 3] = static_cast<std::uint8_t>(outA);
}

void Bitmap::fillRect(const CGRect& rect, const CGColor& color) {
  if (color.isClear()) return;
  auto [x0, x1] = span(rect.minX(), rect.maxX(), width_);
  auto [y0, y1] = span(rect.minY(), rect.maxY(), height_);
  std::uint32_t packed = packRGBA(color);
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
                                static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) blend((static_cast<std::size_t>(y) * width_ + x) * 4, rgba);
}

void Bitmap::drawBitmap(const Bitmap& source, const CGRect& rect) {
  // Keeps the divisions by the rectangle's size below from meeting zero, and the clamps from
  // getting an upper bound of -1.
  if (source.empty() || rect.size.width <= 0 || rect.size.height <= 0) return;
  auto [x0, x1] = span(rect.minX(), rect.maxX(), width_);
  auto [y0, y1] = span(rect.minY(), rect.maxY(), height_);
  for (int y = y0; y < y1; ++y) {
    // Samples at the pixel's centre: with 2 source rows drawn over 4 from 0, y = 1 gives v = 0.375
    // and row 0, y = 2 gives 0.625 and row 1.
    double v = (y + 0.5 - rect.minY()) / rect.size.height;
    int sy = std::clamp(static_cast<int>(v * source.height_), 0, source.height_ - 1);
    for (int x = x0; x < x1; ++x) {
      double u = (x + 0.5 - rect.minX()) / rect.size.width;
      int sx = std::clamp(static_cast<int>(u * source.width_), 0, source.width_ - 1);
      const std::uint8_t* s = &source.pixels_[(static_cast<std::size_t>(sy) * source.width_ + sx) * 4];
      const std::uint8_t rgba[4] = {s[0], s[1], s[2], s[3]};
      blend((static_cast<std::size_t>(y) * width_ + x) * 4, rgba);
    }
  }
}

}  // namespace pf
