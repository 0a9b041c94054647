// Bad input is refused with a clear error, never ends the process and never
// writes to standard error.

#include <gtest/gtest.h>

#include <sstream>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::StderrCapture;
using schematest::root;

namespace {

// `levels` unknown groups (field 50) nested inside each other.
std::string nestedGroups(int levels) {
  // Group 50 starts with the tag 93 03 (50 * 8 + 3 = 403) and ends with 94 03. All starts are
  // written before all ends, so the depth equals the argument and the groups hold nothing else.
  std::string s;
  for (int i = 0; i < levels; ++i) s += fromHex("93 03");
  for (int i = 0; i < levels; ++i) s += fromHex("94 03");
  return s;
}

std::string lengthDelimited(const std::string& tag, const std::string& body) {
  std::string out = fromHex(tag);
  std::size_t n = body.size();
  // Writes the length as a varint, seven bits at a time from the lowest, with the top bit set
  // while more follow: 300 becomes AC 02. The loop body runs before its test, so an empty body
  // still gets its length byte 00.
  do {
    unsigned char b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    out += static_cast<char>(b);
  } while (n);
  return out + body;
}

// Holds all three required fields. A refusal of input that begins with it is therefore caused by
// the bytes added after it.
const std::string kValidHead = "08 67 12 02 75 31 20 01";

}  // namespace

TEST(MalformedInput, EachCaseIsRefusedQuietly) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // Well-formed bytes that leave a required field unset give UninitializedMessage, and broken
  // encoding gives InvalidProtocolBuffer. For example, the wrong wire type case stores field 4 as
  // a complete fixed64, so only the state is missing, while the overlong varint takes eleven bytes
  // where ten is the maximum.
  const Case cases[] = {
      {"empty envelope", "", "UninitializedMessage"},
      {"enum out of range", fromHex("08 67 12 02 75 31 20 09"), "UninitializedMessage"},
      {"missing required field", fromHex("08 67 20 01"), "UninitializedMessage"},
      {"wrong wire type", fromHex("08 67 12 02 75 31 21 01 00 00 00 00 00 00 00"), "UninitializedMessage"},
      {"overlong varint", fromHex(kValidHead + " 30 FF FF FF FF FF FF FF FF FF FF 01"), "InvalidProtocolBuffer"},
      {"overlong tag", fromHex("FF FF FF FF FF FF FF FF FF FF FF 01"), "InvalidProtocolBuffer"},
      {"truncated varint", fromHex("08 FF"), "InvalidProtocolBuffer"},
      {"length past the end", fromHex(kValidHead + " 2A 05 61 62"), "InvalidProtocolBuffer"},
      {"negative length", fromHex(kValidHead + " 2A FF FF FF FF 0F"), "InvalidProtocolBuffer"},
      {"field number 0", fromHex("00 01"), "InvalidProtocolBuffer"},
      {"zero tag after fields", fromHex(kValidHead + " 00"), "InvalidProtocolBuffer"},
      {"wire type 6", fromHex(kValidHead + " 36 00"), "InvalidProtocolBuffer"},
      {"wire type 7", fromHex(kValidHead + " 37 00"), "InvalidProtocolBuffer"},
      {"end group at top", fromHex(kValidHead + " 94 03"), "InvalidProtocolBuffer"},
      {"unterminated group", fromHex(kValidHead + " 93 03 08 01"), "InvalidProtocolBuffer"},
      {"mismatched end group", fromHex(kValidHead + " 93 03 9C 03"), "InvalidProtocolBuffer"},
      {"nesting too deep", fromHex(kValidHead) + nestedGroups(65), "InvalidProtocolBuffer"},
      {"truncated extension payload", fromHex(kValidHead + " BA 06 03 08"), "InvalidProtocolBuffer"},
      {"malformed extension payload", fromHex(kValidHead + " BA 06 02 08 FF"), "InvalidProtocolBuffer"},
      {"extension missing required", fromHex(kValidHead + " C2 06 04 22 02 08 01"), "UninitializedMessage"},
  };
  // Started before the loop and read once after it, so a line printed for any case fails the test.
  StderrCapture err;
  for (const Case& c : cases) {
    auto parsed = PBLWConfiguration::parseFromData(c.bytes, root());
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().name, c.error) << c.what;
    // The same bytes without a registry are refused the same way, except for
    // faults inside an extension payload, which then stays opaque.
    PBLWConfiguration_Builder b;
    // The case's text takes part in this condition: a name containing "extension" exempts it from
    // the check without a registry, so renaming a case can change what is tested.
    // UninitializedMessage cases are left out because a merge does not check required fields.
    if (std::string(c.error) == "InvalidProtocolBuffer" && std::string(c.what).find("extension") == std::string::npos) {
      EXPECT_FALSE(b.mergeFromData(c.bytes)) << c.what;
    }
  }
  EXPECT_EQ(err.finish(), "");
}

TEST(MalformedInput, NestingLimitIsSixtyFourLevels) {
  StderrCapture err;
  // No registry is passed, so the limit also applies to unknown groups that are merely kept.
  auto ok = PBLWConfiguration::parseFromData(fromHex(kValidHead) + nestedGroups(64));
  ASSERT_TRUE(ok);
  // Depth 64 is accepted and written back unchanged, so the writer must manage the same depth as
  // the reader.
  EXPECT_EQ(ok->data(), fromHex(kValidHead) + nestedGroups(64));
  EXPECT_FALSE(PBLWConfiguration::parseFromData(fromHex(kValidHead) + nestedGroups(65)));
  EXPECT_EQ(err.finish(), "");
}

TEST(MalformedInput, NestingCountsAcrossExtensionValues) {
  // report (0) > configurations report (1) > configuration (2) > tunnelling
  // policy (3) > rule (4) > groups from level 5 on.
  auto reportWithGroups = [](int levels) {
    // Domain pattern, port and service come first so that the rule is complete and depth is the
    // only thing that can be refused.
    std::string rule = fromHex("0A 01 61 10 01 1A 01 62") + nestedGroups(levels);
    // The message is built from the inside out, because each length prefix needs the finished
    // body. Wrapping 22 is the rule in the policy and C2 06 the policy in the configuration.
    std::string tunnel = lengthDelimited("22", rule);
    std::string config = fromHex(kValidHead) + lengthDelimited("C2 06", tunnel);
    std::string configsReport = lengthDelimited("0A", config);
    return fromHex("08 65 10 01") + lengthDelimited("AA 06", configsReport);
  };
  StderrCapture err;
  // The rule is at level 4, so 60 groups fill levels 5 to 64. One more reaches 65 and is refused,
  // which shows that an extension's payload does not start counting again from zero.
  auto deepest = PBLWReport::parseFromData(reportWithGroups(60), root());
  ASSERT_TRUE(deepest) << deepest.error().name;
  EXPECT_EQ(deepest->data(), reportWithGroups(60));
  auto tooDeep = PBLWReport::parseFromData(reportWithGroups(61), root());
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().name, "InvalidProtocolBuffer");
  // Without the registry the extension is not looked into.
  EXPECT_TRUE(PBLWReport::parseFromData(reportWithGroups(61)));
  EXPECT_EQ(err.finish(), "");
}

TEST(MalformedInput, StreamInputIsBoundedAt64MiB) {
  std::string big = fromHex("08 65 10 01 9A 07");
  const std::size_t payload = (std::size_t{64} << 20);
  // 80 80 80 20 is 32 shifted left by 21 bits, which is 67108864. With the ten bytes in front of
  // the payload, the whole input is just over 64 MiB.
  big += fromHex("80 80 80 20");  // length 64 MiB
  big.append(payload, 'x');
  std::istringstream in(big);
  auto parsed = PBLWReport::parseFromInputStream(in);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().name, "InvalidProtocolBuffer");
  // The same bytes are refused from memory too, so the bound is not peculiar to streams.
  EXPECT_FALSE(PBLWReport::parseFromData(big));

  // A short stream must still parse; otherwise the refusal above could come from stream reading as
  // such.
  std::istringstream small(fromHex("08 65 10 01"));
  EXPECT_TRUE(PBLWReport::parseFromInputStream(small));
}

TEST(MalformedInput, IndexPastTheEndIsAnError) {
  auto report = PBLWAppConfigurationsReport::parseFromData(fromHex("0A 08 08 67 12 02 75 31 20 01")).value();
  auto first = report.at(report->configurations(), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pb().type_id(), 103);
  // The list holds one element, so index 1, equal to its size, is the first invalid one. It comes
  // back as an error value and does not reach libprotobuf's unchecked access.
  auto past = report.at(report->configurations(), 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().name, "IndexOutOfRange");
  EXPECT_FALSE(report.at(report->configurations(), -1));

  // Strings and enums: one element each, then past the end and before the start.
  auto passcode = PBLWPasscodePolicy::parseFromData(fromHex("58 01 92 01 01 61")).value();
  EXPECT_EQ(passcode.at(passcode->auth_mechanisms(), 0).value(), 1);
  EXPECT_EQ(passcode.at(passcode->i_osapis_for_monitoring_device_lock_state(), 0).value(), "a");
  // Just past the end, further past it, and negative; each list type has to refuse all three.
  for (int index : {1, 2, -1}) {
    auto mechanism = passcode.at(passcode->auth_mechanisms(), index);
    ASSERT_FALSE(mechanism) << index;
    EXPECT_EQ(mechanism.error().name, "IndexOutOfRange");
    auto name = passcode.at(passcode->i_osapis_for_monitoring_device_lock_state(), index);
    ASSERT_FALSE(name) << index;
    EXPECT_EQ(name.error().name, "IndexOutOfRange");
  }
}
