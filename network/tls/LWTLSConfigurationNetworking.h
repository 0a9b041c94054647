#pragma once

// LWTLSConfiguration(LWNetworking): the Client TLS entries that cover a host,
// in policy order, a method of the Client TLS configuration's runtime class
// (installed when the library loads) sent by selector. Each entry's domain
// patterns are compiled once per configuration.

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWTLSValidationErrorDomain = "kLWTLSValidationErrorDomain";
inline constexpr std::int64_t kLWTLSValidationFailedStatusCode = -1001;
inline constexpr const char* kLWTLSValidationFailureReason = "TLS Validation failed. Please contact admin.";

namespace lw::msg::LWTLSConfiguration_LWNetworking {
// Nothing when no entry covers the host.
inline constinit const pf::Message<std::optional<std::vector<pf::PlistDictionary>>(const std::optional<std::string>&)>
    getTLSEntriesForDomainName{"getTLSEntriesForDomainName:"};
}  // namespace lw::msg::LWTLSConfiguration_LWNetworking

class LW_EXPORT LWTLSConfigurationNetworking {
 public:
  // CONFIGURATION is an LWTLSConfiguration (nil: no entries).
  static bool hasEntries(const pf::Id& configuration);
};

// Installs the category once (the library's load code does; safe to repeat).
LW_EXPORT void lwInstallTLSConfigurationNetworking();
