// The policy messages carried in configuration extensions 100 to 114:
// defaults, out-of-range enum values, required settings, exact encodings.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::toHex;

namespace {

// Feeds hand-written hex through parseFromData, or fills a builder, and checks both what the
// accessors report and what data() writes back. Known fields are written in ascending field number
// and unknown ones after them, so an expected string can differ in order from its input. unknownOf
// exposes those leftover fields, which is how the tests tell a rejected value from a lost one. One
// test switches a shared read mode and turns it back on at its end.
const google::protobuf::UnknownFieldSet& unknownOf(const google::protobuf::Message& m) {
  return m.GetReflection()->GetUnknownFields(m);
}

}  // namespace

// A default and a set value are kept apart: the getter answers 300 or 4 while the matching has_
// call stays false. Code that must know whether the server sent a setting has to ask has_, not
// compare with the default.
TEST(PolicyMessages, EmptyBytesReadAsAllDefaults) {
  auto auth = PBLWAuthPolicy::parseFromData("").value();
  EXPECT_EQ(auth->checkin_interval_secs(), 300);
  EXPECT_FALSE(auth->has_checkin_interval_secs());
  EXPECT_EQ(auth->policy_type(), 0);

  auto passcode = PBLWPasscodePolicy::parseFromData("").value();
  EXPECT_EQ(passcode->minimum_length(), 4);
  EXPECT_EQ(passcode->minimum_passcode_strength(), 35);
  EXPECT_TRUE(passcode->allow_reset_passcode_with_user_credentials());
  EXPECT_FALSE(passcode->has_minimum_length());
  EXPECT_FALSE(passcode->has_activity_pasteboard_name());

  auto encryption = PBLWEncryptionPolicy::parseFromData("").value();
  EXPECT_EQ(encryption->policy_type(), 1);
  EXPECT_FALSE(encryption->has_policy_type());

  auto tls = PBLWClientTLSConfiguration::parseFromData("").value();
  EXPECT_TRUE(tls->use_system_tlsvalidation_fallback());
  EXPECT_FALSE(tls->has_use_system_tlsvalidation_fallback());

  // The default is -1 and not 0, so a session without a traffic figure does not look like one that
  // used no traffic.
  auto session = PBLWAppAnalyticsReport_PBLWAppSessionInformation::parseFromData("").value();
  EXPECT_EQ(session->http_traffic_bytes(), -1);

  // Tunnelling and compliance policies have required settings only inside their list elements.
  // With no elements nothing is missing, so empty input parses.
  EXPECT_TRUE(PBLWTunnelingPolicy::parseFromData(""));
  EXPECT_TRUE(PBLWLocalCompliancePolicy::parseFromData(""));
  EXPECT_TRUE(PBLWAppConfigPolicy::parseFromData(""));
}

TEST(PolicyMessages, ExactEncodings) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* hex;
  };
  // The default here is 1, so an explicit 0 has to reach the wire as 08 00. Dropping it as an
  // "empty" value would make the reader fall back to 1.
  PBLWEncryptionPolicy_Builder enc;
  enc->set_policy_type(lw::wire::PBLWEncryptionPolicy::SecureFileIORequired);
  PBLWPasscodePolicy_Builder pass;
  // 35 equals the default but is still written, because being set decides, not the value. The tag
  // is 16 << 3 | 0 = 128, which no longer fits in seven bits and becomes 80 01; 35 is 23.
  pass->set_minimum_passcode_strength(35);
  PBLWLockdownPolicy_Builder lock;
  lock->set_disallow_camera(false);
  // The later field is set first to show that the call order does not matter: field 4 (tag 20) is
  // written before field 9 (tag 48). The -1 is sign-extended to 64 bits, which takes ten varint
  // bytes.
  PBLWAuthPolicy_Builder auth;
  auth->set_last_checkin_attempt_sse(1700000000);
  auth->set_out_of_touch_retire_mins(-1);
  const Case cases[] = {
      {"encryption 0", enc.build()->data(), "08 00"},
      {"empty encryption", PBLWEncryptionPolicy_Builder().build()->data(), ""},
      {"two-byte tag of field 16", pass.build()->data(), "80 01 23"},
      {"false written when set", lock.build()->data(), "08 00"},
      {"unset bool not written", PBLWLockdownPolicy_Builder().build()->data(), ""},
      {"negative int32 in ten bytes, uint64 plain", auth.build()->data(),
       "20 FF FF FF FF FF FF FF FF FF 01 48 80 E2 CF AA 06"},
  };
  for (const Case& c : cases) EXPECT_EQ(toHex(c.bytes), c.hex) << c.what;
}

TEST(PolicyMessages, OutOfRangeEnumValuesBecomeUnknownVarints) {

  // Field 1 accepts 0 to 2, so the 3 leaves it unset and its getter falls back to 0. Field 2 with
  // 3C, which is 60, is read as usual.
  auto auth = PBLWAuthPolicy::parseFromData(fromHex("08 03 10 3C")).value();
  EXPECT_FALSE(auth->has_policy_type());
  EXPECT_EQ(auth->policy_type(), 0);
  EXPECT_EQ(toHex(auth.data()), "10 3C 08 03");  // the 3 follows the declared fields

  // The clipboard enum runs from 0 to 5: 4 is stored, while 6 is refused and reads as the default
  // 0.
  auto clip4 = PBLWClipboardPolicy::parseFromData(fromHex("08 04")).value();
  EXPECT_EQ(clip4->policy_type(), 4);
  auto clip6 = PBLWClipboardPolicy::parseFromData(fromHex("08 06")).value();
  EXPECT_EQ(clip6->policy_type(), 0);
  EXPECT_FALSE(clip6->has_policy_type());

  auto drag = PBLWDragAndDropPolicy::parseFromData(fromHex("08 03")).value();
  EXPECT_FALSE(drag->has_policy_type());

  // Tag 38 is 7 << 3 | 0, so this is field 7 with the value 9. The refused value keeps its field
  // number and its number, and can therefore be written out again.
  auto tunnel = PBLWTunnelingPolicy::parseFromData(fromHex("38 09")).value();
  EXPECT_FALSE(tunnel->has_client_cert_type());
  EXPECT_EQ(unknownOf(tunnel.pb()).field(0).number(), 7);
  EXPECT_EQ(unknownOf(tunnel.pb()).field(0).varint(), 9u);

  // These ten bytes are -1 sign-extended to 64 bits. The unknown copy must keep the sign, or the
  // rewritten bytes would be shorter than the ones read.
  auto negative = PBLWManaged::parseFromData(fromHex("08 FF FF FF FF FF FF FF FF FF 01")).value();
  EXPECT_FALSE(negative->has_policy_type());
  EXPECT_EQ(toHex(negative.data()), "08 FF FF FF FF FF FF FF FF FF 01");
}

// An enum's varint is read as int32: beyond 32 bits only the low half counts,
// also for the value kept as an unknown field. Both reads, inside an envelope.
TEST(PolicyMessages, EnumValuesAreReadAsInt32) {
  // certType is compared with both has_ and the getter. That works because 0 is also what the
  // getter returns for an unset field.
  struct Case {
    const char* what;
    const char* tunnel;  // tunnelling policy bytes
    int certType;        // 0: not set
    const char* written;
  } cases[] = {
      {"2^32 + 9 kept as 9", "38 89 80 80 80 10", 0, "38 09"},
      {"2^32 + 1 is the valid 1", "38 81 80 80 80 10", 1, "38 01"},
      {"2^32 - 1 kept as -1", "38 FF FF FF FF 0F", 0, "38 FF FF FF FF FF FF FF FF FF 01"},
      {"in a rule: 2^32 + 9 kept as 9", "22 0E 0A 01 61 10 01 1A 01 73 28 89 80 80 80 10", 0,
       "22 0A 0A 01 61 10 01 1A 01 73 28 09"},
  };
  // The same inputs go through both read modes, which have to agree on every value and on the
  // rewritten bytes.
  for (bool fast : {true, false}) {
    lwpb::wire::setFastReadsEnabled(fast);
    for (const auto& c : cases) {
      // The envelope holds type_id 104, uuid "1" and state 0, then C2 06, the tag of field 104
      // (104 << 3 | 2 = 834). The length follows as a single byte, so the policy bytes of a case
      // must stay below 128. In the rule case the inner length also has to be recomputed, from 0E
      // (14) to 0A (10), because the five-byte varint shrinks to one.
      const std::string envelope = "08 68 12 01 31 20 00 C2 06 ";
      const std::string tunnel = fromHex(c.tunnel);
      auto env = PBLWConfiguration::parseFromData(
          fromHex(envelope + toHex(std::string(1, char(tunnel.size())))) + tunnel, LanternwayRoot::extensionRegistry());
      ASSERT_TRUE(env) << c.what;
      auto policy = env->getExtension(PBLWTunnelingPolicy::extension()).value();
      EXPECT_EQ(policy->has_client_cert_type(), c.certType != 0) << c.what;
      EXPECT_EQ(policy->client_cert_type(), c.certType) << c.what;
      EXPECT_EQ(toHex(policy.data()), c.written) << c.what << (fast ? " (fast read)" : " (exact read)");
    }
  }
  // The loop ends with fast reads off, and the setting outlives this test, so it is turned on
  // again for the tests that follow.
  lwpb::wire::setFastReadsEnabled(true);

  // The two elements are 2^32 + 7 and 2^32 + 1. Their low halves are 7, which is refused, and 1,
  // which is kept, so the list has one element and the 7 moves behind it.
  auto repeated = PBLWPasscodePolicy::parseFromData(fromHex("58 87 80 80 80 10 58 81 80 80 80 10")).value();
  ASSERT_EQ(repeated->auth_mechanisms_size(), 1);
  EXPECT_EQ(repeated->auth_mechanisms(0), 1);
  EXPECT_EQ(toHex(repeated.data()), "58 01 58 07");
}

// Each element is judged separately: 1 and 0 stay in the list, and the 7 between them goes to the
// unknown fields. An index in the list is therefore not the position on the wire, and writing the
// message back moves the 7 to the end.
TEST(PolicyMessages, RepeatedEnumKeepsValidElementsAndUnknownsTheRest) {
  auto p = PBLWPasscodePolicy::parseFromData(fromHex("58 01 58 07 58 00")).value();
  ASSERT_EQ(p->auth_mechanisms_size(), 2);
  EXPECT_EQ(p->auth_mechanisms(0), 1);
  EXPECT_EQ(p->auth_mechanisms(1), 0);
  ASSERT_EQ(unknownOf(p.pb()).field_count(), 1);
  EXPECT_EQ(unknownOf(p.pb()).field(0).number(), 11);
  EXPECT_EQ(unknownOf(p.pb()).field(0).varint(), 7u);
  EXPECT_EQ(toHex(p.data()), "58 01 58 00 58 07");
}

// Protobuf parsers normally accept the packed and the unpacked form of a repeated enum, so this is
// a rule of the layer itself. Read as packed, 5A 02 01 00 would add the elements 1 and 0; here it
// stays one length-delimited unknown field.
TEST(PolicyMessages, PackedFormOfAuthMechanismsIsAnUnknownField) {
  // Tag 90 carries field 11 packed; this schema never packs it.
  auto p = PBLWPasscodePolicy::parseFromData(fromHex("58 01 5A 02 01 00 28 3C")).value();
  ASSERT_EQ(p->auth_mechanisms_size(), 1);
  EXPECT_EQ(p->inactivity_timeout_secs(), 60);
  ASSERT_EQ(unknownOf(p.pb()).field_count(), 1);
  EXPECT_EQ(unknownOf(p.pb()).field(0).number(), 11);
  EXPECT_EQ(unknownOf(p.pb()).field(0).type(), google::protobuf::UnknownField::TYPE_LENGTH_DELIMITED);
  EXPECT_EQ(toHex(p.data()), "28 3C 58 01 5A 02 01 00");

  // The same inside an envelope read with the registry.
  auto env = PBLWConfiguration::parseFromData(fromHex("08 6A 12 01 30 20 00 D2 06 04 5A 02 01 00"),
                                              LanternwayRoot::extensionRegistry());
  // D2 06 is the tag of field 106, and its four bytes are just the packed list. The typed list
  // stays empty, yet the envelope is written back byte for byte.
  ASSERT_TRUE(env);
  auto policy = env->getExtension(PBLWPasscodePolicy::extension()).value();
  EXPECT_EQ(policy->auth_mechanisms_size(), 0);
  EXPECT_EQ(toHex(env->data()), "08 6A 12 01 30 20 00 D2 06 04 5A 02 01 00");
}

// The policy itself has no required setting, but the check goes down into its list elements, and
// one incomplete element makes the whole parse fail.
TEST(PolicyMessages, RequiredSettingsInsideLists) {
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
  };
  // In the complete rule, 22 08 opens field 4 with eight bytes: pattern "a" (0A 01 61), port 1 (10
  // 01) and service "b" (1A 01 62). The failing cases leave out one required part each.
  const Case cases[] = {
      {"rule complete", fromHex("22 08 0A 01 61 10 01 1A 01 62"), true},
      {"rule without service", fromHex("22 05 0A 01 61 10 01"), false},
      {"rule without port", fromHex("22 06 0A 01 61 1A 01 62"), false},
      {"gateway without id", fromHex("2A 02 18 01"), false},
      {"header line without value", fromHex("0A 03 0A 01 6B"), false},
      {"two gateways with one id", fromHex("2A 02 08 05 2A 04 08 05 20 01"), true},
  };
  for (const Case& c : cases) {
    auto parsed = PBLWTunnelingPolicy::parseFromData(c.bytes);
    EXPECT_EQ(parsed.ok(), c.parses) << c.what;
    if (!c.parses) {
      EXPECT_EQ(parsed.error().name, "UninitializedMessage") << c.what;
    }
  }
  // Elements are appended as they arrive and never matched by id: both have id 5, and only the
  // second carries external_port 1.
  auto gateways = PBLWTunnelingPolicy::parseFromData(fromHex("2A 02 08 05 2A 04 08 05 20 01")).value();
  ASSERT_EQ(gateways->tollens_size(), 2);
  EXPECT_EQ(gateways->tollens(1).external_port(), 1);

  // An out-of-range value counts as missing. Action 2 becomes an unknown field, so the required
  // setting is unset and the parse fails just as it does when the action is left out.
  EXPECT_TRUE(PBLWLocalCompliancePolicy::parseFromData(fromHex("0A 04 08 01 10 00")));
  EXPECT_FALSE(PBLWLocalCompliancePolicy::parseFromData(fromHex("0A 04 08 01 10 02")));
  EXPECT_FALSE(PBLWLocalCompliancePolicy::parseFromData(fromHex("0A 02 08 01")));
  // 12 00 fills only field 2 of the element and fails, while 0A 00 supplies field 1 as empty text
  // and passes. Required means present, not non-empty.
  EXPECT_FALSE(PBLWAuthPolicy::parseFromData(fromHex("52 02 12 00")));
  EXPECT_TRUE(PBLWAuthPolicy::parseFromData(fromHex("52 02 0A 00")));
}

// 7 is the mask 1 | 2 | 4 and not itself a member of the enum. The field is a plain integer, so
// the combination is stored; checked as an enum it would end up among the unknown fields.
TEST(PolicyMessages, CapabilitiesIsAPlainNumber) {
  auto caps = PBLWAgentCapabilitiesPolicy::parseFromData(fromHex("08 07")).value();
  EXPECT_EQ(caps->capabilities(), 7);
  EXPECT_FALSE(PBLWAgentCapabilitiesPolicy_CapabilityBitMasksIsValidValue(7));
  EXPECT_TRUE(PBLWAgentCapabilitiesPolicy_CapabilityBitMasksIsValidValue(4));
}

TEST(PolicyMessages, EnumCheckFunctions) {
  struct Case {
    const char* name;
    bool (*check)(int32_t);
    std::vector<int32_t> valid;
  };
  const Case cases[] = {
      {"ConfigurationState", PBLWConfiguration_ConfigurationStateIsValidValue, {0, 1, 2, 3, 4, 5}},
      {"DocumentInteraction", PBLWDocumentInteractionPolicy_PolicyTypeIsValidValue, {0, 1, 2, 3}},
      {"Clipboard", PBLWClipboardPolicy_PolicyTypeIsValidValue, {0, 1, 2, 3, 4, 5}},
      {"Print", PBLWPrintPolicy_PolicyTypeIsValidValue, {0, 1}},
      {"Auth", PBLWAuthPolicy_PolicyTypeIsValidValue, {0, 1, 2}},
      {"CertificateType", PBLWTunnelingPolicy_CertificateTypeIsValidValue, {0, 1, 2, 3}},
      {"ServiceType", PBLWTunnelingPolicy_PBRule_ServiceTypeIsValidValue, {0, 1, 2, 3}},
      {"Passcode PolicyType", PBLWPasscodePolicy_PolicyTypeIsValidValue, {0, 1}},
      {"PasscodeType", PBLWPasscodePolicy_PasscodeTypeIsValidValue, {0, 1, 2}},
      {"AuthenticationMechanism", PBLWPasscodePolicy_AuthenticationMechanismTypeIsValidValue, {0, 1}},
      {"ScreenCapture", PBLWScreenCapturePolicy_PolicyTypeIsValidValue, {0, 1}},
      {"Encryption", PBLWEncryptionPolicy_PolicyTypeIsValidValue, {0, 1}},
      {"Capabilities", PBLWAgentCapabilitiesPolicy_CapabilityBitMasksIsValidValue, {1, 2, 4}},
      {"Managed", PBLWManaged_PolicyTypeIsValidValue, {0, 1, 2}},
      {"Compliance PolicyType", PBLWLocalCompliancePolicy_PolicyTypeIsValidValue, {0, 1}},
      {"Compliance ActionType", PBLWLocalCompliancePolicy_ActionTypeIsValidValue, {0, 1}},
      {"DragAndDrop", PBLWDragAndDropPolicy_PolicyTypeIsValidValue, {0, 1, 2}},
      {"ConsolidationRule", PBLWReport_ConsolidationRuleIsValidValue, {1, 2, 3}},
      {"CommandType", PBLWAppCheckin_CommandTypeIsValidValue, {1, 2}},
  };
  for (const Case& c : cases) {
    // The range covers every listed value with neighbours on both sides, and also gaps such as 3
    // in the capabilities. An enum value added up to 9 fails here until the table lists it.
    for (int32_t v = -3; v <= 9; ++v) {
      const bool expected = std::find(c.valid.begin(), c.valid.end(), v) != c.valid.end();
      EXPECT_EQ(c.check(v), expected) << c.name << " " << v;
    }
    EXPECT_FALSE(c.check(INT32_MIN)) << c.name;
    EXPECT_FALSE(c.check(INT32_MAX)) << c.name;
  }
}

// A null C string given to a setter sets the field to empty text.
TEST(PolicyMessages, NullTextSetsAnEmptyValue) {
  // A const char*, a bare nullptr and a char* may each choose a different setter overload, so all
  // three are tried.
  const char* none = nullptr;
  char* mutableNone = nullptr;
  PBLWConfiguration_Builder config;
  config->set_name(none);
  config->set_state_message(nullptr);
  config->set_uuid(mutableNone);
  EXPECT_TRUE(config->has_name());
  EXPECT_TRUE(config->has_state_message());
  EXPECT_TRUE(config->has_uuid());
  EXPECT_EQ(toHex(config.buildPartial().data()), "12 00 1A 00 2A 00");

  PBLWTunnelingPolicy_Builder tunnel;
  tunnel->set_client_cert(none);
  // The pointer-and-length forms also take null with length 0 and leave the field set but empty.
  tunnel->set_client_cert_tag(static_cast<const char*>(nullptr), 0);
  EXPECT_EQ(toHex(tunnel.buildPartial().data()), "12 00 32 00");
  tunnel->set_client_cert(static_cast<const void*>(nullptr), 0);
  EXPECT_TRUE(tunnel->has_client_cert());

  PBLWDocumentInteractionPolicy_Builder list;
  list->add_whitelist_app_identifiers(none);
  list->add_whitelist_app_identifiers("b");
  // Index 1 must already exist. The null replaces "b" with empty text and does not remove the
  // element, so two empty entries are written.
  list->set_whitelist_app_identifiers(1, none);
  EXPECT_EQ(toHex(list.buildPartial().data()), "12 00 12 00");
}
