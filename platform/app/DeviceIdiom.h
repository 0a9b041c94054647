#pragma once

// UIDevice's user-interface idiom. It follows the device's hardware model
// ("hw.machine", Device::hardwareMachine): an "iPad..." machine has the pad
// idiom, any other the phone idiom (also without an app process).

#include <cstdint>

#include "platform/runtime/Message.h"

namespace pf {

// UIUserInterfaceIdiom values.
enum UserInterfaceIdiom : std::int64_t {
  UIUserInterfaceIdiomUnspecified = -1,
  UIUserInterfaceIdiomPhone = 0,
  UIUserInterfaceIdiomPad = 1,
};

}  // namespace pf

namespace pf::msg::UIDevice {
inline constinit const Message<std::int64_t()> userInterfaceIdiom{"userInterfaceIdiom"};  // a UserInterfaceIdiom
}  // namespace pf::msg::UIDevice
