#pragma once

// NSURLSessionConfiguration(LWMethodSwizzle): a background session runs no
// URL protocol, so while the tunnelling policy has rules a background
// configuration is refused (nil). The engine's exchange registry exchanges
// the two factories and switches the gate on at set-up, off at stop.
//
// Once the engine is ready the current tunnelling configuration decides;
// before that, a cached configuration without rules lets one through.

#include "base/LWExport.h"
#include "platform/runtime/Message.h"

namespace lw::msg::NSURLSessionConfiguration_LWMethodSwizzle {
inline constinit const pf::ClassMessage<bool()> canUseBackgroundSessionConfiguration{
    "canUseBackgroundSessionConfiguration"};
}

// Installs the category once (the library's load code does).
LW_EXPORT void lwInstallBackgroundSessionGate();
