#pragma once

// What the engine asks of a configuration class: its class methods.

#include <cstdint>
#include <string>

#include "platform/runtime/Message.h"

namespace lw::msg::LWConfigurationClass {
inline constinit const pf::ClassMessage<std::string()> policyName{"policyName"};
inline constinit const pf::ClassMessage<std::int32_t()> typeID{"typeID"};
}  // namespace lw::msg::LWConfigurationClass
