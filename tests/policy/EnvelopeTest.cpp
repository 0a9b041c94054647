// The configuration and report envelopes: encoding order, required fields,
// reads with the root registry and without one.

#include <gtest/gtest.h>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::toHex;
using schematest::root;
using lw::wire::PBLWConfiguration_ConfigurationState_ConfigurationStateApplied;

namespace {

// Only field 1 is set, so this policy encodes as the two bytes 08 01, the payload seen after "BA
// 06 02" in the expected encodings.
PBLWAuthPolicy authorized() {
  PBLWAuthPolicy_Builder b;
  b->set_policy_type(lw::wire::PBLWAuthPolicy::Authorized);
  return b.build().value();
}

PBLWConfiguration authEnvelope() {
  PBLWConfiguration_Builder b;
  b->set_type_id(103);
  b->set_uuid("u1");
  b->set_state(PBLWConfiguration_ConfigurationState_ConfigurationStateApplied);
  // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
  // function that returns one.
  EXPECT_TRUE(b.setExtension(PBLWAuthPolicy::extension(), authorized()));
  return b.build().value();
}

// 08 67 (typeId 103) 12 02 "u1" 20 01 (state 1)
const char* kHead = "08 67 12 02 75 31 20 01";

}  // namespace

TEST(Envelope, EncodesFieldsThenExtensionThenUnknownFields) {
  // The tag BA 06 is the varint 826, which is 103 * 8 + 2: extension 103, length-delimited.
  EXPECT_EQ(toHex(authEnvelope().data()), "08 67 12 02 75 31 20 01 BA 06 02 08 01");

  // An unknown field 6 read before the extension is written after it.
  const std::string wire = fromHex(std::string(kHead) + " 30 07 BA 06 02 08 01");
  auto parsed = PBLWConfiguration::parseFromData(wire, root());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->hasExtension(PBLWAuthPolicy::extension()));
  // The output is rebuilt in a fixed order and is not a copy of the input: typed extension first,
  // then unknown field 6.
  EXPECT_EQ(toHex(parsed->data()), "08 67 12 02 75 31 20 01 BA 06 02 08 01 30 07");
  // The computed size has to include the extension and the unknown field too, here 15 bytes.
  EXPECT_EQ(parsed->serializedSize(), parsed->data().size());
}

TEST(Envelope, ExtensionUnknownToTheRegistryStaysUnknownAfterKnownOnes) {
  // Extension 115 arrives first; 103 is typed, 115 is written back after it.
  const std::string wire = fromHex(std::string(kHead) + " 9A 07 02 08 05 BA 06 02 08 01");
  auto parsed = PBLWConfiguration::parseFromData(wire, root());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->hasExtension(PBLWAuthPolicy::extension()));
  // A count of one shows that 103 left the unknown fields when it was typed. If it stayed there as
  // well, it would be written twice.
  EXPECT_EQ(parsed->pb().GetReflection()->GetUnknownFields(parsed->pb()).field_count(), 1);
  EXPECT_EQ(toHex(parsed->data()), std::string(kHead) + " BA 06 02 08 01 9A 07 02 08 05");
}

TEST(Envelope, WithoutRegistryExtensionsStayUnknownAndComeBackByteForByte) {
  // The payload 08 01 18 02 sets fields 1 and 3 of the policy, and C2 06 00 is extension 104 with
  // an empty payload.
  const std::string wire = fromHex(std::string(kHead) + " BA 06 04 08 01 18 02 C2 06 00");
  auto parsed = PBLWConfiguration::parseFromData(wire);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->hasExtension(PBLWAuthPolicy::extension()));
  // Equality with the input holds because the unknown numbers already ascend, 103 then 104.
  // Unknown fields are written in number order, so reversed input would come back rearranged.
  EXPECT_EQ(parsed->data(), wire);

  auto typed = PBLWConfiguration::parseFromData(wire, root());
  ASSERT_TRUE(typed);
  ASSERT_TRUE(typed->hasExtension(PBLWAuthPolicy::extension()));
  // The value 2 comes from the bytes 18 02, which the first read kept as raw payload.
  EXPECT_EQ(typed->getExtension(PBLWAuthPolicy::extension())->pb().out_of_touch_deauthorize_mins(), 2);
  EXPECT_FALSE(parsed->isEqual(*typed));  // an unknown field is not an extension value
}

TEST(Envelope, RequiredFieldsAndOutOfRangeStateRefuseTheEnvelope) {
  struct Case {
    const char* what;
    std::string hex;
  };
  // Each input is well-formed protobuf, which is why the error is UninitializedMessage and not
  // InvalidProtocolBuffer. An out-of-range enum or a wrong wire type leaves the required field
  // unset, and in the last case the gap is inside the extension's rule, so the check has to
  // descend into extension values.
  const Case cases[] = {
      {"empty", ""},
      {"no uuid", "08 67 20 01"},
      {"no state", "08 67 12 02 75 31"},
      {"state 6", "08 67 12 02 75 31 20 06"},
      {"typeId length-delimited", "0A 01 67 12 02 75 31 20 01"},
      {"policy with incomplete rule", std::string(kHead) + " C2 06 04 22 02 10 01"},
  };
  for (const Case& c : cases) {
    auto parsed = PBLWConfiguration::parseFromData(fromHex(c.hex), root());
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().name, "UninitializedMessage") << c.what;
  }
}

TEST(Envelope, StateOutOfRangeIsKeptAsUnknownVarint) {
  PBLWConfiguration_Builder b;
  // Merging does not check required fields, so this succeeds where parseFromData refuses the same
  // bytes.
  ASSERT_TRUE(b.mergeFromData(fromHex("08 67 12 02 75 31 20 06")));
  EXPECT_FALSE(b->has_state());
  auto partial = b.buildPartial();
  // buildPartial skips the required-field check. The value 6 survives under its own number 4, so a
  // later reader that knows it loses nothing.
  EXPECT_EQ(toHex(partial.data()), "08 67 12 02 75 31 20 06");
}

TEST(Envelope, RepeatedOccurrences) {
  // Scalar: the last one wins.
  auto scalar = PBLWConfiguration::parseFromData(fromHex("08 01 08 67 12 02 75 31 20 01"));
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->pb().type_id(), 103);

  // Singular message field: both occurrences merge.
  auto merged = PBLWAppConfigurations::parseFromData(fromHex("0A 03 0A 01 61 0A 02 10 07"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->pb().app().identifier(), "a");
  // The payloads of three and two bytes become one message of five, so the second occurrence adds
  // to the first instead of replacing it.
  EXPECT_EQ(toHex(merged->data()), "0A 05 0A 01 61 10 07");

  // Extension: the last occurrence is kept whole, nothing of the first.
  auto ext =
      PBLWConfiguration::parseFromData(fromHex(std::string(kHead) + " BA 06 04 08 01 10 3C BA 06 02 18 05"), root());
  ASSERT_TRUE(ext);
  auto auth = ext->getExtension(PBLWAuthPolicy::extension());
  ASSERT_TRUE(auth);
  // The first occurrence set the policy type to 1 and the check-in interval to 60 (3C). Both must
  // be gone, since the second carries only field 3.
  EXPECT_FALSE(auth->pb().has_policy_type());
  EXPECT_FALSE(auth->pb().has_checkin_interval_secs());
  EXPECT_EQ(auth->pb().out_of_touch_deauthorize_mins(), 5);
}

TEST(Envelope, MergeFrom) {
  PBLWConfiguration_Builder b = authEnvelope().toBuilder();
  // Merging an empty message must not clear what the target holds, including its extension.
  b.mergeFrom(PBLWConfiguration::defaultInstance());
  EXPECT_EQ(toHex(b.buildPartial().data()), "08 67 12 02 75 31 20 01 BA 06 02 08 01");

  // An equal but distinct message overwrites field by field: nothing changes.
  PBLWConfiguration_Builder c = authEnvelope().toBuilder();
  c.mergeFrom(authEnvelope());
  // authEnvelope() builds a new object on each call, so this compares content and not identity.
  EXPECT_EQ(c.build().value(), authEnvelope());
}

TEST(Envelope, EmptyMessageEncodesAsNoBytes) {
  // An empty auth policy passes the required-field check and build() succeeds. The envelope below
  // has required fields, so it needs buildPartial() to be encoded while empty.
  EXPECT_EQ(PBLWAuthPolicy_Builder().build()->data(), "");
  EXPECT_EQ(PBLWConfiguration_Builder().buildPartial().data(), "");
  EXPECT_EQ(PBLWConfiguration::defaultInstance().data(), "");
}

TEST(Envelope, FailedBuildKeepsTheBuildersContent) {
  PBLWConfiguration_Builder b;
  b->set_type_id(103);
  // Only the type is set, so uuid and state are missing. A caller may add them to the same builder
  // and build again, which works only because a refused build gives nothing away.
  auto failed = b.build();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, "UninitializedMessage");
  // The error is identified by its name; the reason stays empty and does not list the missing
  // fields.
  EXPECT_EQ(failed.error().reason, "");
  EXPECT_EQ(b->type_id(), 103);
  b->set_uuid("0");
  b->set_state(lw::wire::PBLWConfiguration::ConfigurationStateCreatedLocally);
  auto built = b.build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->pb().type_id(), 103);
  // The builder handed its message over and starts again from nothing.
  EXPECT_FALSE(b->has_type_id());
}

TEST(Envelope, RootRegistryHoldsTwentyDescriptorsInOrder) {
  const auto& all = LanternwayRoot::allExtensions();
  ASSERT_EQ(all.size(), 20u);
  // The elements are descriptor pointers, so this demands the same objects in the same order, not
  // just equal numbers.
  ASSERT_EQ(root().descriptors(), all);
  // The first fifteen entries extend the configuration with numbers 100 to 114.
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(all[i]->fieldNumber(), 100 + i);
    EXPECT_EQ(all[i]->extendedType(), lw::wire::PBLWConfiguration::descriptor());
    EXPECT_FALSE(all[i]->isRepeated());
    // Addresses are compared: the default value has to be libprotobuf's own prototype, not an
    // equal copy.
    EXPECT_EQ(&all[i]->defaultValue(),
              google::protobuf::MessageFactory::generated_factory()->GetPrototype(all[i]->messageType()));
  }
  for (int i = 15; i < 20; ++i) {
    // Index 15 gives 85 + 15 = 100 and index 19 gives 104, so report extensions reuse numbers that
    // configurations also use. A lookup by number alone would be ambiguous.
    EXPECT_EQ(all[i]->fieldNumber(), 85 + i);
    EXPECT_EQ(all[i]->extendedType(), lw::wire::PBLWReport::descriptor());
  }
  // The four entries at the ends of both runs tie positions to classes; inserting or reordering a
  // descriptor shifts them.
  EXPECT_EQ(&PBLWDocumentInteractionPolicy::extension(), all[0]);
  EXPECT_EQ(&PBLWClientTLSConfiguration::extension(), all[14]);
  EXPECT_EQ(&PBLWAppVersionReport::extension(), all[15]);
  EXPECT_EQ(&PBLWAgentConfigurationsReport::extension(), all[19]);

  lwpb::ExtensionRegistry mine;
  LanternwayRoot::registerAllExtensions(mine);
  EXPECT_EQ(mine.descriptors(), all);
  EXPECT_EQ(mine.find(lw::wire::PBLWReport::descriptor(), 102), &PBLWAppAnalyticsReport::extension());
  // Number 105 is registered for configurations only, so asking for it under the report type finds
  // nothing.
  EXPECT_EQ(mine.find(lw::wire::PBLWReport::descriptor(), 105), nullptr);
}

TEST(Envelope, ExtensionCallsWithAnotherTypesDescriptorAreRefused) {
  PBLWReport_Builder report;
  auto set = report.setExtension(PBLWAuthPolicy::extension(), authorized());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().name, "IllegalArgument");
  EXPECT_FALSE(report.clearExtension(PBLWAuthPolicy::extension()));
  // Setting, clearing and getting report an error for a foreign descriptor, while the presence
  // question is simply answered with no.
  EXPECT_FALSE(report.hasExtension(PBLWAuthPolicy::extension()));
  auto got = authEnvelope().getExtension(PBLWAppAnalyticsReport::extension());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().name, "IllegalArgument");
}

TEST(Envelope, AbsentExtensionAnswersTheDefaultInstance) {
  auto value = authEnvelope().getExtension(PBLWTunnelingPolicy::extension());
  // Success does not mean the extension was there. A caller that must tell absence from presence
  // has to ask hasExtension.
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->isDefaultInstance());
  auto present = authEnvelope().getExtension(PBLWAuthPolicy::extension());
  ASSERT_TRUE(present);
  EXPECT_EQ(present->pb().policy_type(), lw::wire::PBLWAuthPolicy::Authorized);
}

TEST(Envelope, ClearingAnExtensionRemovesItFromTheEncoding) {
  PBLWConfiguration_Builder b = authEnvelope().toBuilder();
  ASSERT_TRUE(b.clearExtension(PBLWAuthPolicy::extension()));
  EXPECT_FALSE(b.hasExtension(PBLWAuthPolicy::extension()));
  // Nothing of the extension remains, not even a tag with length zero.
  EXPECT_EQ(toHex(b.build()->data()), kHead);
}
