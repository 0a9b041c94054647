#pragma once

// LWTLSConfiguration(LWNetworking): the Client TLS entries that cover a host,
// in policy order. Each entry's domain patterns are compiled once per
// configuration.

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWTLSValidationErrorDomain = "kLWTLSValidationErrorDomain";
inline constexpr std::int64_t kLWTLSValidationFailedStatusCode = -1001;
inline constexpr const char* kLWTLSValidationFailureReason = "TLS Validation failed. Please contact admin.";

class LW_EXPORT LWTLSConfigurationNetworking {
 public:
  // CONFIGURATION is an LWTLSConfiguration (nil: no entries). Nothing when
  // no entry covers HOST.
  static std::optional<std::vector<pf::PlistDictionary>> getTLSEntriesForDomainName(
      const pf::Id& configuration, const std::optional<std::string>& host);
  static bool hasEntries(const pf::Id& configuration);
};
