// The screen blur's cover of one full-screen window (375 x 667 points at
// scale 2, a few coloured views on it) against the platform's own render of
// that window, with and without the blur of the picture at the same radius,
// in one run:
//
//   BlurCover against RenderWindow: target at most 5x (the main thread
//     stalls for the blur while the app resigns active).
//   BlurCover against RenderAndBlur: target at most 1.5x.

#include <benchmark/benchmark.h>

#include "BenchApp.h"
#include "Ratios.h"
#include "dlp/blur/LWScreenshotBlurringHelper.h"
#include "platform/uikit/Blur.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/View.h"
#include "platform/uikit/Window.h"

namespace {

namespace view = pf::msg::UIView;

struct Screen {
  bench::BenchApp app;
  pf::Id window;
  Screen() {
    pf::CGRect frame{{0, 0}, {375, 667}};
    window = pf::Window::make(&frame);
    view::setHidden(window, false);
    // A header, a list of rows and a footer, in different colours.
    const pf::CGRect parts[] = {{{0, 0}, {375, 64}}, {{0, 64}, {375, 540}}, {{0, 604}, {375, 63}}};
    double shade = 0.2;
    for (const pf::CGRect& part : parts) {
      pf::Id piece = pf::View::make(part);
      view::setBackgroundColor(piece, pf::makeColor(shade, 0.4, 1 - shade, 1));
      view::addSubview(window, piece);
      shade += 0.3;
    }
    for (int row = 0; row < 10; ++row) {
      pf::Id line = pf::View::make(pf::CGRect{{16, 80.0 + row * 52}, {343, 40}});
      view::setBackgroundColor(line, pf::makeColor(1, 1, row % 2 ? 1 : 0.8, 1));
      view::addSubview(window, line);
    }
  }
};
Screen* gScreen = nullptr;  // made and ended by main

void BlurCover(benchmark::State& state) {
  for (auto _ : state) {
    pf::Id cover = LWScreenshotBlurringHelper::coverForWindow(gScreen->window);
    benchmark::DoNotOptimize(cover);
  }
}

// The window rendered into an image context at the screen's scale.
pf::Id renderWindow() {
  const pf::CGRect bounds = view::bounds(gScreen->window);
  pf::UIGraphicsBeginImageContextWithOptions(bounds.size, true, 0);
  pf::msg::CALayer::renderInContext(view::layer(gScreen->window), pf::UIGraphicsGetCurrentContext());
  pf::Id picture = pf::UIGraphicsGetImageFromCurrentImageContext();
  pf::UIGraphicsEndImageContext();
  return picture;
}

void RenderWindow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(renderWindow());
}

// The platform alone: the window rendered and the picture blurred at the
// cover's radius.
void RenderAndBlur(benchmark::State& state) {
  const double scale = pf::Screen::mainScreen()->scale();
  for (auto _ : state) {
    pf::Bitmap blurred = pf::blurBitmap(pf::bitmapOfImage(renderWindow()), kLWScreenBlurRadius * scale);
    benchmark::DoNotOptimize(blurred);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Screen screen;
  gScreen = &screen;
  benchmark::RegisterBenchmark("BlurCover", BlurCover)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RenderWindow", RenderWindow)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RenderAndBlur", RenderAndBlur)->Unit(benchmark::kMillisecond);
  int status = lwbench::runWithRatios(argc, argv, {{"BlurCover", "RenderWindow"}, {"BlurCover", "RenderAndBlur"}});
  gScreen = nullptr;
  return status;
}
