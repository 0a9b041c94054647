/*
 * Puts NSRegularExpression and NSTextCheckingResult on top of ICU's regex engine. compile turns
 * the UTF-8 pattern into an ICU pattern held by the object; the search messages convert their
 * string to UTF-16 and pass it to eachMatch, which checks the range, sets up a matcher and hands
 * over the matches in order. The callers differ in what their callback does with a match: record
 * its ranges, count it or append its replacement. Offsets need no conversion, since ICU and Range
 * both count UTF-16 units. An expression has to compile before it can search, or compiledOf
 * raises.
 */
#include "platform/text/RegularExpression.h"

#include <unicode/regex.h>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/text/detail/IcuText.h"

namespace pf {

namespace detail {
// The header declares this type without defining it, so its includers need no ICU regex headers. A
// matcher refers back to its pattern, so this must outlive the matchers made from it.
struct CompiledPattern {
  std::unique_ptr<icu::RegexPattern> pattern;
};
}  // namespace detail

namespace {

namespace re = msg::NSRegularExpression;

// Checks the byte count before fromUTF8 narrows it to 32 bits. UTF-8 text has at most as many
// UTF-16 units as bytes, so the offsets of text that passes fit ICU's int32_t.
icu::UnicodeString unicode(const std::string& utf8) {
  if (utf8.size() > icutext::kMaxText)
    throw Exception(NSRangeException, "the string is too long for a regular expression");
  return icutext::fromUTF8(utf8);
}

// ICU gives these options other bit values, so they are translated one by one: 9 (1 | 8) becomes
// UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL. Bits outside those tested are dropped without an error.
std::uint32_t icuFlags(UInteger options) {
  std::uint32_t flags = 0;
  if (options & NSRegularExpressionCaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & NSRegularExpressionAllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & NSRegularExpressionIgnoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & NSRegularExpressionDotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & NSRegularExpressionAnchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options & NSRegularExpressionUseUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
  if (options & NSRegularExpressionUseUnicodeWordBoundaries) flags |= UREGEX_UWORD;
  return flags;
}

// The compiled pattern is null until compile succeeds, as on an object allocated but not
// initialized; raising here spares the callers a null dereference.
const detail::CompiledPattern& compiledOf(RegularExpression* self) {
  if (!self->compiled()) throw Exception(NSInvalidArgumentException, "the regular expression has no pattern");
  return *self->compiled();
}

// Runs the search over RANGE of the text and hands each match's matcher to
// VISIT, which answers whether to go on, then the matcher to AFTER while it
// still lives. Anchored searches take only matches that start where the
// range, or the previous match, ends.
template <class F, class G = void (*)(icu::RegexMatcher&)>
void eachMatch(
    RegularExpression* self, const icu::UnicodeString& text, UInteger options, Range range, F&& visit,
    G&& after = [](icu::RegexMatcher&) {}) {
  const auto length = static_cast<UInteger>(text.length());
  // The length is compared with what remains after the location because their sum could wrap: in a
  // text of 5 units, location 3 plus the largest UInteger gives 2 and would pass, while 5 - 3 = 2
  // is less than that length and raises. The first test keeps the subtraction from wrapping in
  // turn.
  if (range.location > length || range.length > length - range.location)
    throw Exception(NSRangeException,
                    format("Range {%lu, %lu} out of bounds; string length %lu", range.location, range.length, length));
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to the text without copying it, so callers keep the UnicodeString in a
  // local that outlives this call.
  std::unique_ptr<icu::RegexMatcher> matcher(compiledOf(self).pattern->matcher(text, status));
  if (U_FAILURE(status)) throw Exception(NSMallocException, "no matcher for the regular expression");
  matcher->region(static_cast<int64_t>(range.location), static_cast<int64_t>(range.end()), status);
  matcher->useTransparentBounds(options & NSMatchingWithTransparentBounds);
  // The option is phrased in the negative, hence the inversion: without it, "^a" matches at 1 in
  // "xab" over {1, 2}, as the range's edges count as anchors.
  matcher->useAnchoringBounds(!(options & NSMatchingWithoutAnchoringBounds));
  matcher->setTimeLimit(kRegularExpressionTimeLimit, status);
  // Where an anchored search needs its next match to begin. Pattern "a" on "aaba" matches at 0 and
  // 1; the next is found at 3 while 2 is expected, so the loop ends with two matches.
  int32_t expectedStart = static_cast<int32_t>(range.location);
  while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
    if ((options & NSMatchingAnchored) && matcher->start(status) != expectedStart) break;
    if (!visit(*matcher)) break;
    expectedStart = matcher->end(status);
  }
  // Reaching a limit is logged, not raised: the matches already visited stand and the caller gets
  // a partial result.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
    systemLog(format("NSRegularExpression: a search stopped at its limit (%s)", u_errorName(status)));
  after(*matcher);
}

// Copies the offsets out, so the result doesn't depend on the matcher. Group 0 is the whole match,
// and ICU reports -1 for a group that took no part: "(a)|(b)" on "b" gives {0, 1}, {NSNotFound,
// 0}, {0, 1}.
Id resultOf(icu::RegexMatcher& matcher) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<Range> ranges;
  for (int32_t group = 0; group <= matcher.groupCount(); ++group) {
    int32_t start = matcher.start(group, status), end = matcher.end(group, status);
    if (U_FAILURE(status) || start < 0) {
      ranges.push_back({NSNotFound, 0});
    } else {
      ranges.push_back({static_cast<UInteger>(start), static_cast<UInteger>(end - start)});
    }
  }
  return make<TextCheckingResult>(std::move(ranges));
}

std::string replaced(RegularExpression* self, const std::string& string, UInteger options, Range range,
                     const std::string& replacement) {
  icu::UnicodeString text = unicode(string), templ = unicode(replacement), out;
  UErrorCode status = U_ZERO_ERROR;
  bool any = false;
  eachMatch(
      self, text, options, range,
      [&](icu::RegexMatcher& matcher) {
        // Appends the text since the previous match, then the expanded template. The first call
        // copies from the start of the text, not of the range, so what precedes the range is kept:
        // replacing digits by "#" in "a1b2" over {2, 2} gives "a1b#".
        matcher.appendReplacement(out, templ, status);
        // Set even when the append failed, so that a bad template reaches the exception below and
        // isn't taken for "no match".
        any = true;
        return U_SUCCESS(status);
      },
      [&](icu::RegexMatcher& matcher) {
        // The matcher remembers how far it has copied, so the rest must be appended while it still
        // lives.
        if (any && U_SUCCESS(status)) matcher.appendTail(out);
      });
  // Without a match the input goes back byte for byte, not through UTF-16, which would turn
  // ill-formed bytes into U+FFFD. The template isn't examined in this case.
  if (!any) return string;
  if (U_FAILURE(status)) throw Exception(NSInvalidArgumentException, "the replacement template is not valid");
  return icutext::toUTF8(out);
}

// Puts a backslash before each character listed in kMeta: "a.b" becomes "a\.b". Going byte by byte
// can't split a UTF-8 character, whose multi-byte sequences contain no ASCII bytes.
std::string escaped(const std::string& text) {
  static constexpr std::string_view kMeta = "\\*?+[(){}^$|./";
  std::string out;
  for (char c : text) {
    if (kMeta.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

RegularExpression::RegularExpression() = default;
RegularExpression::~RegularExpression() = default;

bool RegularExpression::compile(const std::string& pattern, UInteger options, ErrorOut error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  auto compiled = std::make_shared<detail::CompiledPattern>();
  // A pattern over the limit is skipped here and leaves the pointer null, so it ends in the error
  // below and not in the exception that unicode would raise.
  if (pattern.size() <= icutext::kMaxText)
    compiled->pattern.reset(icu::RegexPattern::compile(unicode(pattern), icuFlags(options), where, status));
  if (!compiled->pattern || U_FAILURE(status)) {
    if (error) *error = Error(NSCocoaErrorDomain, NSFormattingError, PlistDictionary{{"NSInvalidValue", pattern}});
    return false;
  }
  // The members change after success alone, so a failed compile leaves the object as it was.
  pattern_ = pattern;
  options_ = options;
  compiled_ = std::move(compiled);
  return true;
}

Class* TextCheckingResult::runtimeClass() {
  namespace tc = msg::NSTextCheckingResult;
  static Class* cls = ClassBuilder("NSTextCheckingResult")
                          .native<TextCheckingResult>()
                          .method(tc::range, [](TextCheckingResult* self, Sel) { return tc::rangeAtIndex(self, 0); })
                          .method(tc::rangeAtIndex,
                                  [](TextCheckingResult* self, Sel, UInteger index) -> Range {
                                    if (index >= self->ranges().size())
                                      throw Exception(NSRangeException, format("index %lu beyond bounds", index));
                                    return self->ranges()[index];
                                  })
                          .method(tc::numberOfRanges, [](TextCheckingResult* self,
                                                         Sel) { return static_cast<UInteger>(self->ranges().size()); })
                          .build();
  return cls;
}

Class* RegularExpression::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSRegularExpression")
          .native<RegularExpression>()
          .method(re::regularExpressionWithPattern,
                  [](Class* cls, Sel, const std::string& pattern, UInteger options, ErrorOut error) -> Id {
                    return re::initWithPattern(msg::NSObject::alloc(cls), pattern, options, error);
                  })
          .method(re::initWithPattern,
                  [](RegularExpression* self, Sel, const std::string& pattern, UInteger options, ErrorOut error) -> Id {
                    return self->compile(pattern, options, error) ? retain(self) : nullptr;
                  })
          .method(re::escapedPatternForString, [](Class*, Sel, const std::string& text) { return escaped(text); })
          .method(re::pattern, [](RegularExpression* self, Sel) { return self->pattern(); })
          .method(re::options, [](RegularExpression* self, Sel) { return self->options(); })
          .method(re::numberOfCaptureGroups,
                  [](RegularExpression* self, Sel) -> UInteger {
                    // ICU answers the group count through a matcher, so one is made without any
                    // text.
                    UErrorCode status = U_ZERO_ERROR;
                    std::unique_ptr<icu::RegexMatcher> matcher(compiledOf(self).pattern->matcher(status));
                    return U_SUCCESS(status) ? static_cast<UInteger>(matcher->groupCount()) : 0;
                  })
          .method(re::firstMatchInString,
                  [](RegularExpression* self, Sel, const std::string& string, UInteger options, Range range) -> Id {
                    Id first;
                    icu::UnicodeString text = unicode(string);
                    // Returning false ends the search after one match; with none, first stays nil.
                    eachMatch(self, text, options, range, [&](icu::RegexMatcher& m) {
                      first = resultOf(m);
                      return false;
                    });
                    return first;
                  })
          .method(re::matchesInString,
                  [](RegularExpression* self, Sel, const std::string& string, UInteger options, Range range) {
                    std::vector<Id> all;
                    icu::UnicodeString text = unicode(string);
                    eachMatch(self, text, options, range, [&](icu::RegexMatcher& m) {
                      all.push_back(resultOf(m));
                      return true;
                    });
                    return all;
                  })
          .method(re::numberOfMatchesInString,
                  [](RegularExpression* self, Sel, const std::string& string, UInteger options, Range range) {
                    UInteger count = 0;
                    icu::UnicodeString text = unicode(string);
                    eachMatch(self, text, options, range, [&](icu::RegexMatcher&) { return ++count, true; });
                    return count;
                  })
          .method(re::rangeOfFirstMatchInString,
                  [](RegularExpression* self, Sel, const std::string& string, UInteger options, Range range) {
                    Id first = re::firstMatchInString(self, string, options, range);
                    // The miss is spelled out because {0, 0} would read as an empty match at the
                    // start.
                    return first ? msg::NSTextCheckingResult::range(first) : Range{NSNotFound, 0};
                  })
          .method(re::stringByReplacingMatchesInString,
                  [](RegularExpression* self, Sel, const std::string& string, UInteger options, Range range,
                     const std::string& replacement) { return replaced(self, string, options, range, replacement); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSTextCheckingResult", &TextCheckingResult::runtimeClass);
PF_REGISTER_CLASS("NSRegularExpression", &RegularExpression::runtimeClass);

}  // namespace pf
