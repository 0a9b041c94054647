/*
 * Checks the printf-like formatter by comparing rendered strings with expected ones. Two tables
 * feed format strings and typed arguments to pf::formatTrusted, one for regular conversions and
 * one for mismatched, missing or unsupported ones. Another test takes its expected text from the C
 * library at integer limits. The last ones bound the padding a width can ask for and cover
 * pf::format, whose format must be a constant character array.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Plist.h"

namespace {

using pf::FormatArg;

// Stands for a user type whose only link to the formatter is a description() method, which "%@" is
// expected to print.
struct Described {
  std::string description() const { return "<Described>"; }
};

// One table row; the arguments are a vector of FormatArg so that a row can mix types or pass none.
struct Case {
  const char* fmt;
  std::vector<FormatArg> args;
  const char* expected;
};

TEST(Format, ConversionsRenderLikeTheSystem) {
  int local = 0;
  // The argument's own type matters as well as the conversion: an int -1 gives 4294967295 under
  // "%u", its 32-bit pattern, but 18446744073709551615 under "%lu", where it is first widened to
  // 64 bits with its sign.
  const std::vector<Case> cases = {
      {"plain text", {}, "plain text"},
      {"100%%", {}, "100%"},
      {"%@", {std::string("str")}, "str"},
      {"[%@]", {FormatArg::object(std::nullopt)}, "[(null)]"},
      {"[%@]", {nullptr}, "[(null)]"},
      {"%@", {FormatArg::object("obj")}, "obj"},
      {"%@", {FormatArg::lazyObject([] { return std::string("lazy"); })}, "lazy"},
      {"%@ %@", {42, 2.5}, "42 2.5"},
      {"%@", {0.1}, "0.1"},
      {"%s|%s", {"c-string", static_cast<const char*>(nullptr)}, "c-string|(null)"},
      {"%d %i", {-5, 7}, "-5 7"},
      {"%ld %lu", {-1L, 18446744073709551615UL}, "-1 18446744073709551615"},
      {"%lld %llu", {std::numeric_limits<long long>::min(), 3ULL}, "-9223372036854775808 3"},
      {"%u", {-1}, "4294967295"},
      {"%lu", {-1}, "18446744073709551615"},
      {"%x %X %02x", {255, 255, 10}, "ff FF 0a"},
      {"%08x", {0xbeefu}, "0000beef"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"%f", {1.5}, "1.500000"},
      {"%.2f", {3.14159}, "3.14"},
      {"%8.3f|%-8.1f|", {2.0, 2.0}, "   2.000|2.0     |"},
      {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
      {"%+d", {5}, "+5"},
      {"%10s|%-6s|", {"right", "left"}, "     right|left  |"},
      {"%.3s", {"truncate"}, "tru"},
      {"%8@|", {std::string("obj")}, "     obj|"},
      {"%p", {static_cast<const void*>(nullptr)}, "0x0"},
      {"%d%%", {50}, "50%"},
      {"%@", {Described{}}, "<Described>"},
      {"%@", {pf::Plist(7)}, "7"},
      {"%@",
       {pf::Error(pf::NSPOSIXErrorDomain, 2)},
       "Error Domain=NSPOSIXErrorDomain Code=2 \"The operation couldn\u2019t be completed. (NSPOSIXErrorDomain error "
       "2.)\""},
  };
  // The format string is added to a failure's message because the loop gives every row the same
  // source line.
  for (const auto& c : cases) EXPECT_EQ(pf::formatTrusted(c.fmt, c.args), c.expected) << c.fmt;
  // A real address differs between runs, so only its prefix is compared; null has the fixed text
  // "0x0" in the table.
  EXPECT_EQ(pf::formatTrusted("%p", {static_cast<const void*>(&local)}).substr(0, 2), "0x");
}

TEST(Format, MismatchesAndMissingArgumentsRenderMarkers) {
  // Arguments are not converted between kinds: the int 42 under "%f" gives the marker, not
  // 42.000000.
  const std::vector<Case> cases = {
      {"%d", {}, "(missing)"},
      {"%@ and %@", {std::string("one")}, "one and (missing)"},
      {"%d", {"text"}, "(bad arg)"},
      {"%s", {42}, "(bad arg)"},
      {"%f", {42}, "(bad arg)"},
      {"%x", {1.5}, "(bad arg)"},
      {"%@", {static_cast<const void*>("x")}, "(bad arg)"},
      {"%c", {"str"}, "(bad arg)"},
      {"%p", {7}, "(bad arg)"},
      {"%s", {FormatArg::object("o")}, "(bad arg)"},
      // A bad argument is consumed; the next conversion takes the next one.
      {"%d-%s", {"x", "y"}, "(bad arg)-y"},
      // Extra arguments are ignored.
      {"%d", {1, 2, 3}, "1"},
      // Unsupported conversions and a trailing "%" stay as text and take nothing.
      {"%1$d %d", {5}, "%1$d 5"},
      {"%*d %d", {6}, "%*d 6"},
      {"%n %d", {7}, "%n 7"},
      {"end %", {}, "end %"},
      {"%l", {}, "%l"},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::formatTrusted(c.fmt, c.args), c.expected) << c.fmt;
}

// The bare integer conversions (no flags, width or precision) against the C
// library's printf, at the edges of each argument width.
TEST(Format, BareIntegerConversionsMatchPrintf) {
  // These include values one below the int minimum and at the unsigned maximum, so cutting an
  // argument to 32 bits would change the printed digits.
  const std::vector<long long> signedValues = {0,
                                               -1,
                                               1,
                                               std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max(),
                                               std::numeric_limits<int>::min() - 1LL,
                                               std::numeric_limits<unsigned>::max(),
                                               std::numeric_limits<long long>::min(),
                                               std::numeric_limits<long long>::max()};
  // The caller must pair the format with the value's type, because snprintf cannot check it. The
  // longest result, -9223372036854775808, has 20 characters and fits the buffer easily.
  auto printed = [](const char* fmt, auto value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return std::string(text);
  };
  for (long long v : signedValues) {
    SCOPED_TRACE(v);
    // A plain "%d" keeps all 64 bits of a long long argument: -2147483649 prints in full, hence
    // "%lld" on the printf side.
    EXPECT_EQ(pf::formatTrusted("%d", {v}), printed("%lld", v));
    EXPECT_EQ(pf::formatTrusted("%ld|%lu|%lx", {v, v, v}),
              printed("%lld", v) + "|" + printed("%llu", v) + "|" + printed("%llx", v));
    const auto u = static_cast<unsigned long long>(v);
    // An unsigned argument stays unsigned even under "%i": -1 cast to unsigned long long prints as
    // 18446744073709551615.
    EXPECT_EQ(pf::formatTrusted("%i %lu %lx", {u, u, u}),
              printed("%llu", u) + " " + printed("%llu", u) + " " + printed("%llx", u));
    // Only values an int can hold are narrowed, so the cast keeps the value. With an int argument
    // "%u" and "%x" use 32 bits: -1 gives 4294967295/ffffffff.
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      const int narrow = static_cast<int>(v);
      EXPECT_EQ(pf::formatTrusted("%u/%x", {narrow, narrow}), printed("%u", narrow) + "/" + printed("%x", narrow));
    }
  }
  // A char prints as its number under integer conversions and as a letter under "%c", so 'A' gives
  // 65 and 'B' stays B.
  EXPECT_EQ(pf::formatTrusted("%d%c%u", {'A', 'B', 'C'}), "65B67");
}

TEST(Format, HugeWidthIsCapped) { EXPECT_LE(pf::formatTrusted("%999999999d", {1}).size(), 4096u); }

TEST(Format, LiteralFormatTakesTypedArguments) {
  std::string who = "world";
  // The high bit is set, so a sign-extended byte would print as ffffffab instead of ab.
  unsigned char byte = 0xab;
  EXPECT_EQ(pf::format("hello %@, %d items, %02x, %.1f%%", who, 3, byte, 99.5), "hello world, 3 items, ab, 99.5%");
  EXPECT_EQ(pf::format("no args"), "no args");
  EXPECT_EQ(pf::format("%s", std::string_view("view")), "view");
  // pf::format(someRuntimeString) does not compile: FormatString takes
  // only constant character arrays.
  static_assert(!std::is_constructible_v<pf::FormatString, const char*>);
  static_assert(!std::is_constructible_v<pf::FormatString, std::string>);
}

}  // namespace
