/*
 * Checks how the helper picks a configuration class for a type id and what becomes of the
 * envelope's state and payload on the way. Objects come from make or from the default factory and
 * are read back mostly through the LWConfigurationProtocol messages, which work for any class;
 * casts appear where a class's own value matters. Further tests cover the sets of classes, the
 * mapping from acknowledgement to state, and comparison with nil or another type.
 */
#include "tests/policy/configurations/ConfigurationTestSupport.h"

#include "policy/Configurations/LWAuthConfig.h"
#include "policy/Configurations/LWDragAndDropConfig.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWSecureFileIOConfig.h"
#include "policy/Configurations/LWUnknownConfig.h"

namespace {

using namespace configtest;
namespace proto = lw::msg::LWConfigurationProtocol;
using Helper = LWAppConfigurationsHelper;

class Registry : public ConfigurationTest {};

TEST_F(Registry, TypesWithoutAClassAreKeptAsUnsupported) {
  lw::wire::PBLWScreenCapturePolicy screen;
  screen.set_policy_type(lw::wire::PBLWScreenCapturePolicy::PolicyType(1));
  // The envelopes arrive with states 1, 5, 0 and 4, and each must end in state 2 whatever it
  // brought. Only the first has a payload.
  const PBLWConfiguration cases[] = {with(screen, "u", 1), bare(111, "u", 5), bare(112, "u", 0), bare(999, "u", 4)};
  for (const PBLWConfiguration& m : cases) {
    SCOPED_TRACE(m->type_id());
    pf::Id object = make(m);
    ASSERT_TRUE(as<LWUnknownConfig>(object));
    const PBLWConfiguration kept = proto::configurationPB(object);
    EXPECT_EQ(2, kept->state());
    EXPECT_EQ(kLWUnsupportedConfigurationMessage, kept->state_message());
    EXPECT_EQ(m->type_id(), proto::typeID(object));
    // The payload is neither lost nor invented: the screen capture envelope keeps its extension
    // and the bare ones stay without.
    EXPECT_EQ(m.hasExtension(PBLWScreenCapturePolicy::extension()),
              kept.hasExtension(PBLWScreenCapturePolicy::extension()));
    // Even the same object on both sides does not count as equivalent.
    EXPECT_FALSE(proto::isExternallyEquivalentTo(object, object));
  }
  // The class has no type id of its own; the ids checked above come from the envelope each object
  // holds.
  EXPECT_EQ(-1, lw::msg::LWConfigurationClass::typeID(LWUnknownConfig::runtimeClass()));
}

TEST_F(Registry, MissingOrResetPayloadsBecomeDefaults) {
  // Known type, no payload, state 1: default payload, state kept.
  pf::Id drag = make(bare(113, "u", 1));
  ASSERT_TRUE(as<LWDragAndDropConfig>(drag));
  EXPECT_EQ(1, proto::configurationPB(drag)->state());
  EXPECT_TRUE(proto::configurationPB(drag).hasExtension(PBLWDragAndDropPolicy::extension()));
  EXPECT_EQ(1u, as<LWDragAndDropConfig>(drag)->policyType());

  // Payload and state 5: the default payload replaces it, state stays 5.
  lw::wire::PBLWPrintPolicy blocked;
  blocked.set_policy_type(lw::wire::PBLWPrintPolicy::PrintBlocked);
  pf::Id print = make(with(blocked, "u", 5));
  EXPECT_EQ(5, proto::configurationPB(print)->state());
  EXPECT_EQ(LWPRINTPOLICY_AUTHORIZED, as<LWPrintConfig>(print)->printPolicy());
  // The same payload with state 1 is honoured, so it is state 5 that discards it above.
  pf::Id printKept = make(with(blocked, "u", 1));
  EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, as<LWPrintConfig>(printKept)->printPolicy());

  // The auth type keeps its own payload when reset, and without one gets
  // the empty payload, not the first-time text.
  lw::wire::PBLWAuthPolicy auth;
  auth.set_policy_type(lw::wire::PBLWAuthPolicy::PolicyType(2));
  auth.set_auth_message("gone");
  pf::Id reset = make(with(auth, "u", 5));
  EXPECT_EQ(LWAUTHSTATE_RETIRED, as<LWAuthConfig>(reset)->authState());
  EXPECT_EQ("gone", as<LWAuthConfig>(reset)->authMessage());
  pf::Id empty = make(bare(103, "u", 0));
  EXPECT_EQ("", as<LWAuthConfig>(empty)->authMessage());
  EXPECT_TRUE(proto::configurationPB(empty).hasExtension(PBLWAuthPolicy::extension()));

  // Only this way of creating the object gives the first-time text; the bare envelope above gave
  // an empty message.
  pf::Id fresh = Helper::createDefaultConfigurationOfClass(LWAuthConfig::runtimeClass());
  EXPECT_EQ("Attempting to authorize this app for the first time.", as<LWAuthConfig>(fresh)->authMessage());
  EXPECT_EQ("0", proto::configurationPB(fresh)->uuid());
  EXPECT_EQ(300, as<LWAuthConfig>(fresh)->checkinIntervalSecs());
}

TEST_F(Registry, ClassesByTypeIdAndSets) {
  EXPECT_EQ(LWSecureFileIOConfig::runtimeClass(), Helper::configurationClassForTypeID(108));
  // 107, 111 and 112 lie between or beside ids that have a class, and -1 is what the unknown class
  // reports as its id. All of them must give null and not some fallback class.
  for (int id : {-1, 107, 111, 112, 999}) EXPECT_EQ(nullptr, Helper::configurationClassForTypeID(id)) << id;
  EXPECT_EQ(10u, Helper::mandatoryConfigurationClasses().size());
  EXPECT_EQ(2u, Helper::optionalConfigurationClases().size());
  // A set drops duplicates, so the 12 ids expected at the end, 10 mandatory and 2 optional, also
  // prove that no two classes share one.
  std::set<std::int32_t> ids;
  for (pf::Class* cls : Helper::allConfigurationClasses()) {
    const std::int32_t id = lw::msg::LWConfigurationClass::typeID(cls);
    ids.insert(id);
    // The class's type id must equal the field number of its extension, as the envelope helper
    // with relies on it.
    EXPECT_EQ(id, proto::extensionField(cls)->fieldNumber());
    pf::Id object = Helper::createDefaultConfigurationOfClass(cls);
    EXPECT_EQ(id, proto::typeID(object));
    EXPECT_EQ(0, proto::configurationPB(object)->state());
  }
  EXPECT_EQ((std::set<std::int32_t>{100, 101, 102, 103, 104, 105, 106, 108, 109, 110, 113, 114}), ids);
}

TEST_F(Registry, AcknowledgementToState) {
  struct Case {
    std::int64_t ack;
    std::int32_t current, expected;
  };
  // Acknowledgement 0 gives state 2, and 1 gives state 1, except that from state 5 it gives 0: an
  // acknowledged reset is pending again. Other values, here 7 and -1, give 3.
  const Case cases[] = {{0, 1, 2}, {1, 0, 1}, {1, 5, 0}, {7, 1, 3}, {-1, 0, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, Helper::stateForAcknowledgement(c.ack, c.current)) << c.ack << " " << c.current;
}

TEST_F(Registry, EquivalenceAgainstNilAndOtherTypes) {
  pf::Id print = Helper::createDefaultConfigurationOfClass(LWPrintConfig::runtimeClass());
  pf::Id auth = Helper::createDefaultConfigurationOfClass(LWAuthConfig::runtimeClass());
  EXPECT_FALSE(proto::isExternallyEquivalentTo(print, pf::Id()));
  // This check has to precede the next comparison, which does log such a line. Nil is an ordinary
  // unequal operand, while another type is reported as an error.
  EXPECT_FALSE(log_.contains("Internal error"));
  EXPECT_FALSE(proto::isExternallyEquivalentTo(print, auth));
  EXPECT_TRUE(
      log_.contains("Internal error: Compared to incorrect configuration type in Configurations/LWPrintConfig"));
  EXPECT_TRUE(
      proto::isExternallyEquivalentTo(print, Helper::createDefaultConfigurationOfClass(LWPrintConfig::runtimeClass())));

  // An envelope without the class's payload leaves the object as it was.
  proto::setConfigurationPB(print, bare(102, "x", 3));
  EXPECT_TRUE(log_.contains("Internal error: Set incorrect extension type in Configurations/LWPrintConfig"));
  EXPECT_EQ("0", proto::configurationPB(print)->uuid());
}

}  // namespace
