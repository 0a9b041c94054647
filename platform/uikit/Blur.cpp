#include "platform/uikit/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace pf {

namespace {

// The four channels of one pixel, side by side.
using Lanes32 = std::uint32_t __attribute__((vector_size(16)));
using Lanes64 = std::uint64_t __attribute__((vector_size(32)));
template <class Sum>
struct LanesOf;
template <>
struct LanesOf<std::uint32_t> {
  using type = Lanes32;
};
template <>
struct LanesOf<std::uint64_t> {
  using type = Lanes64;
};
template <class Sum>
using Lanes = typename LanesOf<Sum>::type;

// SUM += (ENTERING - LEAVING) * TIMES, lane by lane (vectors stay in
// registers: none is passed or answered by value).
template <class Sum>
void slide(Lanes<Sum>& sum, const Sum* entering, const Sum* leaving, Sum times = 1) {
  Lanes<Sum> in, out{};
  std::memcpy(&in, entering, sizeof in);
  if (leaving) std::memcpy(&out, leaving, sizeof out);
  sum += (in - out) * times;
}

// Calls ADD(i, k) for the indexes of [0, n) that the window [-r, r] reaches
// when indexes beyond an edge repeat the edge, k being how often it does:
// O(min(n, r)) whatever r.
template <class Add>
void edgeExtendedWindow(int n, int r, const Add& add) {
  const auto count = static_cast<std::uint32_t>(r);
  if (n == 1) return add(0, 2 * count + 1);
  add(0, count + 1);
  for (int j = 1; j < n - 1 && j <= r; ++j) add(j, 1);
  if (r >= n - 1) add(n - 1, count - static_cast<std::uint32_t>(n - 1) + 1);
}

// Rounded division of the sums below 2^30 by a fixed divisor as a multiply
// and a shift (exact: 2^(30+l) <= m*d <= 2^(30+l) + 2^l with d <= 2^l).
struct MultiplyShift {
  static constexpr int kBits = 30;
  explicit MultiplyShift(std::uint64_t divisor) : half(static_cast<std::uint32_t>(divisor / 2)) {
    int l = 0;
    while ((std::uint64_t{1} << l) < divisor) ++l;
    shift = kBits + l;
    factor = static_cast<std::uint32_t>((std::uint64_t{1} << shift) / divisor + 1);
  }
  std::uint8_t operator()(std::uint32_t sum) const {
    return static_cast<std::uint8_t>((std::uint64_t{sum + half} * factor) >> shift);
  }
  std::uint32_t half, factor;
  int shift;
};

struct Divide {
  explicit Divide(std::uint64_t divisor) : divisor(divisor) {}
  std::uint8_t operator()(std::uint64_t sum) const { return static_cast<std::uint8_t>((sum + divisor / 2) / divisor); }
  std::uint64_t divisor;
};

// One box pass, row by row: COLUMNS holds, for every pixel and channel of
// the row being written, the sum of the KERNEL_HEIGHT source values above
// and below it; a running sum across it gives each pixel's box sum, which is
// rounded once. Moving to the next row adds the source row entering the box
// and takes away the one leaving it. Every access walks a row forwards.
template <class Sum, class Rounding>
void convolveRows(const std::uint8_t* in, std::uint8_t* out, int w, int h, int rx, int ry, const Rounding& round) {
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  auto row = [&](int y) { return in + static_cast<std::size_t>(y) * stride; };
  std::vector<Sum> columns(stride, 0);
  edgeExtendedWindow(h, ry, [&](int y, std::uint32_t times) {
    const std::uint8_t* source = row(y);
    for (std::size_t j = 0; j < stride; ++j) columns[j] += static_cast<Sum>(source[j]) * times;
  });
  const Sum* column = columns.data();
  for (int y = 0; y < h; ++y) {
    Lanes<Sum> sum{};
    edgeExtendedWindow(w, rx, [&](int x, std::uint32_t times) {
      slide<Sum>(sum, column + static_cast<std::size_t>(x) * 4, nullptr, times);
    });
    std::uint8_t* target = out + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) target[static_cast<std::size_t>(x) * 4 + c] = round(sum[c]);
      slide<Sum>(sum, column + static_cast<std::size_t>(std::min(x + rx + 1, w - 1)) * 4,
                 column + static_cast<std::size_t>(std::max(x - rx, 0)) * 4);
    }
    if (y + 1 == h) break;
    const std::uint8_t* entering = row(std::min(y + ry + 1, h - 1));
    const std::uint8_t* leaving = row(std::max(y - ry, 0));
    for (std::size_t j = 0; j < stride; ++j) columns[j] = columns[j] + entering[j] - leaving[j];
  }
}

}  // namespace

bool boxConvolve(const Bitmap& source, Bitmap& destination, int kernelWidth, int kernelHeight) {
  if (kernelWidth <= 0 || kernelHeight <= 0 || kernelWidth % 2 == 0 || kernelHeight % 2 == 0 ||
      kernelWidth > kMaxBoxKernel || kernelHeight > kMaxBoxKernel)
    return false;
  const int w = source.width(), h = source.height();
  // Every pixel is written: a destination of the right size that is not the
  // source is written in place.
  if (&destination == &source || destination.width() != w || destination.height() != h) {
    Bitmap out(w, h);
    boxConvolve(source, out, kernelWidth, kernelHeight);
    destination = std::move(out);
    return true;
  }
  if (source.empty()) return true;
  const int rx = kernelWidth / 2, ry = kernelHeight / 2;
  const std::uint64_t area = static_cast<std::uint64_t>(kernelWidth) * static_cast<std::uint64_t>(kernelHeight);
  // Box sums stay in 32 bits, and divide as a multiply, for every kernel
  // short of millions of pixels; larger ones sum in 64 bits.
  if (area * 255 + area / 2 < (std::uint64_t{1} << MultiplyShift::kBits))
    convolveRows<std::uint32_t>(source.data(), destination.data(), w, h, rx, ry, MultiplyShift(area));
  else convolveRows<std::uint64_t>(source.data(), destination.data(), w, h, rx, ry, Divide(area));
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
  Bitmap a, b;
  boxConvolve(source, a, box, box);
  boxConvolve(a, b, box, box);
  boxConvolve(b, a, box, box);
  return a;
}

}  // namespace pf
