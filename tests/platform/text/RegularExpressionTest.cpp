/*
 * Checks regular expression matching, replacement, ranges, errors, the time limit and use from
 * several threads. One table of cases drives the main comparison: a single Python run prints the
 * matches and replacements for the whole table, and the test reads that output back while it runs
 * the same cases through the platform's functions. Both sides must therefore keep the table's
 * order and print the same line format. The remaining tests check fixed values, with ranges
 * counted in UTF-16 units.
 */
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Concat.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace re = pf::msg::NSRegularExpression;
namespace tc = pf::msg::NSTextCheckingResult;

// For patterns that must compile. A failure is reported here, but the empty object is still
// returned, so a caller that cannot go on without it has to check.
pf::Id compile(const std::string& pattern, pf::UInteger options = 0) {
  std::optional<pf::Error> error;
  pf::Id regex = re::regularExpressionWithPattern(pf::RegularExpression::runtimeClass(), pattern, options, &error);
  EXPECT_TRUE(regex) << pattern;
  EXPECT_FALSE(error);
  return regex;
}

// The length is in UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but counts as one.
pf::Range whole(const std::string& text) { return {0, pf::utf16Length(text)}; }

// Every match with its groups, as "start,end" pairs (-1,-1 for a group that
// took no part), one match per line: the form the Python side prints.
std::string describeMatches(const pf::Id& regex, const std::string& text) {
  std::ostringstream out;
  for (const auto& match : re::matchesInString(regex, text, 0, whole(text))) {
    // Range 0 is the whole match and the groups follow. In "12-34 5- 6-7" the second match of
    // (\d+)-(\d+)? gives "6,8 6,7 -1,-1 ", as its last group took no part.
    for (pf::UInteger i = 0; i < tc::numberOfRanges(match); ++i) {
      pf::Range r = tc::rangeAtIndex(match, i);
      if (r.location == pf::NSNotFound) out << "-1,-1 ";
      else out << r.location << ',' << r.end() << ' ';
    }
    out << '\n';
  }
  return out.str();
}

// Python's offsets count code points and ours UTF-16 units, so a text in this table must stay
// within the basic plane for the two to agree.
struct Case {
  std::string pattern;
  pf::UInteger options;
  // Python source that the script evaluates. It has to mean the same as options.
  const char* pythonFlags;
  std::string text;
  std::string replacement;        // our template
  std::string pythonReplacement;  // the same for re.sub
};

// Client-certificate rules match URLs like the first rows; the others cover
// the options and the matching rules the OS's syntax shares with Python's.
const std::vector<Case> kCases = {
    {R"(^https://([a-z0-9-]+\.)*example\.com(/.*)?$)", 0, "0", "https://mail.example.com/inbox", "[$1|$2]",
     R"([\1|\2])"},
    {R"(^https://([a-z0-9-]+\.)*example\.com(/.*)?$)", 0, "0", "https://example.com", "[$1|$2]", R"([\1|\2])"},
    {R"(^https?://[^/]*\.corp\.test/)", pf::NSRegularExpressionCaseInsensitive, "re.I", "HTTPS://Api.CORP.test/v1", "x",
     "x"},
    {"abc", pf::NSRegularExpressionCaseInsensitive, "re.I", "xABCyabcZAbC", "-", "-"},
    {R"(^\w+$)", pf::NSRegularExpressionAnchorsMatchLines, "re.M", "one\ntwo three\nfour", "<$0>", R"(<\g<0>>)"},
    {"a.c", pf::NSRegularExpressionDotMatchesLineSeparators, "re.S", "a\nc abc a\rc", "_", "_"},
    {"a.c", 0, "0", "a\nc abc", "_", "_"},
    {R"((\d+)-(\d+)?)", 0, "0", "12-34 5- 6-7", "$2:$1", R"(\2:\1)"},
    {R"(\bcat\b)", 0, "0", "cat concat cat.", "dog", "dog"},
    {"x*", 0, "0", "axxb", "-", "-"},
    {"[a-z]+ # a word\n \\d", pf::NSRegularExpressionAllowCommentsAndWhitespace, "re.X", "abc1 de2", "#", "#"},
    {"\xc3\xa9+", pf::NSRegularExpressionCaseInsensitive, "re.I", "\xc3\x89\xc3\xa9 E", "e", "e"},
};

std::string pythonOutput() {
  std::vector<std::string> args;
  for (const auto& c : kCases) {
    // Hex carries newlines, backslashes and non-ASCII bytes through the command line unchanged. An
    // empty string becomes "-", which cannot be mistaken for hex.
    for (const std::string* s : {&c.pattern, &c.text, &c.pythonReplacement}) {
      std::string hex;
      for (unsigned char ch : *s) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
      args.push_back(hex.empty() ? "-" : hex);
    }
    // Completes the four arguments per case that the script steps through: pattern, text,
    // replacement, flags.
    args.push_back(c.pythonFlags);
  }
  // Prints one line per match and closes each case with a line starting with "=", which holds the
  // replaced text in hex.
  auto run = lwtest::runPython(R"(
import re, sys
a = sys.argv[1:]
dec = lambda h: '' if h == '-' else bytes.fromhex(h).decode('utf-8')
for i in range(0, len(a), 4):
    p, t, r, f = dec(a[i]), dec(a[i + 1]), dec(a[i + 2]), eval(a[i + 3])
    rx = re.compile(p, f)
    for m in rx.finditer(t):
        print(''.join('%d,%d ' % m.span(g) for g in range(rx.groups + 1)))
    print('=' + rx.sub(r, t).encode('utf-8').hex())
)",
                               args);
  EXPECT_EQ(0, run.status) << run.output;
  return run.output;
}

TEST(RegularExpression, MatchesAndReplacementsAgreeWithPythonsRe) {
  std::istringstream python(pythonOutput());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern + " on " + c.text);
    // Collects the match lines of this case. The loop stops at the "=" line, which stays in line
    // for the replacement check below.
    std::string expected, line;
    while (std::getline(python, line) && line.rfind('=', 0) != 0) expected += line + "\n";
    pf::Id regex = compile(c.pattern, c.options);
    ASSERT_TRUE(regex);
    EXPECT_EQ(expected, describeMatches(regex, c.text));
    std::string replaced = re::stringByReplacingMatchesInString(regex, c.text, 0, whole(c.text), c.replacement);
    std::string hex;
    for (unsigned char ch : replaced) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
    // substr(1) drops the leading "=".
    EXPECT_EQ(line.substr(1), hex) << replaced;
    // Each match was printed as one line, so the newlines give the number of matches.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'),
              static_cast<long>(re::numberOfMatchesInString(regex, c.text, 0, whole(c.text))));
  }
}

TEST(RegularExpression, RangesCountUTF16UnitsAndLimitTheSearch) {
  pf::Id regex = compile("ab+");
  const std::string text =
      "\xf0\x9f\x92\xbb"
      "abb xab ab";  // an emoji is two UTF-16 units
  pf::Id first = re::firstMatchInString(regex, text, 0, whole(text));
  ASSERT_TRUE(first);
  EXPECT_EQ((pf::Range{2, 3}), tc::range(first));
  // The emoji fills units 0 and 1, so "abb" starts at 2 and "ab" at 7. A search from 4 to 12
  // begins inside "abb" and finds the one at 7, while unit 8 alone holds just a "b".
  EXPECT_EQ((pf::Range{7, 2}), re::rangeOfFirstMatchInString(regex, text, 0, {4, 8}));
  EXPECT_EQ((pf::Range{pf::NSNotFound, 0}), re::rangeOfFirstMatchInString(regex, text, 0, {8, 1}));

  // Anchored: only a match at the start of the range, then only contiguous ones.
  EXPECT_EQ(0u, re::numberOfMatchesInString(regex, text, pf::NSMatchingAnchored, {5, 7}));
  pf::Id runs = compile("ab");
  // The matches at 0 and 2 touch. The "x" at 4 ends the run, so the "ab" at 5 is not counted.
  EXPECT_EQ(2u, re::numberOfMatchesInString(runs, "ababxab", pf::NSMatchingAnchored, {0, 7}));

  // The range bounds anchors unless told otherwise.
  pf::Id start = compile("^b");
  // The range starts at the "b", and its start counts as the start of the text for ^. With the
  // other option ^ sees the real text, where "b" comes second.
  EXPECT_EQ(1u, re::numberOfMatchesInString(start, "ab", 0, {1, 1}));
  EXPECT_EQ(0u, re::numberOfMatchesInString(start, "ab", pf::NSMatchingWithoutAnchoringBounds, {1, 1}));

  // The text has 12 units. The first range is too long and the second starts past the end though
  // it is empty. In the third, location plus length wraps round to 1, which a plain check of the
  // sum would let through.
  for (pf::Range bad : {pf::Range{0, 99}, pf::Range{99, 0}, pf::Range{~pf::UInteger{0}, 2}}) {
    try {
      re::numberOfMatchesInString(regex, text, 0, bad);
      ADD_FAILURE() << "no exception";
    } catch (const pf::Exception& e) {
      EXPECT_EQ(std::string(pf::NSRangeException), e.name());
    }
  }
}

TEST(RegularExpression, ABadPatternAnswersTheOSError) {
  for (std::string pattern : {"(", "[a-", "a{2,1}", "*", "(?<n>a)(?<n>b)", "\\"}) {
    SCOPED_TRACE(pattern);
    // Declared anew for each pattern, so an error left from the one before cannot satisfy the
    // check.
    std::optional<pf::Error> error;
    EXPECT_FALSE(re::regularExpressionWithPattern(pf::RegularExpression::runtimeClass(), pattern, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(pf::NSCocoaErrorDomain, error->domain());
    EXPECT_EQ(pf::NSFormattingError, error->code());
    // The error carries the rejected pattern itself.
    EXPECT_EQ(pattern, *error->userInfo().find("NSInvalidValue")->asString());
  }
  // Literal patterns take metacharacters as they are.
  pf::Id literal = compile("a.b(", pf::NSRegularExpressionIgnoreMetacharacters);
  // Only the text at 5 matches. As a regular expression the pattern would not compile because of
  // its open parenthesis.
  EXPECT_EQ(1u, re::numberOfMatchesInString(literal, "axb( a.b(", 0, {0, 9}));
  std::string escaped = re::escapedPatternForString(pf::RegularExpression::runtimeClass(), "1+1=2? (yes)");
  // Escaping must give a pattern that compiles without options and matches the original text
  // literally.
  EXPECT_EQ(1u, re::numberOfMatchesInString(compile(escaped), "is 1+1=2? (yes)", 0, {0, 15}));
}

TEST(RegularExpression, APathologicalPatternStopsAtItsTimeLimit) {
  // The nested repeats can split the 40 letters in an exponential number of ways, and the final
  // "b" makes each of them fail at $. The search must give up, count no match and write a log
  // line.
  pf::Id regex = compile("(a+)+$");
  const std::string text = pf::concat({std::string(40, 'a'), "b"});
  // Must exist before the search, whose log line it is to catch.
  pf::SystemLogCapture log;
  EXPECT_EQ(0u, re::numberOfMatchesInString(regex, text, 0, whole(text)));
  EXPECT_TRUE(log.contains("NSRegularExpression: a search stopped at its limit (U_REGEX_TIME_OUT)"));
}

TEST(RegularExpression, OneCompiledPatternServesManyThreads) {
  pf::Id regex = compile(R"(^https://([a-z]+\.)*example\.com/)", pf::NSRegularExpressionCaseInsensitive);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // An odd i + t takes the matching URL and an even one the other, so the expected count is
        // (i + t) % 2. Neighbouring threads start on different URLs, which mixes hits and misses
        // on the shared pattern.
        std::string url = (i + t) % 2 ? "https://A.b.EXAMPLE.com/x" : "https://example.org/";
        pf::UInteger n = re::numberOfMatchesInString(regex, url, 0, whole(url));
        if (n != static_cast<pf::UInteger>((i + t) % 2)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
