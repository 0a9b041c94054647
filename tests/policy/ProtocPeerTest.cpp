// protoc, which this code did not write, reads what the layer writes and
// writes what the layer reads.

#include <gtest/gtest.h>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::decodeRaw;
using schematest::encodeWithProtoc;
using schematest::toHex;
using schematest::root;

namespace {

// Holds the layer against the protoc tool in both directions, so that a mistake shared by its own
// reader and writer cannot go unnoticed. tunnelConfiguration builds one envelope whose type_id
// equals the number of the extension it carries, 104; the policy is built first because
// setExtension takes a finished message. Its bytes are decoded by protoc once without and once
// with the schema. The other way round, protoc encodes text messages, which the layer parses and
// must write back byte for byte.
PBLWConfiguration tunnelConfiguration() {
  PBLWTunnelingPolicy_Builder tunnel;
  auto* header = tunnel->add_header_lines();
  header->set_header_key("X-K");
  header->set_header_value("v");
  auto* rule = tunnel->add_rules();
  rule->set_domain_regex_pattern("*.example.com");
  rule->set_port(443);
  rule->set_service("web");
  rule->set_tollen_id(-2);
  tunnel->add_tollens()->set_id(7);
  PBLWConfiguration_Builder b;
  b->set_type_id(104);
  b->set_uuid("abc");
  b->set_state(lw::wire::PBLWConfiguration::ConfigurationStateApplied);
  EXPECT_TRUE(b.setExtension(PBLWTunnelingPolicy::extension(), tunnel.build().value()));
  return b.build().value();
}

}  // namespace

// Raw decoding has no schema, so it shows field numbers and unsigned varints. The tollen id -2
// appears as 2^64 - 2 = 18446744073709551614, and extension 104 looks like any other nested
// message.
TEST(ProtocPeer, DecodeRawReadsWhatTheLayerWrites) {
  EXPECT_EQ(decodeRaw(tunnelConfiguration().data()),
            "1: 104\n"
            "2: \"abc\"\n"
            "4: 1\n"
            "104 {\n"
            "  1 {\n"
            "    1: \"X-K\"\n"
            "    2: \"v\"\n"
            "  }\n"
            "  4 {\n"
            "    1: \"*.example.com\"\n"
            "    2: 443\n"
            "    3: \"web\"\n"
            "    4: 18446744073709551614\n"
            "  }\n"
            "  5 {\n"
            "    1: 7\n"
            "  }\n"
            "}\n");

  PBLWAppAnalyticsReport_Builder analytics;
  auto* s = analytics->add_sessions();
  s->set_session_duration_secs(90);
  s->set_session_start_time(1000000000);
  // As a raw varint -300 becomes 2^64 - 300 = 18446744073709551316, the third value of the session
  // below.
  s->set_timezone_offset(-300);
  PBLWReport_Builder report;
  report->set_type_id(102);
  report->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule2);
  ASSERT_TRUE(report.setExtension(PBLWAppAnalyticsReport::extension(), analytics.build().value()));
  EXPECT_EQ(decodeRaw(report.build()->data()),
            "1: 102\n"
            "2: 2\n"
            "102 {\n"
            "  1 {\n"
            "    1: 90\n"
            "    2: 1000000000\n"
            "    3: 18446744073709551316\n"
            "  }\n"
            "}\n");
}

TEST(ProtocPeer, LayerReadsWhatProtocEncodes) {
  struct Case {
    const char* type;
    const char* text;
  };
  // The cases aim at encodings that are easy to get wrong: a negative integer, a repeated enum
  // holding 0, an extension nested inside another extension's content, and bytes containing 00 and
  // FF.
  const Case cases[] = {
      {"PBLWConfiguration",
       "type_id: 104 uuid: \"abc\" state: ConfigurationStateApplied "
       "[lw.wire.tunneling_policy] { header_lines { header_key: \"X-K\" header_value: \"v\" } "
       "rules { domain_regex_pattern: \"*.example.com\" port: 443 service: \"web\" tollen_id: -2 } "
       "tollens { id: 7 } }"},
      {"PBLWConfiguration",
       "type_id: 106 uuid: \"p\" state: ConfigurationStatePending "
       "[lw.wire.passcode_policy] { required: PasscodeRequired minimum_passcode_strength: 40 "
       "auth_mechanisms: AuthenticationMechanismDevice auth_mechanisms: AuthenticationMechanism0 "
       "i_osapis_for_monitoring_device_lock_state: \"a\" i_osapis_for_monitoring_device_lock_state: \"b\" }"},
      {"PBLWReport",
       "type_id: 101 consolidation_rule: ConsolidationRule1 "
       "[lw.wire.app_configurations_report] { configurations { type_id: 103 uuid: \"u\" state: ConfigurationStateError "
       "state_message: \"no\" [lw.wire.auth_policy] { policy_type: Retired checkin_interval_secs: 60 "
       "last_checkin_attempt_sse: 1700000000 app_verifications { app_version: \"1\" app_hash: \"\\001\\002\" } } } }"},
      {"PBLWAppCheckin",
       "app_key: \"k\" app_name: \"n\" app_version: \"1\" lib_version: \"2\" waiting: false "
       "has_encryption_keys: true app_reports: \"\\000\\377\""},
  };
  for (const Case& c : cases) {
    const std::string bytes = encodeWithProtoc(c.type, c.text);
    // A failed protoc run yields this text in place of bytes, so it is ruled out before the text
    // could be parsed as a message.
    ASSERT_NE(bytes, "<failed>") << c.text;
    std::string again;
    if (std::string(c.type) == "PBLWConfiguration") {
      auto parsed = PBLWConfiguration::parseFromData(bytes, root());
      ASSERT_TRUE(parsed) << c.text;
      // Without this check an unrecognised extension could slip through, since unknown fields are
      // also written back unchanged and the final comparison would still pass.
      EXPECT_EQ(parsed->pb().GetReflection()->GetUnknownFields(parsed->pb()).field_count(), 0);
      again = parsed->data();
    } else if (std::string(c.type) == "PBLWReport") {
      auto parsed = PBLWReport::parseFromData(bytes, root());
      ASSERT_TRUE(parsed) << c.text;
      auto content = parsed->getExtension(PBLWAppConfigurationsReport::extension()).value();
      ASSERT_EQ(content->configurations_size(), 1);
      // The list getter returns the plain protobuf element; share turns it into a message of the
      // layer, on which getExtension can be called. Reading the auth policy from it shows that the
      // registry was also applied to configurations nested inside a report.
      auto config = content.share(content->configurations(0));
      auto auth = config.getExtension(PBLWAuthPolicy::extension()).value();
      EXPECT_EQ(auth->checkin_interval_secs(), 60);
      EXPECT_EQ(auth->app_verifications(0).app_hash(), "\x01\x02");
      again = parsed->data();
    } else {
      // The check-in is read without a registry. The text sets waiting to false, and it must still
      // count as present.
      auto parsed = PBLWAppCheckin::parseFromData(bytes);
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_TRUE(parsed->pb().has_waiting());
      again = parsed->data();
    }
    // Equal bytes mean that the layer keeps protoc's field order and also writes explicit zeros,
    // false values and empty text.
    EXPECT_EQ(toHex(again), toHex(bytes)) << c.text;
  }
}

TEST(ProtocPeer, ProtocReadsOurEncodingWithTheSchema) {
  const std::string text =
      schematest::runProtoc(std::string("-I ") + LW_SOURCE_DIR + " --decode=lw.wire.PBLWConfiguration " +
                                LW_SOURCE_DIR + "/policy/LanternwaySchema.proto",
                            tunnelConfiguration().data());
  // The bracketed name shows that protoc matched field 104 to the declared extension. With the
  // type known, the tollen id prints as -2, not as the large unsigned number of the raw dump.
  EXPECT_NE(text.find("[lw.wire.tunneling_policy] {"), std::string::npos) << text;
  EXPECT_NE(text.find("tollen_id: -2"), std::string::npos) << text;
}
