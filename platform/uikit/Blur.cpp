#include "platform/uikit/Blur.h"

#include <cmath>
#include <numbers>

namespace pf {

bool boxConvolve(const Bitmap& source, Bitmap& destination, int kernelWidth, int kernelHeight) {
  if (kernelWidth <= 0 || kernelHeight <= 0 || kernelWidth % 2 == 0 || kernelHeight % 2 == 0) return false;
  const int w = source.width(), h = source.height();
  Bitmap out(w, h);
  if (source.empty()) {
    destination = std::move(out);
    return true;
  }
  const int rx = kernelWidth / 2, ry = kernelHeight / 2;
  const std::uint8_t* in = source.data();
  auto at = [w](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
  // Horizontal sums (exact), then vertical sums of those; one rounding at the
  // end keeps the result equal to the plain 2-D mean.
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int c = 0; c < 4; ++c) {
      std::uint32_t sum = 0;
      for (int k = -rx; k <= rx; ++k) sum += in[at(std::clamp(k, 0, w - 1), y) + c];
      for (int x = 0; x < w; ++x) {
        rows[at(x, y) + c] = sum;
        sum += in[at(std::min(x + rx + 1, w - 1), y) + c];
        sum -= in[at(std::max(x - rx, 0), y) + c];
      }
    }
  }
  const std::uint64_t area = static_cast<std::uint64_t>(kernelWidth) * kernelHeight;
  std::uint8_t* dst = out.data();
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 4; ++c) {
      std::uint64_t sum = 0;
      for (int k = -ry; k <= ry; ++k) sum += rows[at(x, std::clamp(k, 0, h - 1)) + c];
      for (int y = 0; y < h; ++y) {
        dst[at(x, y) + c] = static_cast<std::uint8_t>((sum + area / 2) / area);
        sum += rows[at(x, std::min(y + ry + 1, h - 1)) + c];
        sum -= rows[at(x, std::max(y - ry, 0)) + c];
      }
    }
  }
  destination = std::move(out);
  return true;
}

int boxSizeForGaussianRadius(double radius) {
  if (!(radius > 0)) return 1;
  double size = std::floor(radius * 3.0 * std::sqrt(2.0 * std::numbers::pi) / 4.0 + 0.5);
  int box = size > 1e6 ? 1000001 : static_cast<int>(size);
  if (box % 2 == 0) ++box;
  return std::max(box, 1);
}

Bitmap blurBitmap(const Bitmap& source, double radius) {
  if (source.empty() || !(radius >= 0.5)) return source;
  const int box = boxSizeForGaussianRadius(radius);
  Bitmap a = source, b;
  boxConvolve(a, b, box, box);
  boxConvolve(b, a, box, box);
  boxConvolve(a, b, box, box);
  return b;
}

}  // namespace pf
