#pragma once

// The spool files of request bodies: each a new empty file in "LWURL" of
// the app's temporary folder, created with complete protection and then
// written only through the secure-file interface.

#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* kLWSpoolFolderName = "LWURL";

namespace lw::msg::LWURLProtocolHelper {
inline constinit const pf::ClassMessage<std::optional<std::string>(const std::string&)> createTemporaryFileWithPrefix{
    "createTemporaryFileWithPrefix:"};
inline constinit const pf::ClassMessage<void()> cleanup{"cleanup"};
}  // namespace lw::msg::LWURLProtocolHelper

class LW_EXPORT LWURLProtocolHelper {
 public:
  LWURLProtocolHelper() = delete;
  static pf::Class* runtimeClass();
  // The spool folder of the running app.
  static std::string spoolFolder();
};
