// The blurred screen: one cover per window (none for the keyboard's
// text-effects window), above everything, taking the touches; a second
// request changes nothing; a window whose picture cannot be made gets a
// black cover; without the developer's switch nothing is covered.

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "dlp/blur/LWScreenshotBlurringHelper.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/Blur.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Window.h"
#include "tests/engine/hooks/HookApp.h"

namespace {

namespace view = pf::msg::UIView;
using hooks_test::HookApp;
using hooks_test::HookAppOptions;

pf::PlistDictionary blurInfo(bool on) {
  pf::PlistDictionary info;
  info.set(kLWProvideScreenBlurKey, on);
  return info;
}

// The cover on WINDOW: its last subview when that is not CONTENT.
pf::Id coverOf(const pf::Id& window, const pf::Id& content) {
  auto subviews = view::subviews(window);
  return subviews.empty() || subviews.back() == content ? nullptr : subviews.back();
}

TEST(LWScreenBlur, OneCoverPerWindowAboveEverythingUntilRemoved) {
  HookApp app(HookAppOptions{.infoPlist = blurInfo(true)});
  app.launch(nullptr);
  pf::CGRect frame{{0, 0}, {40, 30}};
  auto window = pf::Window::make(&frame);
  view::setHidden(window, false);
  auto content = pf::View::make(pf::CGRect{{0, 0}, {40, 30}});
  view::setBackgroundColor(content, pf::makeColor(1, 0, 0, 1));
  view::addSubview(window, content);
  pf::CGRect empty{};
  auto zero = pf::Window::make(&empty);  // no picture can be made of it
  view::setHidden(zero, false);
  auto keyboard = pf::TextEffectsWindow::shared();
  view::setHidden(keyboard, false);

  LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
  pf::Id cover = coverOf(window, content);
  ASSERT_TRUE(cover);
  EXPECT_TRUE(pf::msg::NSObject::isKindOfClass(cover, pf::ImageView::runtimeClass()));
  EXPECT_EQ(view::frame(cover), view::bounds(window));
  EXPECT_TRUE(view::isUserInteractionEnabled(cover));
  EXPECT_EQ(view::autoresizingMask(cover), 18u);
  EXPECT_EQ(pf::msg::CALayer::zPosition(view::layer(cover)), std::numeric_limits<float>::max());
  // The picture is the window's, blurred: red throughout at this size.
  pf::Bitmap pixels = pf::bitmapOfImage(pf::msg::UIImageView::image(cover));
  ASSERT_FALSE(pixels.empty());
  EXPECT_GT(pixels.data()[0], 200);

  pf::Id black = coverOf(zero, nullptr);
  ASSERT_TRUE(black);
  EXPECT_FALSE(pf::msg::NSObject::isKindOfClass(black, pf::ImageView::runtimeClass()));
  double r = 1, g = 1, b = 1, a = 0;
  pf::msg::UIColor::getRedGreenBlueAlpha(view::backgroundColor(black), &r, &g, &b, &a);
  EXPECT_EQ((std::array<double, 4>{r, g, b, a}), (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_TRUE(view::subviews(keyboard).empty());

  // A second request makes nothing new.
  LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
  EXPECT_EQ(view::subviews(window).size(), 2u);
  EXPECT_EQ(coverOf(window, content), cover);

  LWScreenshotBlurringHelper::removeBlurredViews();
  EXPECT_EQ(view::subviews(window), std::vector<pf::Id>{content});
  EXPECT_TRUE(view::subviews(zero).empty());
  LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
  EXPECT_NE(coverOf(window, content), cover);  // a fresh picture
  LWScreenshotBlurringHelper::removeBlurredViews();
}

// The window as the cover was made from it: rendered at the screen's scale.
pf::Bitmap renderOf(const pf::Id& window) {
  pf::UIGraphicsBeginImageContextWithOptions(view::bounds(window).size, true, 0);
  pf::msg::CALayer::renderInContext(view::layer(window), pf::UIGraphicsGetCurrentContext());
  pf::Id picture = pf::UIGraphicsGetImageFromCurrentImageContext();
  pf::UIGraphicsEndImageContext();
  return pf::bitmapOfImage(picture);
}

// The cover shows the window blurred by the screen blur's radius, pixel for
// pixel, and not as it is: red and blue halves meet in a gradient.
TEST(LWScreenBlur, TheCoverIsTheWindowsRenderBlurred) {
  HookApp app(HookAppOptions{.infoPlist = blurInfo(true)});
  app.launch(nullptr);
  pf::CGRect frame{{0, 0}, {200, 40}};
  auto window = pf::Window::make(&frame);
  view::setHidden(window, false);
  auto left = pf::View::make(pf::CGRect{{0, 0}, {100, 40}});
  view::setBackgroundColor(left, pf::makeColor(1, 0, 0, 1));
  auto right = pf::View::make(pf::CGRect{{100, 0}, {100, 40}});
  view::setBackgroundColor(right, pf::makeColor(0, 0, 1, 1));
  view::addSubview(window, left);
  view::addSubview(window, right);
  const pf::Bitmap plain = renderOf(window);
  ASSERT_FALSE(plain.empty());
  const double scale = plain.width() / 200.0;

  LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
  pf::Id cover = coverOf(window, right);
  ASSERT_TRUE(cover);
  const pf::Bitmap shown = pf::bitmapOfImage(pf::msg::UIImageView::image(cover));
  EXPECT_EQ(shown, pf::blurBitmap(plain, kLWScreenBlurRadius * scale));
  EXPECT_FALSE(shown == plain);
  // Across the seam the red falls and the blue rises.
  const int y = shown.height() / 2, seam = shown.width() / 2;
  auto red = [&](int x) { return shown.pixel(x, y) >> 24; };
  auto blue = [&](int x) { return (shown.pixel(x, y) >> 8) & 0xff; };
  EXPECT_GT(red(seam - 10), red(seam + 10));
  EXPECT_LT(blue(seam - 10), blue(seam + 10));
  EXPECT_GT(red(seam), 40u);
  EXPECT_GT(blue(seam), 40u);
  LWScreenshotBlurringHelper::removeBlurredViews();
}

TEST(LWScreenBlur, WithoutTheSwitchNothingIsCovered) {
  for (bool present : {false, true}) {
    HookApp app(HookAppOptions{.infoPlist = present ? blurInfo(false) : pf::PlistDictionary{}});
    app.launch(nullptr);
    auto window = pf::Window::make();
    view::setHidden(window, false);
    pf::SystemLogCapture log;
    LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
    EXPECT_TRUE(view::subviews(window).empty());
    EXPECT_TRUE(log.contains("Blurring is not enabled."));
  }
}

}  // namespace
