// Where the schema's rules differ from libprotobuf's: extensions are replaced
// whole, unknown fields keep a fixed written order.

#include <gtest/gtest.h>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::toHex;
using schematest::root;

namespace {

PBLWConfiguration tunnelEnvelope(const char* tunnelHex) {
  // The prefix supplies type 104, uuid "1" and state 0, so the envelope is complete and the
  // argument needs to hold only the extension. It is read with the root registry, so the policy
  // arrives typed and not as an unknown field.
  return PBLWConfiguration::parseFromData(fromHex(std::string("08 68 12 01 31 20 00 ") + tunnelHex), root()).value();
}

}  // namespace

TEST(MergeRules, MergeFromReplacesAnExtensionWhole) {
  // Target: tunnelling policy with a client certificate tag and one header line.
  PBLWConfiguration target = tunnelEnvelope("C2 06 0B 32 01 74 0A 06 0A 01 6B 12 01 76");
  // Source: tunnelling policy with only a brand.
  PBLWConfiguration source = tunnelEnvelope("C2 06 03 42 01 62");

  PBLWConfiguration_Builder b = target.toBuilder();
  // Libprotobuf's own merge would combine both policies field by field, leaving tag "t" and the
  // header line next to brand "b".
  b.mergeFrom(source);
  auto merged = b.build().value();
  auto policy = merged.getExtension(PBLWTunnelingPolicy::extension()).value();
  EXPECT_EQ(policy->client_cert_brand(), "b");
  EXPECT_FALSE(policy->has_client_cert_tag());
  EXPECT_EQ(policy->header_lines_size(), 0);
  // Comparing whole values also catches leftovers that the field checks above do not name.
  EXPECT_EQ(merged.getExtension(PBLWTunnelingPolicy::extension()).value(),
            source.getExtension(PBLWTunnelingPolicy::extension()).value());
}

TEST(MergeRules, MergeKeepsExtensionsTheSourceLacks) {
  PBLWConfiguration target = tunnelEnvelope("C2 06 03 42 01 62");
  PBLWConfiguration_Builder b = target.toBuilder();
  PBLWConfiguration_Builder other;
  other->set_state_message("s");
  // This source has no required fields set, so only buildPartial can produce it. Its missing
  // extension means "no change", not "remove".
  b.mergeFrom(other.buildPartial());
  auto merged = b.buildPartial();
  EXPECT_TRUE(merged.hasExtension(PBLWTunnelingPolicy::extension()));
  EXPECT_EQ(merged->state_message(), "s");
}

TEST(MergeRules, SettingAnExtensionTwiceReplacesIt) {
  PBLWAuthPolicy_Builder first;
  first->set_checkin_interval_secs(60);
  PBLWAuthPolicy_Builder second;
  second->set_auth_message("m");
  PBLWConfiguration_Builder b;
  ASSERT_TRUE(b.setExtension(PBLWAuthPolicy::extension(), first.build().value()));
  ASSERT_TRUE(b.setExtension(PBLWAuthPolicy::extension(), second.build().value()));
  auto value = b.getExtension(PBLWAuthPolicy::extension()).value();
  // The first policy's interval of 60 must not show through the second, which never set it.
  EXPECT_FALSE(value->has_checkin_interval_secs());
  EXPECT_EQ(value->auth_message(), "m");
}

TEST(MergeRules, ScalarsReplaceListsAppendMessagesMerge) {
  auto a = PBLWAppConfigurations::parseFromData(fromHex("0A 03 0A 01 61 12 07 08 65 12 01 30 20 00")).value();
  auto b = PBLWAppConfigurations::parseFromData(fromHex("0A 03 0A 01 62 12 07 08 66 12 01 31 20 01")).value();
  PBLWAppConfigurations_Builder builder = a.toBuilder();
  builder.mergeFrom(b);
  auto merged = builder.build().value();
  // The identifier is set on both sides and the source's wins, while the lists below are joined
  // with the target's element first: 101, then 102.
  EXPECT_EQ(merged->app().identifier(), "b");
  ASSERT_EQ(merged->configurations_size(), 2);
  EXPECT_EQ(merged->configurations(0).type_id(), 101);
  EXPECT_EQ(merged->configurations(1).type_id(), 102);
}

TEST(MergeRules, UnknownFieldsAreWrittenInNumberAndKindOrder) {
  // Read: 20 LD "x", 20 varint 1, 19 fixed64, 20 fixed32, 19 varint 2, 20 group, 20 varint 3.
  const std::string wire = fromHex(
      "A2 01 01 78  A0 01 01  99 01 01 00 00 00 00 00 00 00  A5 01 04 00 00 00  98 01 02  A3 01 A4 01  A0 01 03");
  auto parsed = PBLWPrintPolicy::parseFromData(wire).value();
  // Kinds do not follow their wire type numbers: fixed32 (type 5) is written before
  // length-delimited (type 2). Within one number and kind the read order stays, so the varints of
  // field 20 remain 1, then 3.
  EXPECT_EQ(toHex(parsed.data()),
            "98 01 02 99 01 01 00 00 00 00 00 00 00 "                        // 19: varint, then fixed64
            "A0 01 01 A0 01 03 A5 01 04 00 00 00 A2 01 01 78 A3 01 A4 01");  // 20: varints, fixed32, LD, group
}

TEST(MergeRules, UnknownFieldsOfAMergeAreConcatenatedPerNumber) {
  auto a = PBLWPrintPolicy::parseFromData(fromHex("A0 01 01 98 01 05")).value();
  auto b = PBLWPrintPolicy::parseFromData(fromHex("A0 01 02 08 01")).value();
  PBLWPrintPolicy_Builder builder = a.toBuilder();
  builder.mergeFrom(b);
  // Field 20 occurs on both sides and both values are kept, the target's 1 before the source's 2.
  // Known field 1 comes from the source and is written ahead of all unknown fields.
  EXPECT_EQ(toHex(builder.build()->data()), "08 01 98 01 05 A0 01 01 A0 01 02");
}

TEST(MergeRules, ParseMergeIntoAFilledBuilderFollowsTheSameRules) {
  PBLWConfiguration_Builder b = tunnelEnvelope("C2 06 03 42 01 62").toBuilder();
  // The bytes hold name "n" and a policy with only a tag. The builder's policy had only a brand,
  // which has to vanish although the rest of the envelope stays.
  ASSERT_TRUE(b.mergeFromData(fromHex("1A 01 6E C2 06 03 32 01 74"), root()));
  auto merged = b.build().value();
  EXPECT_EQ(merged->name(), "n");
  auto policy = merged.getExtension(PBLWTunnelingPolicy::extension()).value();
  EXPECT_EQ(policy->client_cert_tag(), "t");
  EXPECT_FALSE(policy->has_client_cert_brand());

  // A failed merge leaves the builder as it was.
  PBLWConfiguration_Builder c = tunnelEnvelope("C2 06 03 42 01 62").toBuilder();
  // The name claims five bytes but only one follows.
  EXPECT_FALSE(c.mergeFromData(fromHex("1A 05 6E")));
  // The whole envelope is compared, so a partly applied name or a lost extension would show up.
  EXPECT_EQ(c.build().value(), tunnelEnvelope("C2 06 03 42 01 62"));
}

TEST(MergeRules, MergingTheDefaultInstanceChangesNothing) {
  auto withUnknown = PBLWPrintPolicy::parseFromData(fromHex("08 01 A0 01 01")).value();
  PBLWPrintPolicy_Builder b = withUnknown.toBuilder();
  b.mergeFrom(PBLWPrintPolicy::defaultInstance());
  // The unknown field has to survive as well as the known one.
  EXPECT_EQ(b.build().value(), withUnknown);
}

TEST(MergeRules, EqualityAndHash) {
  auto a = PBLWAuthPolicy::parseFromData(fromHex("10 3C A0 01 01")).value();
  auto b = PBLWAuthPolicy::parseFromData(fromHex("A0 01 01 10 3C")).value();
  // The same fields were read in opposite order, so neither equality nor the hash may depend on
  // the order of the input.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());

  // AC 02 decodes to 44 + 2 * 128 = 300. A field that is set counts in a comparison even when its
  // value is the default.
  auto explicitDefault = PBLWAuthPolicy::parseFromData(fromHex("10 AC 02")).value();  // 300 set
  EXPECT_FALSE(explicitDefault == PBLWAuthPolicy::defaultInstance());
  auto otherUnknown = PBLWAuthPolicy::parseFromData(fromHex("10 3C A0 01 02")).value();
  // Only the unknown value differs, 1 against 2, so unknown fields take part in equality.
  EXPECT_FALSE(a == otherUnknown);
  EXPECT_EQ(PBLWAuthPolicy::defaultInstance(), PBLWAuthPolicy_Builder().build().value());
}

// The generated classes reached through a builder follow the same rules.
template <class M>
concept ParsesWithEveryCompiledInExtension = requires(M& m, const std::string& s) {
  m.ParseFromString(s);
};
// Checked by the compiler: if ParseFromString becomes callable on these classes, the build stops.
// Such a call would bypass the registry that parseFromData takes as an argument.
static_assert(!ParsesWithEveryCompiledInExtension<lw::wire::PBLWConfiguration>);
static_assert(!ParsesWithEveryCompiledInExtension<lw::wire::PBLWTunnelingPolicy>);

TEST(MergeRules, GeneratedMergeThroughABuilderReplacesAnExtensionWhole) {
  PBLWConfiguration target = tunnelEnvelope("C2 06 0B 32 01 74 0A 06 0A 01 6B 12 01 76");
  PBLWConfiguration source = tunnelEnvelope("C2 06 03 42 01 62");
  PBLWConfiguration_Builder b = target.toBuilder();
  // Goes through the generated class and not the wrapper's mergeFrom, so the replacement rule has
  // to hold at this level too.
  b->MergeFrom(source.pb());
  auto merged = b.build().value();
  EXPECT_EQ(merged.getExtension(PBLWTunnelingPolicy::extension()).value(),
            source.getExtension(PBLWTunnelingPolicy::extension()).value());

  // Also for a configuration inside another message.
  PBLWAppConfigurations_Builder outer;
  outer->mutable_app()->set_identifier("a");
  *outer->add_configurations() = target.pb();
  // Here the target is a plain nested message reached by pointer, with no builder of its own that
  // could apply the rule.
  outer->mutable_configurations(0)->MergeFrom(source.pb());
  auto built = outer.build().value();
  // Wraps the nested message so that the typed extension calls can be used on it.
  auto inner = built.share(built->configurations(0));
  EXPECT_FALSE(inner.getExtension(PBLWTunnelingPolicy::extension()).value()->has_client_cert_tag());
}

TEST(MergeRules, UnknownFieldsAddedThroughABuilderAreWrittenInOrder) {
  PBLWPrintPolicy_Builder b;
  b->set_policy_type(lw::wire::PBLWPrintPolicy::PolicyType(1));
  b->mutable_unknown_fields()->AddVarint(20, 3);
  b->mutable_unknown_fields()->AddLengthDelimited(19, "x");
  b->mutable_unknown_fields()->AddVarint(19, 2);
  // These fields were never parsed, so ordering cannot depend on the reader. They were added as
  // 20, 19 length-delimited, 19 varint and come out as 19 varint, 19 length-delimited, 20.
  EXPECT_EQ(toHex(b.buildPartial().data()), "08 01 98 01 02 9A 01 01 78 A0 01 03");
}
