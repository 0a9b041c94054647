#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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

}  // namespace
