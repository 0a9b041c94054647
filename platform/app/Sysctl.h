#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Export.h"

namespace pf {

// sysctlbyname for the text values the SDK reads, from the running app's
// device: "hw.machine" (the hardware model, "iPhone15,2") and
// "kern.osproductversion" (the system version). Nullopt for other names or
// without a running app, as the OS answers ENOENT.
PF_EXPORT std::optional<std::string> sysctlString(std::string_view name);

}  // namespace pf
