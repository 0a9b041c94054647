#include <gtest/gtest.h>

#include <random>

#include "platform/uikit/Blur.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"
#include "tests/support/InProcessApp.h"

namespace {

using namespace pf;
namespace view = msg::UIView;
namespace layer = msg::CALayer;

constexpr std::uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff;

// Paints the view's background with a UIColor, as an app does.
void paint(const Id& v, std::uint32_t rgba) {
  view::setBackgroundColor(v, makeColor(((rgba >> 24) & 255) / 255.0, ((rgba >> 16) & 255) / 255.0,
                                        ((rgba >> 8) & 255) / 255.0, (rgba & 255) / 255.0));
}

// The window's layer drawn as the screen blur draws it: an opaque context of
// the window's size at the screen's scale.
Bitmap snapshot(const Id& window) {
  UIGraphicsBeginImageContextWithOptions(view::bounds(window).size, true, 0);
  layer::renderInContext(view::layer(window), UIGraphicsGetCurrentContext());
  Id image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(Screen::mainScreen()->scale(), msg::UIImage::scale(image));
  EXPECT_EQ(view::bounds(window).size, msg::UIImage::size(image));
  return bitmapOfImage(image);
}

// The plain definition of the box mean with repeated edges, one pixel at a
// time: what boxConvolve's running sums must equal.
Bitmap naiveBox(const Bitmap& in, int kw, int kh) {
  Bitmap out(in.width(), in.height());
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      std::uint64_t sum[4] = {};
      for (int dy = -kh / 2; dy <= kh / 2; ++dy)
        for (int dx = -kw / 2; dx <= kw / 2; ++dx) {
          std::uint32_t p = in.pixel(std::clamp(x + dx, 0, in.width() - 1), std::clamp(y + dy, 0, in.height() - 1));
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (24 - 8 * c)) & 255;
        }
      std::uint64_t area = static_cast<std::uint64_t>(kw) * kh;
      std::uint32_t rgba = 0;
      for (int c = 0; c < 4; ++c) rgba |= static_cast<std::uint32_t>((sum[c] + area / 2) / area) << (24 - 8 * c);
      out.setPixel(x, y, rgba);
    }
  return out;
}

// The box mean again, from an integral image of the picture padded by the
// repeated edges: each box sum is four look-ups. Fast enough for pictures
// of a window's size at the screen blur's radius.
Bitmap integralBox(const Bitmap& in, int kw, int kh) {
  const int rx = kw / 2, ry = kh / 2, pw = in.width() + 2 * rx, ph = in.height() + 2 * ry;
  // sums[c][(y + 1) * (pw + 1) + x + 1]: channel c over the padded picture's [0, x] x [0, y].
  std::vector<std::vector<std::uint64_t>> sums(4, std::vector<std::uint64_t>((pw + 1) * std::size_t(ph + 1)));
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const std::uint32_t p = in.pixel(std::clamp(x - rx, 0, in.width() - 1), std::clamp(y - ry, 0, in.height() - 1));
      for (int c = 0; c < 4; ++c) {
        auto& s = sums[c];
        s[(y + 1) * std::size_t(pw + 1) + x + 1] = ((p >> (24 - 8 * c)) & 255) + s[y * std::size_t(pw + 1) + x + 1] +
                                                   s[(y + 1) * std::size_t(pw + 1) + x] -
                                                   s[y * std::size_t(pw + 1) + x];
      }
    }
  Bitmap out(in.width(), in.height());
  const std::uint64_t area = std::uint64_t(kw) * kh;
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      std::uint32_t rgba = 0;
      for (int c = 0; c < 4; ++c) {
        const auto& s = sums[c];
        auto at = [&](int sx, int sy) { return s[sy * std::size_t(pw + 1) + sx]; };
        const std::uint64_t sum = at(x + kw, y + kh) - at(x, y + kh) - at(x + kw, y) + at(x, y);
        rgba |= static_cast<std::uint32_t>((sum + area / 2) / area) << (24 - 8 * c);
      }
      out.setPixel(x, y, rgba);
    }
  return out;
}

// How often a window [c - r, c + r] over 0..n-1, clamped to its ends,
// reaches index i.
std::uint64_t clampedReach(int n, int c, std::int64_t r, int i) {
  const std::int64_t lo = c - r, hi = c + r;
  if (n == 1) return static_cast<std::uint64_t>(hi - lo + 1);
  if (i == 0) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(0, hi) - lo + 1));
  if (i == n - 1)
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, hi - std::max<std::int64_t>(n - 1, lo) + 1));
  return lo <= i && i <= hi ? 1 : 0;
}

// The box mean of a small picture under a box of any size, from how often
// the box reaches each pixel.
Bitmap naiveEdgeWeightedBox(const Bitmap& in, int kw, int kh) {
  Bitmap out(in.width(), in.height());
  const std::uint64_t area = std::uint64_t(kw) * std::uint64_t(kh);
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      std::uint64_t sum[4] = {};
      for (int sy = 0; sy < in.height(); ++sy)
        for (int sx = 0; sx < in.width(); ++sx) {
          const std::uint64_t times =
              clampedReach(in.width(), x, kw / 2, sx) * clampedReach(in.height(), y, kh / 2, sy);
          for (int c = 0; c < 4; ++c) sum[c] += times * ((in.pixel(sx, sy) >> (24 - 8 * c)) & 255);
        }
      std::uint32_t rgba = 0;
      for (int c = 0; c < 4; ++c) rgba |= static_cast<std::uint32_t>((sum[c] + area / 2) / area) << (24 - 8 * c);
      out.setPixel(x, y, rgba);
    }
  return out;
}

Bitmap noise(int w, int h, unsigned seed) {
  std::mt19937 random(seed);
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.setPixel(x, y, static_cast<std::uint32_t>(random()));
  return b;
}

class SnapshotBlurTest : public ::testing::Test {
 protected:
  lwtest::InProcessApp app_;
};

TEST_F(SnapshotBlurTest, WindowSnapshotDrawsLayersByZPositionAtScreenScale) {
  CGRect frame = CGRect::make(0, 0, 40, 30);
  auto window = Window::make(&frame);
  msg::UIWindow::makeKeyAndVisible(window);
  paint(window, kRed);
  Id top = View::make(CGRect::make(15, 15, 10, 10));  // added first, lifted by its z position
  Id blue = View::make(CGRect::make(10, 10, 10, 10));
  Id hidden = View::make(CGRect::make(0, 0, 40, 30));
  paint(top, kGreen);
  paint(blue, kBlue);
  paint(hidden, kBlue);
  view::addSubview(window, top);
  view::addSubview(window, blue);
  view::addSubview(window, hidden);
  view::setHidden(hidden, true);
  layer::setZPosition(view::layer(top), 3.4028234663852886e38);

  Bitmap shot = snapshot(window);
  ASSERT_EQ(80, shot.width());
  ASSERT_EQ(60, shot.height());
  struct Probe {
    double x, y;  // points
    std::uint32_t rgba;
  };
  for (const Probe& p : {Probe{1, 1, kRed}, Probe{12, 12, kBlue}, Probe{17, 17, kGreen}, Probe{22, 22, kGreen},
                         Probe{30, 5, kRed}, Probe{39.9, 29.9, kRed}})
    EXPECT_EQ(p.rgba, shot.pixel(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2))) << p.x << "," << p.y;
  EXPECT_EQ(shot, snapshot(window)) << "the same window draws the same pixels";
}

TEST_F(SnapshotBlurTest, ContextsThatCannotBeMadeGiveNoImage) {
  for (CGSize size : {CGSize{0, 10}, CGSize{-5, 5}, CGSize{1e9, 1e9}, CGSize{std::nan(""), 4}}) {
    UIGraphicsBeginImageContextWithOptions(size, true, 2);
    EXPECT_EQ(nullptr, UIGraphicsGetCurrentContext());
    EXPECT_EQ(nullptr, UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
  }
}

TEST_F(SnapshotBlurTest, BoxConvolutionIsThePlainBoxMeanWithRepeatedEdges) {
  Bitmap source = noise(13, 9, 7);
  for (auto [kw, kh] : {std::pair{1, 1}, std::pair{3, 3}, std::pair{5, 3}, std::pair{1, 7}, std::pair{31, 31}}) {
    Bitmap out;
    ASSERT_TRUE(boxConvolve(source, out, kw, kh));
    EXPECT_EQ(naiveBox(source, kw, kh), out) << kw << "x" << kh;
  }
  // A box far wider than the picture is the picture's edge-weighted mean.
  Bitmap row = noise(3, 1, 5), wide;
  ASSERT_TRUE(boxConvolve(row, wide, 2001, 1));
  EXPECT_EQ(naiveBox(row, 2001, 1), wide);
  Bitmap untouched(2, 2, kRed);
  for (auto [kw, kh] : {std::pair{2, 3}, std::pair{3, 0}, std::pair{-1, 3}, std::pair{kMaxBoxKernel + 2, 1}})
    EXPECT_FALSE(boxConvolve(source, untouched, kw, kh));
  EXPECT_EQ(Bitmap(2, 2, kRed), untouched);
}

TEST_F(SnapshotBlurTest, BoxesOfTheScreenBlursSizeAndHugeBoxesAreTheBoxMeanToo) {
  // A picture larger than the box and one smaller, at the box the screen
  // blur uses on a 2x screen, and on either side of it.
  for (auto [w, h] : {std::pair{190, 150}, std::pair{40, 260}})
    for (int box : {55, 113, 115}) {
      Bitmap source = noise(w, h, static_cast<unsigned>(box));
      Bitmap out;
      ASSERT_TRUE(boxConvolve(source, out, box, box));
      EXPECT_EQ(integralBox(source, box, box), out) << w << "x" << h << " box " << box;
    }
  // Boxes whose sums outgrow 32 bits.
  Bitmap source = noise(5, 4, 3), out;
  for (auto [kw, kh] : {std::pair{4099, 4099}, std::pair{1, kMaxBoxKernel}, std::pair{kMaxBoxKernel, 3}}) {
    ASSERT_TRUE(boxConvolve(source, out, kw, kh));
    EXPECT_EQ(naiveEdgeWeightedBox(source, kw, kh), out) << kw << "x" << kh;
  }
}

TEST_F(SnapshotBlurTest, BlurIsThreeBoxPassesSizedFromTheRadius) {
  struct Case {
    double radius;
    int box;
  };
  for (const Case& c :
       {Case{0, 1}, Case{0.3, 1}, Case{1, 3}, Case{2, 5}, Case{30, 57}, Case{60, 113}, Case{1e300, kMaxBoxKernel}})
    EXPECT_EQ(c.box, boxSizeForGaussianRadius(c.radius)) << c.radius;

  Bitmap source = noise(21, 17, 11);
  Bitmap expected = naiveBox(naiveBox(naiveBox(source, 5, 5), 5, 5), 5, 5);
  EXPECT_EQ(expected, blurBitmap(source, 2));
  EXPECT_EQ(blurBitmap(source, 2), blurBitmap(source, 2));
  EXPECT_EQ(Bitmap(9, 9, kGreen), blurBitmap(Bitmap(9, 9, kGreen), 30)) << "a plain picture stays plain";
  EXPECT_EQ(source, blurBitmap(source, 0.2));
}

TEST_F(SnapshotBlurTest, ABlurredCoverHidesTheWindowsContent) {
  CGRect frame = CGRect::make(0, 0, 40, 30);
  auto window = Window::make(&frame);
  msg::UIWindow::makeKeyAndVisible(window);
  paint(window, kRed);
  Id content = View::make(CGRect::make(0, 0, 20, 30));
  paint(content, kBlue);
  view::addSubview(window, content);
  Bitmap blurred = blurBitmap(snapshot(window), 30 * 2);

  auto cover = ImageView::make(imageWithBitmap(blurred, 2));
  EXPECT_EQ(describeRect(view::bounds(window)), describeRect(view::frame(cover))) << "sized to the image's points";
  view::setFrame(cover, view::bounds(window));
  view::setAutoresizingMask(cover, UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  view::addSubview(window, cover);
  layer::setZPosition(view::layer(cover), 3.4028234663852886e38);
  Id later = View::make(CGRect::make(0, 0, 40, 30));  // added after the cover, below it by z position
  paint(later, kGreen);
  view::addSubview(window, later);

  EXPECT_EQ(blurred, snapshot(window));
  EXPECT_NE(blurred.pixel(0, 0), kBlue);
  EXPECT_NE(blurred.pixel(0, 0), blurred.pixel(79, 0)) << "the blur keeps a trace of the picture";

  view::setFrame(window, CGRect::make(0, 0, 80, 60));
  EXPECT_EQ(describeRect(CGRect::make(0, 0, 80, 60)), describeRect(view::frame(cover)))
      << "the cover follows its window";
}

}  // namespace
