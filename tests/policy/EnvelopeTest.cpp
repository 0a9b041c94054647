// The configuration and report envelopes: encoding order, required fields,
// registry and no-registry reads.

#include <gtest/gtest.h>

#include "SchemaTestSupport.h"
#include "policy/PBLWSchema.h"

using schematest::fromHex;
using schematest::toHex;

namespace {

PBLWAuthPolicy authorized() {
  PBLWAuthPolicy_Builder b;
  b->set_policy_type(lw::wire::PBLWAuthPolicy::Authorized);
  return b.build().value();
}

PBLWConfiguration authEnvelope() {
  PBLWConfiguration_Builder b;
  b->set_type_id(103);
  b->set_uuid("u1");
  b->set_state(lw::wire::PBLWConfiguration::ConfigurationStateApplied);
  EXPECT_TRUE(b.setExtension(PBLWAuthPolicy::extension(), authorized()));
  return b.build().value();
}

}  // namespace

TEST(Envelope, EncodesFieldsThenExtension) {
  EXPECT_EQ(toHex(authEnvelope().data()), "08 67 12 02 75 31 20 01 BA 06 02 08 01");
}

TEST(Envelope, RootRegistryHoldsTwentyDescriptorsInOrder) {
  const auto& all = LanternwayRoot::allExtensions();
  ASSERT_EQ(all.size(), 20u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(all[i]->fieldNumber(), 100 + i);
    EXPECT_EQ(all[i]->extendedType(), lw::wire::PBLWConfiguration::descriptor());
  }
  for (int i = 15; i < 20; ++i) {
    EXPECT_EQ(all[i]->fieldNumber(), 85 + i);
    EXPECT_EQ(all[i]->extendedType(), lw::wire::PBLWReport::descriptor());
  }
  EXPECT_EQ(PBLWClientTLSConfiguration::extension().fieldNumber(), 114);
  EXPECT_EQ(PBLWAgentConfigurationsReport::extension().fieldNumber(), 104);
}
