#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/StringValue.h"

namespace {

TEST(StringValue, BoolValueFollowsTheOSRule) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"YES", true},  {"yes", true},      {"true", true}, {"T", true},      {"1", true},    {"9", true},
      {"  y", true},  {"\t\nTrue", true}, {"+1", true},   {"-1", true},     {"0001", true}, {"-007", true},
      {"", false},    {"NO", false},      {"no", false},  {"false", false}, {"0", false},   {"000", false},
      {"  ", false},  {"x", false},       {"+", false},   {"0x1", false},   {"00y", true},  {"+-1", false},
      {" -0T", true}, {"Nope", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::stringBoolValue(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringValue, IntegerValueFollowsTheOSRule) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"42", 42},
      {"  42abc", 42},
      {"-17", -17},
      {"+8", 8},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" - 5", 0},
      {"007", 7},
      {"3.9", 3},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::stringIntegerValue(c.text), c.expected) << '"' << c.text << '"';
}

// Well-formed and ill-formed sequences at every offset of the eight-byte
// ASCII steps, judged against ICU's conversion, which refuses what is not
// UTF-8 (overlong forms, surrogates, code points past U+10FFFF, cut or stray
// continuation bytes).
TEST(StringValue, UTF8CheckAgreesWithICU) {
  const std::vector<std::string> sequences = {
      "",
      "a",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\x80",
      "\xBF",
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC0\xAF",
      "\xC1\xBF",
      "\xE0\x80\xAF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF0\x80\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\xC3\xA9\x80",
      "\xC3"
      "a",
  };
  auto icuAccepts = [](const std::string& text) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
    return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error);
  };
  for (const std::string& sequence : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'x') + sequence + std::string(after, 'y');
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(pf::isValidUTF8(text), icuAccepts(text));
      }
    }
  }
}

}  // namespace
