#pragma once

// Wildcard host patterns of the tunnelling rules and the Client TLS entries:
// the pattern as a regular expression, and whether a compiled pattern covers
// a host whole (a case-insensitive match that starts at the host's first
// character and spans it).

#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Object.h"

class LW_EXPORT LWNetworkConfigHelper {
 public:
  // "." becomes "\." first, then "*" becomes ".*"; nothing else is escaped.
  static std::string convertToCorrectRegularExpressionFormat(const std::string& pattern);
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
