#pragma once

// A pixel buffer: 8-bit RGBA, rows top to bottom, no padding. What an image
// context draws into and a CGImage holds.

#include <cstdint>
#include <vector>

#include "platform/base/Export.h"
#include "platform/uikit/Geometry.h"

namespace pf {

class PF_EXPORT Bitmap {
 public:
  Bitmap() = default;
  // WIDTH x HEIGHT pixels of FILL (transparent black by default).
  Bitmap(int width, int height, std::uint32_t fill = 0);
  // WIDTH x HEIGHT pixels taken from RGBA (empty when the sizes disagree).
  Bitmap(int width, int height, std::vector<std::uint8_t> rgba);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::size_t byteCount() const { return pixels_.size(); }

  // The pixel at (x, y) as 0xRRGGBBAA; 0 outside the buffer.
  std::uint32_t pixel(int x, int y) const;
  void setPixel(int x, int y, std::uint32_t rgba);

  // Paints RECT (pixels; clipped) with COLOR, blended source-over.
  void fillRect(const CGRect& rect, const CGColor& color);
  // Draws SOURCE scaled into RECT (pixels; clipped), nearest sample,
  // blended source-over.
  void drawBitmap(const Bitmap& source, const CGRect& rect);

  bool operator==(const Bitmap&) const = default;

 private:
  void blend(std::size_t at, const std::uint8_t (&rgba)[4]);
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

PF_EXPORT std::uint32_t packRGBA(const CGColor& color);

}  // namespace pf
