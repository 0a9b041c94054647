#pragma once

// The capability string that every check-in request carries
// ("capabilities"): one character a feature, kLWSDKCapabilitySupported or
// kLWSDKCapabilityNotSupported. Position 0 is logging, position 1 the secure
// container; this library supports both, so the string is "YY".
//
// Runtime class "LWSDKCapabilities" with the class methods below.

#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

// Exported constants of the library ('Y' and 'N'), as a host reads them.
extern "C" LW_EXPORT const char kLWSDKCapabilitySupported;
extern "C" LW_EXPORT const char kLWSDKCapabilityNotSupported;

class LW_EXPORT LWSDKCapabilities {
 public:
  LWSDKCapabilities() = delete;

  static pf::Class* runtimeClass();

  // Built once per process from the statuses below, in this order.
  static const std::string& sdkCapabilities();
  static char loggingCapabilityStatus() noexcept { return kLWSDKCapabilitySupported; }
  static char secureContainerStatus() noexcept { return kLWSDKCapabilitySupported; }
};

namespace lw::msg::LWSDKCapabilities {
inline constinit const pf::ClassMessage<std::string()> sdkCapabilities{"sdkCapabilities"};
inline constinit const pf::ClassMessage<char()> loggingCapabilityStatus{"loggingCapabilityStatus"};
inline constinit const pf::ClassMessage<char()> secureContainerStatus{"secureContainerStatus"};
}  // namespace lw::msg::LWSDKCapabilities
