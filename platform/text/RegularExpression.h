#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/text/Range.h"

namespace pf {

class Class;

// NSRegularExpressionOptions, with the OS's values.
enum RegularExpressionOptions : UInteger {
  NSRegularExpressionCaseInsensitive = 1 << 0,
  NSRegularExpressionAllowCommentsAndWhitespace = 1 << 1,
  NSRegularExpressionIgnoreMetacharacters = 1 << 2,
  NSRegularExpressionDotMatchesLineSeparators = 1 << 3,
  NSRegularExpressionAnchorsMatchLines = 1 << 4,
  NSRegularExpressionUseUnixLineSeparators = 1 << 5,
  NSRegularExpressionUseUnicodeWordBoundaries = 1 << 6,
};

// NSMatchingOptions, with the OS's values (progress and completion
// reporting have no block to report to here and are ignored).
enum MatchingOptions : UInteger {
  NSMatchingReportProgress = 1 << 0,
  NSMatchingReportCompletion = 1 << 1,
  NSMatchingAnchored = 1 << 2,
  NSMatchingWithTransparentBounds = 1 << 3,
  NSMatchingWithoutAnchoringBounds = 1 << 4,
};

// A pattern that does not compile: NSCocoaErrorDomain 2048 with the pattern
// under "NSInvalidValue".
inline constexpr int NSFormattingError = 2048;

// How long one match may search (ICU's time limit, in its steps of about a
// millisecond): a pathological pattern stops there and finds nothing more.
inline constexpr int kRegularExpressionTimeLimit = 2000;

// The runtime class "NSTextCheckingResult" of a regular-expression match:
// the whole match and each capture group (a group that took no part has
// location NSNotFound).
class PF_EXPORT TextCheckingResult : public Object {
 public:
  TextCheckingResult() = default;
  explicit TextCheckingResult(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}
  static Class* runtimeClass();
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

namespace detail {
struct CompiledPattern;
}

// The runtime class "NSRegularExpression": a pattern with the OS's syntax and
// matching rules, which are ICU's. The pattern is compiled once, when the
// object is made, and every match reuses it (from any thread). Ranges count
// UTF-16 code units; a range beyond the string raises NSRangeException.
class PF_EXPORT RegularExpression : public Object {
 public:
  RegularExpression();
  ~RegularExpression() override;
  static Class* runtimeClass();

  // Compiles; the error when the pattern does not.
  bool compile(const std::string& pattern, UInteger options, ErrorOut error);
  const std::string& pattern() const { return pattern_; }
  UInteger options() const { return options_; }
  const detail::CompiledPattern* compiled() const { return compiled_.get(); }

 private:
  std::string pattern_;
  UInteger options_ = 0;
  std::shared_ptr<const detail::CompiledPattern> compiled_;
};

}  // namespace pf

namespace pf::msg::NSTextCheckingResult {
inline constinit const Message<Range()> range{"range"};
inline constinit const Message<Range(UInteger)> rangeAtIndex{"rangeAtIndex:"};
inline constinit const Message<UInteger()> numberOfRanges{"numberOfRanges"};
}  // namespace pf::msg::NSTextCheckingResult

namespace pf::msg::NSRegularExpression {
// Nil and the error for a pattern that does not compile.
inline constinit const ClassMessage<Id(const std::string&, UInteger, ErrorOut)> regularExpressionWithPattern{
    "regularExpressionWithPattern:options:error:"};
inline constinit const Message<Id(const std::string&, UInteger, ErrorOut)> initWithPattern{
    "initWithPattern:options:error:"};
// The pattern that matches the text literally.
inline constinit const ClassMessage<std::string(const std::string&)> escapedPatternForString{
    "escapedPatternForString:"};
inline constinit const Message<std::string()> pattern{"pattern"};
inline constinit const Message<UInteger()> options{"options"};
inline constinit const Message<UInteger()> numberOfCaptureGroups{"numberOfCaptureGroups"};

inline constinit const Message<Id(const std::string&, UInteger, Range)> firstMatchInString{
    "firstMatchInString:options:range:"};
inline constinit const Message<std::vector<Id>(const std::string&, UInteger, Range)> matchesInString{
    "matchesInString:options:range:"};
inline constinit const Message<UInteger(const std::string&, UInteger, Range)> numberOfMatchesInString{
    "numberOfMatchesInString:options:range:"};
// {NSNotFound, 0} when nothing matches.
inline constinit const Message<Range(const std::string&, UInteger, Range)> rangeOfFirstMatchInString{
    "rangeOfFirstMatchInString:options:range:"};
// "$0".."$9" in the template stand for the groups, "\" escapes.
inline constinit const Message<std::string(const std::string&, UInteger, Range, const std::string&)>
    stringByReplacingMatchesInString{"stringByReplacingMatchesInString:options:range:withTemplate:"};
}  // namespace pf::msg::NSRegularExpression
