// Report envelopes and their extensions, analytics sessions and the check-in
// messages.

#include <gtest/gtest.h>

#include "SchemaRegistry.h"
#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::toHex;
using schematest::root;

namespace {

// Builds reports, compares their bytes with hand-written hex and reads them back. reportOf wraps a
// value in an envelope whose type_id is the extension's own number; the rule is cast unchecked, so
// callers pass 1 to 3. Parsing with root() turns extensions into typed values, while parsing
// without it keeps them as unknown bytes that are written back unchanged. build and parseFromData
// refuse a message that lacks required settings; buildPartial and mergeFromData do not, which is
// how the tests obtain incomplete ones.
template <class V>
PBLWReport reportOf(const lwpb::ExtensionOf<V>& extension, const lwpb::Message<V>& value, int rule = 1) {
  PBLWReport_Builder b;
  b->set_type_id(extension.fieldNumber());
  b->set_consolidation_rule(static_cast<lw::wire::PBLWReport_ConsolidationRule>(rule));
  EXPECT_TRUE(b.setExtension(extension, value));
  return b.build().value();
}

// The start time is set first, but the encoding follows the field numbers: duration 1, start 2,
// offset 3. http_traffic_bytes stays unset and so adds no bytes.
PBLWAppAnalyticsReport_PBLWAppSessionInformation session(int duration, int64_t start, int offset) {
  PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder b;
  b->set_session_start_time(start);
  b->set_session_duration_secs(duration);
  b->set_timezone_offset(offset);
  return b.build().value();
}

}  // namespace

// 08 65 is type_id 101, 10 01 is rule 1, and AA 06 is the tag of field 101 (101 << 3 | 2 = 810).
// The closing 00 is a zero length: an extension without content is still written, because it was
// set.
TEST(ReportMessages, EmptyConfigurationsReport) {
  auto report =
      reportOf(PBLWAppConfigurationsReport::extension(), PBLWAppConfigurationsReport_Builder().build().value());
  EXPECT_EQ(toHex(report.data()), "08 65 10 01 AA 06 00");
}

// Neighbouring extension numbers differ by 8 in the tag, so the first byte goes A2, B2, BA, C2 for
// 100, 102, 103 and 104. The missing AA, for 101, is covered by the test above.
TEST(ReportMessages, ExtensionTagsOfTheFiveReportTypes) {
  EXPECT_EQ(toHex(reportOf(PBLWAppVersionReport::extension(), PBLWAppVersionReport()).data()), "08 64 10 01 A2 06 00");
  EXPECT_EQ(toHex(reportOf(PBLWAppAnalyticsReport::extension(), PBLWAppAnalyticsReport(), 2).data()),
            "08 66 10 02 B2 06 00");
  EXPECT_EQ(toHex(reportOf(PBLWAppQuorvaneReport::extension(), PBLWAppQuorvaneReport()).data()),
            "08 67 10 01 BA 06 00");
  EXPECT_EQ(toHex(reportOf(PBLWAgentConfigurationsReport::extension(), PBLWAgentConfigurationsReport()).data()),
            "08 68 10 01 C2 06 00");
}

// The getter returns 1 for an unset rule, but that default does not satisfy the requirement: build
// fails until the rule is set explicitly.
TEST(ReportMessages, ConsolidationRuleIsRequiredAndDefaultsToOne) {
  PBLWReport_Builder b;
  b->set_type_id(101);
  EXPECT_EQ(b->consolidation_rule(), 1);
  auto failed = b.build();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, "UninitializedMessage");

  b->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule2);
  b->clear_consolidation_rule();
  EXPECT_FALSE(b->has_consolidation_rule());
  EXPECT_EQ(b->consolidation_rule(), 1);
  b->clear_type_id();
  EXPECT_EQ(b->type_id(), 0);

  // 0 and 4 lie just outside the valid 1 to 3. Merging accepts the bytes and keeps the value as
  // unknown field 2, so the rule is still missing and a full parse fails.
  for (const char* hex : {"08 65 10 00", "08 65 10 04"}) {
    PBLWReport_Builder partial;
    ASSERT_TRUE(partial.mergeFromData(fromHex(hex)));
    EXPECT_FALSE(partial->has_consolidation_rule());
    EXPECT_EQ(partial->GetReflection()->GetUnknownFields(partial.pb()).field(0).number(), 2);
    auto parsed = PBLWReport::parseFromData(fromHex(hex));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().name, "UninitializedMessage");
  }
}

TEST(ReportMessages, RegistryAndNoRegistryReads) {
  // After type_id 102 and rule 1, B2 06 04 opens extension 102, holding one session of 5 seconds
  // (0A 02 08 05). CA 06 01 07 is field 105 with the single byte 07.
  const std::string wire = fromHex("08 66 10 01 B2 06 04 0A 02 08 05 CA 06 01 07");
  auto plain = PBLWReport::parseFromData(wire);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hasExtension(PBLWAppAnalyticsReport::extension()));
  EXPECT_EQ(plain->data(), wire);

  auto typed = PBLWReport::parseFromData(wire, root());
  ASSERT_TRUE(typed);
  auto analytics = typed->getExtension(PBLWAppAnalyticsReport::extension()).value();
  ASSERT_EQ(analytics->sessions_size(), 1);
  EXPECT_EQ(analytics->sessions(0).session_duration_secs(), 5);
  EXPECT_EQ(typed->data(), wire);  // 105 is not a report extension: it stays unknown
}

// Standard protobuf merging would join the two occurrences into two sessions. Here the last one
// wins as a whole, so the duration of 5 from the first is gone from the rewritten bytes, and only
// the session starting at 9 remains.
TEST(ReportMessages, ExtensionTwiceOnTheWire) {
  const std::string wire = fromHex("08 66 10 01 B2 06 04 0A 02 08 05 B2 06 04 0A 02 10 09");
  auto typed = PBLWReport::parseFromData(wire, root()).value();
  auto analytics = typed.getExtension(PBLWAppAnalyticsReport::extension()).value();
  ASSERT_EQ(analytics->sessions_size(), 1);  // replaced, not appended
  EXPECT_EQ(analytics->sessions(0).session_start_time(), 9);
  EXPECT_EQ(toHex(typed.data()), "08 66 10 01 B2 06 04 0A 02 10 09");

  auto plain = PBLWReport::parseFromData(wire).value();
  EXPECT_EQ(plain.data(), wire);  // both kept, in their order
}

TEST(ReportMessages, EmptyInputForEachEnvelope) {
  EXPECT_TRUE(PBLWAppReportsCollection::parseFromData(""));
  EXPECT_FALSE(PBLWReport::parseFromData(""));
  EXPECT_FALSE(PBLWReports::parseFromData(""));

  // Calling mutable_app is enough to mark the part as set, but being present does not make the
  // message complete.
  PBLWReports_Builder reports;
  reports->mutable_app();  // present, but without its identifier
  EXPECT_TRUE(reports->has_app());
  EXPECT_FALSE(reports.build());
}

// The configuration lacks its uuid, and that gap sits inside a list inside an extension. The
// partial value can still be attached and written; the typed parse then looks into the extension
// and refuses it.
TEST(ReportMessages, ConfigurationsReportWithIncompleteElement) {
  PBLWAppConfigurationsReport_Builder b;
  auto* config = b->add_configurations();
  config->set_type_id(103);
  config->set_state(lw::wire::PBLWConfiguration::ConfigurationStateApplied);
  EXPECT_FALSE(b.isInitialized());
  auto content = b.buildPartial();
  auto report = reportOf(PBLWAppConfigurationsReport::extension(), PBLWAppConfigurationsReport(), 1);
  // toBuilder starts from a complete report, so the replaced extension is the only incomplete
  // part.
  PBLWReport_Builder rb = report.toBuilder();
  ASSERT_TRUE(rb.setExtension(PBLWAppConfigurationsReport::extension(), content));
  auto bytes = rb.buildPartial().data();
  auto parsed = PBLWReport::parseFromData(bytes, root());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().name, "UninitializedMessage");
  EXPECT_TRUE(PBLWReport::parseFromData(bytes));  // opaque without the registry
}

// Fields 3, 4 and 5 are set to empty text and written as a tag with length 0 (1A 00 22 00 2A 00),
// so a reader can tell them from fields that were never set.
TEST(ReportMessages, VersionReportOfAnUnwrappedApp) {
  PBLWAppVersionReport_Builder b;
  b->set_app_version("7");
  b->set_library_version("1.0");
  b->set_wrapper_version("");
  b->set_app_name("");
  b->set_app_icon("");
  b->set_app_short_version("7.0");
  EXPECT_EQ(toHex(b.build()->data()), "0A 01 37 12 03 31 2E 30 1A 00 22 00 2A 00 32 03 37 2E 30");
}

// 90 is 5A, and 1000000000 takes the five bytes 80 94 EB DC 03. The offset -300 is sign-extended
// and takes ten.
TEST(ReportMessages, SessionEncodings) {
  EXPECT_EQ(toHex(session(90, 1000000000, -300).data()), "08 5A 10 80 94 EB DC 03 18 D4 FD FF FF FF FF FF FF FF 01");

  auto unset = PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder().build().value();
  EXPECT_EQ(unset->http_traffic_bytes(), -1);
  EXPECT_EQ(unset.data(), "");

  // Both messages read as -1, but only this one has the field set. It therefore writes eleven
  // bytes where the other writes none, and the two do not compare equal.
  PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder explicitMinusOne;
  explicitMinusOne->set_http_traffic_bytes(-1);
  auto set = explicitMinusOne.build().value();
  EXPECT_EQ(toHex(set.data()), "20 FF FF FF FF FF FF FF FF FF 01");
  EXPECT_FALSE(set == unset);

  PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder cleared = set.toBuilder();
  cleared->clear_http_traffic_bytes();
  EXPECT_EQ(cleared->http_traffic_bytes(), -1);
}

TEST(ReportMessages, AddingASessionKeepsCustomAnalyticsAndTheRule) {
  // A stored analytics report (rule 2) with one session and one custom analytic.
  const std::string stored = fromHex("08 66 10 02 B2 06 0D 0A 02 08 05 12 07 0A 01 74 12 02 08 01");
  PBLWReport current = PBLWReport::parseFromData(stored, root()).value();

  // The session algorithm: merge the old value, append, replace the extension.
  auto old = current.getExtension(PBLWAppAnalyticsReport::extension()).value();
  // setExtension replaces the whole value, so the old content is merged in first. Starting from an
  // empty builder would drop the earlier session and the custom analytic.
  PBLWAppAnalyticsReport_Builder analytics;
  analytics.mergeFrom(old);
  *analytics->add_sessions() = session(90, 1000000000, -300).pb();
  auto updatedValue = analytics.build().value();
  PBLWReport_Builder next;
  // Merging the current report carries over type_id and rule 2. It comes before setExtension, so
  // that the new analytics value has the last word over the old one.
  next.mergeFrom(current);
  ASSERT_TRUE(next.setExtension(PBLWAppAnalyticsReport::extension(), updatedValue));
  auto updated = next.build().value();

  EXPECT_EQ(updated->consolidation_rule(), 2);
  auto value = updated.getExtension(PBLWAppAnalyticsReport::extension()).value();
  // The merged session comes first and the added one after it, so stored sessions keep their
  // order.
  ASSERT_EQ(value->sessions_size(), 2);
  EXPECT_EQ(value->sessions(0).session_duration_secs(), 5);
  EXPECT_EQ(value->sessions(1).session_duration_secs(), 90);
  ASSERT_EQ(value->custom_analytics_size(), 1);
  EXPECT_EQ(value->custom_analytics(0).type(), "t");
  EXPECT_EQ(value->custom_analytics(0).entries(0).time(), 1);
}

TEST(ReportMessages, CheckinMessages) {
  // Empty text satisfies the required settings as long as it is set, and each is written with
  // length 0.
  PBLWAppCheckin_Builder checkin;
  checkin->set_app_key("");
  checkin->set_app_name("");
  checkin->set_app_version("");
  checkin->set_lib_version("");
  EXPECT_EQ(toHex(checkin.build()->data()), "0A 00 12 00 1A 00 22 00");

  // Only lib_version is missing here. Building fails, and so does parsing the same three values
  // from the bytes below.
  PBLWAppCheckin_Builder incomplete;
  incomplete->set_app_key("k");
  incomplete->set_app_name("n");
  incomplete->set_app_version("v");
  auto failed = incomplete.build();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, "UninitializedMessage");
  auto parsed = PBLWAppCheckin::parseFromData(fromHex("0A 01 6B 12 01 6E 1A 01 76"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().name, "UninitializedMessage");

  // Only field 1 is on the wire. Absent text reads as empty and not as an error.
  auto response = PBLWAppCheckinResponse::parseFromData(fromHex("0A 01 63")).value();
  EXPECT_EQ(response->ak(), "");
  EXPECT_EQ(response->sk(), "");
  EXPECT_EQ(response->app_configs(), "");

  // An explicit false is written as 30 00. The field itself is named has_encryption_keys, hence
  // the doubled has_ in its presence check. The description prints booleans as 0 and 1 and uses
  // camel-case names, unlike protobuf's own text format.
  PBLWAppCheckin_Builder waiting;
  waiting->set_waiting(false);
  waiting->set_has_encryption_keys(true);
  EXPECT_TRUE(waiting->has_has_encryption_keys());
  auto flags = waiting.buildPartial();
  EXPECT_EQ(toHex(flags.data()), "30 00 40 01");
  EXPECT_EQ(flags.description(), "waiting: 0\nhasEncryptionKeys: 1\n");
}
