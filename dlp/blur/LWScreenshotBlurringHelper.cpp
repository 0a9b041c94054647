/*
 * Covers the app's windows with blurred pictures of themselves and takes the covers away again.
 * The inject method checks the Info.plist switch, renders and blurs each window through
 * coverForWindow, adds the cover on top and keeps the list of covers in per-process state.
 * removeBlurredViews works from that list alone, so each injection needs one removal before the
 * next can take effect.
 */
#include "dlp/blur/LWScreenshotBlurringHelper.h"

#include <limits>
#include <vector>

#include "base/LWLog.h"
#include "base/LWInfoPlistHelper.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Blur.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/GraphicsContext.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/View.h"

namespace {

namespace view = pf::msg::UIView;
namespace blur = lw::msg::LWScreenshotBlurringHelper;

// An engaged but empty list, as when the app has no windows, still counts as covered until
// removeBlurredViews resets it.
struct Covers {
  std::optional<std::vector<pf::Id>> views;  // none: uncovered
};
Covers& covers() {
  static auto* holder = new pf::PerProcess<Covers>();
  return *holder->get([] { return std::make_shared<Covers>(); });
}

bool blurringProvided() {
  auto bundle = pf::Bundle::mainBundle();
  if (!bundle) return false;
  const pf::Plist value = pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, kLWProvideScreenBlurKey);
  return LWPlistBoolValue(value);
}

// The window's picture at the screen's scale, blurred; nil when it cannot be made.
pf::Id blurredPicture(const pf::Id& window) {
  const pf::CGRect bounds = view::bounds(window);
  // A scale of 0 selects the screen's own scale. The context must be ended on every path, so the
  // check for a missing picture waits until after the end call.
  pf::UIGraphicsBeginImageContextWithOptions(bounds.size, true, 0);
  pf::Id picture;
  if (auto context = pf::UIGraphicsGetCurrentContext()) {
    pf::msg::CALayer::renderInContext(view::layer(window), context);
    picture = pf::UIGraphicsGetImageFromCurrentImageContext();
  }
  pf::UIGraphicsEndImageContext();
  if (!picture) return nullptr;
  const double scale = pf::msg::UIImage::scale(picture);
  // The radius is in points and the bitmap in pixels: at scale 3 the 30-point radius becomes 90
  // pixels, which keeps the blur looking equally strong on every screen.
  pf::Bitmap blurred = pf::blurBitmap(pf::bitmapOfImage(picture), kLWScreenBlurRadius * scale);
  return pf::imageWithBitmap(blurred, scale);
}

}  // namespace

pf::Id LWScreenshotBlurringHelper::coverForWindow(const pf::Id& window) {
  pf::Id picture = blurredPicture(window);
  pf::Id cover = picture ? pf::Id(pf::ImageView::make(picture)) : nullptr;
  if (!cover) {
    cover = pf::View::make(pf::CGRect{});
    view::setBackgroundColor(cover, pf::makeColor(0, 0, 0, 1));
  }
  // Bounds rather than frame, because the cover becomes a subview and is placed in the window's
  // own coordinates.
  view::setFrame(cover, view::bounds(window));
  // Image views ignore touches by default, so without this they would fall through to the window's
  // content.
  view::setUserInteractionEnabled(cover, true);
  return cover;
}

void LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded() {
  if (!blurringProvided()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Blurring is not enabled.");
    return;
  }
  Covers& state = covers();
  // A second pass would take pictures of the covers themselves and lose the list needed to remove
  // the first set.
  if (state.views) return;
  auto app = pf::Application::shared();
  const std::vector<pf::Id> windows = app ? pf::msg::UIApplication::windows(app) : std::vector<pf::Id>{};
  std::vector<pf::Id> made;
  made.reserve(windows.size());
  for (const pf::Id& window : windows) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test on
    // the class name in the description.
    if (pf::msg::NSObject::description(window).rfind("<UITextEffectsWindow", 0) == 0) continue;
    pf::Id cover = coverForWindow(window);
    made.push_back(cover);
    view::setAutoresizingMask(cover, pf::UIViewAutoresizingFlexibleWidth | pf::UIViewAutoresizingFlexibleHeight);
    view::addSubview(window, cover);
    // Layers are drawn by z position before subview order, so the largest float keeps the cover
    // above views added later.
    pf::msg::CALayer::setZPosition(view::layer(cover), std::numeric_limits<float>::max());
  }
  state.views = std::move(made);
}

void LWScreenshotBlurringHelper::removeBlurredViews() {
  Covers& state = covers();
  // Removing without covers does nothing, so callers need not track whether any were injected.
  if (!state.views) return;
  for (const pf::Id& cover : *state.views) view::removeFromSuperview(cover);
  state.views.reset();
}

pf::Class* LWScreenshotBlurringHelper::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("LWScreenshotBlurringHelper")
                              .method(blur::injectBlurredViewsIntoAllWindowsIfNeeded,
                                      [](pf::Class*, pf::Sel) { injectBlurredViewsIntoAllWindowsIfNeeded(); })
                              .method(blur::removeBlurredViews, [](pf::Class*, pf::Sel) { removeBlurredViews(); })
                              .build();
  return cls;
}

PF_REGISTER_CLASS("LWScreenshotBlurringHelper", &LWScreenshotBlurringHelper::runtimeClass);
