#pragma once

// The tunnelling rules of one policy, made once when the policy arrives and
// shared read-only by every decision: the rules in policy order with their
// wildcard host patterns, indexed so that finding the first rule that covers
// a host and port does not try every pattern.
//
// A wildcard pattern is a regular expression once every "." became "\."
// and then every "*" became ".*"; it covers a host when a case-insensitive
// match spans the whole host. Patterns of plain characters and "*" are
// matched without the regular-expression engine (a host name of printable
// ASCII only: there the two agree exactly); the others are compiled once.
// A host with any other character is judged by the compiled patterns, in
// policy order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

namespace lwpolicy {

// "." becomes "\." first, then "*" becomes ".*"; nothing else is escaped.
LW_EXPORT std::string wildcardToRegularExpression(const std::string& pattern);
// The converted pattern compiled case-insensitively; nil, after the Debug
// line "(%s) Error creating regular expression: %@" naming CALLER, when it
// does not compile.
LW_EXPORT pf::Id compileWildcard(const std::string& pattern, const char* caller);
// A regular expression already converted from a wildcard, compiled the same
// way.
LW_EXPORT pf::Id compileRegularExpression(const std::string& expression, const char* caller);
// Whether one of REGEX's matches over HOST is the whole host.
LW_EXPORT bool regexCoversHost(const pf::Id& regex, const std::string& host);

}  // namespace lwpolicy

class LW_EXPORT LWTunnelingRuleTable {
 public:
  // RULES: the policy's rule dictionaries, in policy order. CALLER names
  // the operation in the Debug line of a pattern that does not compile.
  LWTunnelingRuleTable(pf::Plist rules, const char* caller);
  LWTunnelingRuleTable(const LWTunnelingRuleTable&) = delete;
  LWTunnelingRuleTable& operator=(const LWTunnelingRuleTable&) = delete;

  // The rules as the policy gave them.
  const pf::Plist& rules() const { return rules_; }
  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }
  // The first rule in policy order whose pattern covers HOST and whose port
  // is 0, -1 or PORT; nullptr when none does.
  const pf::PlistDictionary* firstRuleFor(const std::string& host, std::int64_t port) const;

 private:
  enum class Kind { Exact, Suffix, Prefix, Glob, Expression };
  struct Pattern {
    Kind kind = Kind::Expression;
    std::string text;    // as the policy gave it
    std::string folded;  // lower-cased, for the kinds matched by hand
    std::int64_t port = 0;
    const pf::PlistDictionary* rule = nullptr;
    // Compiled: an expression when the table is made, the others on the
    // first host that needs them (under allCompiled_).
    mutable pf::Id regex;
  };
  using Index = std::unordered_map<std::string, std::vector<std::uint32_t>>;

  bool portMatches(std::uint32_t i, std::int64_t port) const;
  // The lowest rule of LIST below BEST whose port matches.
  std::uint32_t lowestIn(const std::vector<std::uint32_t>& list, std::uint32_t best, std::int64_t port) const;
  std::uint32_t firstByIndex(const std::string& folded, std::int64_t port) const;
  std::uint32_t firstByExpressions(const std::string& host, std::int64_t port) const;

  pf::Plist rules_;
  std::vector<Pattern> patterns_;
  Index exact_;                        // no "*": the whole host
  Index suffixes_;                     // "*" then plain characters: the host's end
  Index prefixes_;                     // plain characters then "*": the host's start
  std::vector<std::uint32_t> others_;  // globs and expressions, in policy order
  const char* caller_;
  mutable std::once_flag allCompiled_;
};
