#pragma once

// UIViewController's orientation answers, its popover presentation and its
// container parent.
//
// The device stays in portrait. shouldAutorotate answers YES,
// supportedInterfaceOrientations all orientations on a pad idiom and all but
// upside down otherwise, shouldAutorotateToInterfaceOrientation: whether the
// orientation's bit is in supportedInterfaceOrientations (sent). The class's
// attemptRotationToDeviceOrientation asks the controller on top of the key
// window (its root, then each presented controller) shouldAutorotate and,
// when it answers YES, supportedInterfaceOrientations, each by selector.
//
// popoverPresentationController answers the controller's popover
// presentation (one, made on first use) while its modalPresentationStyle is
// UIModalPresentationPopover, else nil. Main thread only.

#include <cstddef>
#include <cstdint>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"

namespace pf {

// UIInterfaceOrientation values and UIInterfaceOrientationMask bits (the
// bit of orientation o is 1 << o).
enum InterfaceOrientation : std::int64_t {
  UIInterfaceOrientationUnknown = 0,
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeRight = 3,
  UIInterfaceOrientationLandscapeLeft = 4,
};
enum InterfaceOrientationMask : std::uint64_t {
  UIInterfaceOrientationMaskPortrait = 1 << 1,
  UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
  UIInterfaceOrientationMaskLandscapeRight = 1 << 3,
  UIInterfaceOrientationMaskLandscapeLeft = 1 << 4,
  UIInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
  UIInterfaceOrientationMaskAll = 30,
  UIInterfaceOrientationMaskAllButUpsideDown = 26,
};
// UIModalPresentationStyle values used here.
inline constexpr std::int64_t UIModalPresentationFullScreen = 0;
inline constexpr std::int64_t UIModalPresentationPopover = 7;

// What the last attemptRotationToDeviceOrientation read.
struct PF_EXPORT RotationAttempt {
  std::size_t count = 0;          // attempts so far in this process
  Id topController{};             // the controller it asked, nil without a key window
  bool shouldAutorotate = false;  // its answer
  std::uint64_t mask = 0;         // its supported orientations (0 when not asked)
};
PF_EXPORT RotationAttempt lastRotationAttempt();

}  // namespace pf

namespace pf::msg::UIViewController {
// The container controller holding the receiver (a navigation controller's children).
inline constinit const Message<Id()> parentViewController{"parentViewController"};
inline constinit const Message<bool()> shouldAutorotate{"shouldAutorotate"};
inline constinit const Message<std::uint64_t()> supportedInterfaceOrientations{"supportedInterfaceOrientations"};
inline constinit const Message<bool(std::int64_t)> shouldAutorotateToInterfaceOrientation{
    "shouldAutorotateToInterfaceOrientation:"};
inline constinit const Message<std::int64_t()> preferredInterfaceOrientationForPresentation{
    "preferredInterfaceOrientationForPresentation"};
inline constinit const ClassMessage<void()> attemptRotationToDeviceOrientation{"attemptRotationToDeviceOrientation"};
inline constinit const Message<std::int64_t()> modalPresentationStyle{"modalPresentationStyle"};
inline constinit const Message<void(std::int64_t)> setModalPresentationStyle{"setModalPresentationStyle:"};
inline constinit const Message<Id()> popoverPresentationController{"popoverPresentationController"};
}  // namespace pf::msg::UIViewController

// The runtime class "UIPopoverPresentationController": where a popover
// points (its source view and rectangle).
namespace pf::msg::UIPopoverPresentationController {
inline constinit const Message<Id()> presentedViewController{"presentedViewController"};
inline constinit const Message<Id()> sourceView{"sourceView"};
inline constinit const Message<void(const Id&)> setSourceView{"setSourceView:"};
inline constinit const Message<CGRect()> sourceRect{"sourceRect"};
inline constinit const Message<void(const CGRect&)> setSourceRect{"setSourceRect:"};
}  // namespace pf::msg::UIPopoverPresentationController
