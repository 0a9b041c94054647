#include "platform/uikit/Blur.h"

#include <cmath>
#include <numbers>

namespace pf {

namespace {

// The sum of VALUE(clamp(k, 0, n - 1)) for k in [-r, r], in O(n) whatever r:
// each index is counted as often as the clamped window reaches it.
template <class Sum, class Value>
Sum edgeExtendedSum(int n, int r, const Value& value) {
  if (n == 1) return static_cast<Sum>(value(0)) * (2 * static_cast<Sum>(r) + 1);
  Sum sum = static_cast<Sum>(value(0)) * (static_cast<Sum>(r) + 1);
  for (int j = 1; j < n - 1 && j <= r; ++j) sum += value(j);
  if (r >= n - 1) sum += static_cast<Sum>(value(n - 1)) * (static_cast<Sum>(r) - (n - 1) + 1);
  return sum;
}

}  // namespace

bool boxConvolve(const Bitmap& source, Bitmap& destination, int kernelWidth, int kernelHeight) {
  if (kernelWidth <= 0 || kernelHeight <= 0 || kernelWidth % 2 == 0 || kernelHeight % 2 == 0 ||
      kernelWidth > kMaxBoxKernel || kernelHeight > kMaxBoxKernel)
    return false;
  const int w = source.width(), h = source.height();
  Bitmap out(w, h);
  if (source.empty()) {
    destination = std::move(out);
    return true;
  }
  const int rx = kernelWidth / 2, ry = kernelHeight / 2;
  const std::uint8_t* in = source.data();
  auto at = [w](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
  // Horizontal sums (exact: at most kMaxBoxKernel * 255 fits 32 bits), then
  // vertical sums of those; one rounding at the end keeps the result equal
  // to the plain 2-D mean.
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int c = 0; c < 4; ++c) {
      auto sum = edgeExtendedSum<std::uint32_t>(w, rx, [&](int x) { return in[at(x, y) + c]; });
      for (int x = 0; x < w; ++x) {
        rows[at(x, y) + c] = sum;
        sum += in[at(static_cast<int>(std::min<long>(long{x} + rx + 1, w - 1)), y) + c];
        sum -= in[at(static_cast<int>(std::max<long>(long{x} - rx, 0)), y) + c];
      }
    }
  }
  const std::uint64_t area = static_cast<std::uint64_t>(kernelWidth) * kernelHeight;
  std::uint8_t* dst = out.data();
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 4; ++c) {
      auto sum = edgeExtendedSum<std::uint64_t>(h, ry, [&](int y) { return rows[at(x, y) + c]; });
      for (int y = 0; y < h; ++y) {
        dst[at(x, y) + c] = static_cast<std::uint8_t>((sum + area / 2) / area);
        sum += rows[at(x, static_cast<int>(std::min<long>(long{y} + ry + 1, h - 1))) + c];
        sum -= rows[at(x, static_cast<int>(std::max<long>(long{y} - ry, 0))) + c];
      }
    }
  }
  destination = std::move(out);
  return true;
}

int boxSizeForGaussianRadius(double radius) {
  if (!(radius > 0)) return 1;
  double size = std::floor(radius * 3.0 * std::sqrt(2.0 * std::numbers::pi) / 4.0 + 0.5);
  int box = size >= kMaxBoxKernel ? kMaxBoxKernel : static_cast<int>(size);
  if (box % 2 == 0) ++box;  // at most kMaxBoxKernel, which is odd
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
