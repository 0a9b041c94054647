#pragma once

// NSFileManager's containers of the running app's app groups.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"

namespace pf::msg::NSFileManager {
// The container of an app group the running app belongs to (a directory
// file URL, made when missing); nothing for any other group.
inline constinit const Message<std::optional<URL>(const std::string&)>
    containerURLForSecurityApplicationGroupIdentifier{"containerURLForSecurityApplicationGroupIdentifier:"};
}  // namespace pf::msg::NSFileManager
