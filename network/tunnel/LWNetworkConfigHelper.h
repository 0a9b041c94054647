#pragma once

// LWNetworkConfigHelper: wildcard host patterns of the tunnelling rules and
// the Client TLS entries. The conversion of a pattern into a regular
// expression is a class method sent by selector; beside it, the compiled
// pattern and whether it covers a host whole (a case-insensitive match that
// starts at the host's first character and spans it).

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWNetworkConfigHelper {
// "." becomes "\." first, then "*" becomes ".*"; nothing else is escaped.
inline constinit const pf::ClassMessage<std::string(const std::string&)> convertToCorrectRegularExpressionFormat{
    "convertToCorrectRegularExpressionFormat:"};
}  // namespace lw::msg::LWNetworkConfigHelper

class LW_EXPORT LWNetworkConfigHelper {
 public:
  static pf::Class* runtimeClass();
  // The converted pattern compiled case-insensitively; nil, after the Debug
  // line "(%s) Error creating regular expression: %@" naming CALLER, when
  // it does not compile.
  static pf::Id compileWildcardPattern(const std::string& pattern, const char* caller);
  // Whether one of REGEX's matches over HOST is the whole host.
  static bool patternCoversHost(const pf::Id& regex, const std::string& host);
  // The patterns compiled once for OWNER (kept with it under KEY): element i
  // is PATTERNS[i] compiled, or nil when it does not compile.
  static std::vector<pf::Id> compiledPatternsFor(const pf::Id& owner, const void* key,
                                                 const std::vector<std::string>& patterns, const char* caller);
};
