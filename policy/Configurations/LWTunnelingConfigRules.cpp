/*
 * Finds the first tunnelling rule that covers a host and port. The constructor sorts each rule by
 * the shape of its pattern into a hash index or a list of remaining rules. firstRuleFor() then
 * sends a printable ASCII host, folded, through firstByIndex() and other hosts through
 * firstByExpressions(); both return the lowest matching position in the policy. The lwpolicy
 * functions convert, compile and apply the expressions for both routes. After construction the
 * table changes only once, when the plain patterns are compiled under a once flag.
 */
#include "policy/Configurations/LWTunnelingConfigRules.h"

#include <algorithm>
#include <limits>

#include "base/LWLog.h"
#include "platform/foundation/Error.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "policy/Configurations/LWTunnelingConfig.h"

namespace {

namespace rx = pf::msg::NSRegularExpression;

// Larger than a real rule position, so "nothing found yet" works as the starting value of the
// lowest-position comparisons.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text. Otherwise the "." inside "\." would be found
  // again and the loop would not end. The text to replace must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Printable ASCII: where "." of a regular expression matches any character
// and case-insensitive matching is plain ASCII case folding.
bool isPlainHostCharacter(char c) { return c >= 0x20 && c <= 0x7e; }

// A pattern character that stands for itself once "." is escaped.
bool isLiteralPatternCharacter(char c) {
  if (!isPlainHostCharacter(c) || c == '*') return false;
  // These keep their meaning in the expression because the wildcard conversion escapes only ".". A
  // pattern such as "(a|b).example" therefore has to go to the engine.
  static constexpr std::string_view kSpecial = "\\^$|?+()[]{}";
  return kSpecial.find(c) == std::string_view::npos;
}

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether GLOB ("*" for any run of characters, all else literal) covers
// TEXT whole; both folded.
bool globCovers(std::string_view glob, std::string_view text) {
  // star is the last "*" seen and resume the text position up to which it has swallowed
  // characters. On a mismatch that "*" takes one more character and matching restarts behind it.
  // With "a*c" and "abcc", the first "c" matches but text remains, so the "*" grows to "bc" and
  // the last "c" completes the match.
  std::size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && glob[g] == text[t]) {
      ++g;
      ++t;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // Trailing stars were skipped because they may stand for nothing; any other pattern character
  // left over means no match.
  return g == glob.size();
}

std::string textOf(const pf::PlistDictionary& d, const char* key) {
  const pf::Plist* v = d.find(key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

}  // namespace

namespace lwpolicy {

std::string wildcardToRegularExpression(const std::string& pattern) {
  // Dots go first: "*.example" becomes "*\.example" and then ".*\.example". In the other order the
  // dot of the inserted ".*" would be escaped too.
  return replaceAll(replaceAll(pattern, ".", "\\."), "*", ".*");
}

pf::Id compileWildcard(const std::string& pattern, const char* caller) {
  return compileRegularExpression(wildcardToRegularExpression(pattern), caller);
}

pf::Id compileRegularExpression(const std::string& expression, const char* caller) {
  std::optional<pf::Error> error;
  pf::Id regex = rx::regularExpressionWithPattern(pf::RegularExpression::runtimeClass(), expression,
                                                  pf::NSRegularExpressionCaseInsensitive, &error);
  if (!regex) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Error creating regular expression: %@", caller,
                        error ? error->description() : std::string("(null)"));
  }
  return regex;
}

bool regexCoversHost(const pf::Id& regex, const std::string& host) {
  if (!regex) return false;
  // Match ranges count UTF-16 units, so the host is measured the same way. The expression has no
  // anchors, so the span has to be checked: "example" is found in "my.example" at 3 with length 7
  // of 10, which does not cover it.
  const pf::UInteger length = pf::utf16Length(host);
  for (const pf::Id& match : rx::matchesInString(regex, host, 0, pf::Range{0, length})) {
    pf::Range range = pf::msg::NSTextCheckingResult::range(match);
    if (range.location == 0 && range.length == length) return true;
  }
  return false;
}

}  // namespace lwpolicy

LWTunnelingRuleTable::LWTunnelingRuleTable(pf::Plist rules, const char* caller)
    : rules_(std::move(rules)), caller_(caller) {
  // Reads the member because the parameter has been moved from. Each Pattern::rule points into
  // rules_, so rules_ must stay unchanged for the life of the table.
  const pf::Plist::Array* array = rules_.asArray();
  if (!array) return;
  patterns_.reserve(array->size());
  for (const pf::Plist& element : *array) {
    const auto i = static_cast<std::uint32_t>(patterns_.size());
    // Every element gets a slot, even one that is no dictionary, so a slot's number is its place
    // in the policy.
    Pattern& p = patterns_.emplace_back();
    p.rule = element.asDictionary();
    if (p.rule) {
      p.text = textOf(*p.rule, kDomainRegexPatternKey);
      const pf::Plist* port = p.rule->find(kPortKey);
      // A missing or non-integer port becomes 0, which matches any port.
      p.port = port ? port->asInt64().value_or(0) : 0;
    }
    const bool plain =
        std::all_of(p.text.begin(), p.text.end(), [](char c) { return c == '*' || isLiteralPatternCharacter(c); });
    if (!p.rule || !plain) {
      p.kind = Kind::Expression;
      // An element that is no dictionary gets a nil expression, which covers no host.
      p.regex = p.rule ? lwpolicy::compileWildcard(p.text, caller) : nullptr;
      others_.push_back(i);
      continue;
    }
    p.folded = folded(p.text);
    const std::size_t stars = std::count(p.folded.begin(), p.folded.end(), '*');
    // An empty pattern also ends up here and covers only an empty host.
    if (stars == 0) {
      p.kind = Kind::Exact;
      exact_[p.folded].push_back(i);
    } else if (stars == 1 && p.folded.front() == '*') {
      p.kind = Kind::Suffix;
      // "*.example.com" is filed under ".example.com"; a lone "*" is filed under the empty string,
      // which is the end of any host.
      suffixes_[p.folded.substr(1)].push_back(i);
    } else if (stars == 1 && p.folded.back() == '*') {
      p.kind = Kind::Prefix;
      prefixes_[p.folded.substr(0, p.folded.size() - 1)].push_back(i);
    } else {
      p.kind = Kind::Glob;
      others_.push_back(i);
    }
  }
}

bool LWTunnelingRuleTable::portMatches(std::uint32_t i, std::int64_t port) const {
  const std::int64_t rulePort = patterns_[i].port;
  return rulePort == 0 || rulePort == -1 || rulePort == port;
}

std::uint32_t LWTunnelingRuleTable::lowestIn(const std::vector<std::uint32_t>& list, std::uint32_t best,
                                             std::int64_t port) const {
  for (std::uint32_t i : list) {
    // Lists are filled in policy order and so ascend; from here on nothing can beat the best found
    // so far.
    if (i >= best) break;
    if (portMatches(i, port)) return i;
  }
  return best;
}

// Expects a folded host. With rule 0 "*.com" on port 443 and rule 1 "a.com" on port 0, host
// "a.com" on port 443 first finds 1 in the exact index and then 0 among the suffixes; on port 80
// it stays at 1.
std::uint32_t LWTunnelingRuleTable::firstByIndex(const std::string& host, std::int64_t port) const {
  std::uint32_t best = kNone;
  if (auto it = exact_.find(host); it != exact_.end()) best = lowestIn(it->second, best, port);
  std::string part;
  // The end position is included so that the empty suffix of a lone "*" and a prefix as long as
  // the whole host are tried.
  for (std::size_t at = 0; at <= host.size(); ++at) {
    if (!suffixes_.empty()) {
      part.assign(host, at, std::string::npos);
      if (auto it = suffixes_.find(part); it != suffixes_.end()) best = lowestIn(it->second, best, port);
    }
    if (!prefixes_.empty()) {
      part.assign(host, 0, at);
      if (auto it = prefixes_.find(part); it != prefixes_.end()) best = lowestIn(it->second, best, port);
    }
  }
  // The rest in policy order, as long as they come before the best so far.
  for (std::uint32_t i : others_) {
    if (i >= best) break;
    const Pattern& p = patterns_[i];
    if (!portMatches(i, port)) continue;
    const bool covers = p.kind == Kind::Glob ? globCovers(p.folded, host) : lwpolicy::regexCoversHost(p.regex, host);
    if (covers) return i;
  }
  return best;
}

std::uint32_t LWTunnelingRuleTable::firstByExpressions(const std::string& host, std::int64_t port) const {
  // Hosts outside printable ASCII are rare: the plain patterns are compiled
  // for them on the first such host, once.
  std::call_once(allCompiled_, [this] {
    // Entries of kind Expression were compiled by the constructor and must not be written here,
    // since firstByIndex() may be reading them on another thread.
    for (const Pattern& p : patterns_)
      if (p.kind != Kind::Expression) p.regex = lwpolicy::compileWildcard(p.text, caller_);
  });
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].rule && portMatches(i, port) && lwpolicy::regexCoversHost(patterns_[i].regex, host)) return i;
  }
  return kNone;
}

const pf::PlistDictionary* LWTunnelingRuleTable::firstRuleFor(const std::string& host, std::int64_t port) const {
  const bool plainHost = std::all_of(host.begin(), host.end(), isPlainHostCharacter);
  const std::uint32_t i = plainHost ? firstByIndex(folded(host), port) : firstByExpressions(host, port);
  // The result points into the table's own rules, so the caller must hold the table while using
  // it.
  return i == kNone ? nullptr : patterns_[i].rule;
}
