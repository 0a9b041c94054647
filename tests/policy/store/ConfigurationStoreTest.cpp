/*
 * Drives the configuration store through imports, acknowledgements, forced changes of the auth
 * state and reporting, then reads back states, policy values and messages. Sets of configurations
 * go in through importConfigurations, single objects through importConfiguration. For each test
 * the fixture makes the clock virtual and points gSeen at its own list, where the replaced
 * notification methods of the print configuration then write "app" and "internal". Those
 * replacements are made once and stay in place, so the pointer alone decides whether calls are
 * recorded or passed on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Clock.h"
#include "platform/host/Env.h"
#include "platform/runtime/Message.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWAuthConfig.h"
#include "policy/Configurations/LWManagedConfig.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "policy/Configurations/LWUnknownConfig.h"
#include "policy/store/LWAppConfigurations.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"
#include "tests/policy/store/StoreTestSupport.h"
#include "tests/support/CrashPoints.h"

namespace {

using namespace configtest;
using storetest::delivered;
namespace proto = lw::msg::LWConfigurationProtocol;
using Wire = lw::wire::PBLWConfiguration;

// What the print configuration tells: while a test records, notifyApp and
// notifyInternally write here instead of reaching the host app and the
// engine; otherwise they go on to the class's own bodies.
std::vector<std::string>* gSeen = nullptr;

void recordPrintNotices() {
  // The static's initializer runs once however many fixtures are built. A second replacement would
  // store the recorder itself in ownNotifyApp, and a call that is passed on would then come back
  // to it without end.
  static bool done = [] {
    static const pf::Imp* ownNotifyApp = nullptr;
    ownNotifyApp = pf::replaceMethod(LWPrintConfig::runtimeClass(), proto::notifyApp, [](LWPrintConfig* self, pf::Sel) {
      if (gSeen) gSeen->push_back("app");
      else proto::notifyApp.invoke(ownNotifyApp, self);
    });
    // No earlier body is kept for this one: it is passed on through sendSuper with
    // LWConfiguration, whereas notifyApp needs the print class's own body saved above.
    pf::replaceMethod(LWPrintConfig::runtimeClass(), proto::notifyInternally, [](LWPrintConfig* self, pf::Sel) {
      if (gSeen) gSeen->push_back("internal");
      else proto::notifyInternally.sendSuper(LWConfiguration::runtimeClass(), self);
    });
    return true;
  }();
  (void)done;
}

PBLWConfiguration print(bool blocked, const std::string& uuid, std::int32_t state,
                        const std::optional<std::string>& message = std::nullopt) {
  lw::wire::PBLWPrintPolicy payload;
  // Printing that is not blocked is sent as an unset policy_type, not as an explicit value.
  if (blocked) payload.set_policy_type(lw::wire::PBLWPrintPolicy::PrintBlocked);
  PBLWConfiguration m = with(payload, uuid, state);
  if (!message) return m;
  // with takes no message, so the finished envelope is reopened as a prototype to add one. Without
  // a message the field stays unset and is not an empty string.
  PBLWConfiguration_Builder b = PBLWConfiguration::builderWithPrototype(m);
  b->set_state_message(*message);
  return b.build().value();
}

std::int32_t stateOf(const pf::Id& c) { return proto::configurationPB(c)->state(); }

class StoreTest : public ConfigurationTest {
 protected:
  StoreTest() {
    pf::Clock::useVirtual();
    recordPrintNotices();
    gSeen = &seen_;
  }
  ~StoreTest() override {
    // The replaced methods outlive the fixture, so the pointer has to go before seen_ is
    // destroyed; a later notice would otherwise write to a dead list.
    gSeen = nullptr;
    pf::Clock::useReal();
  }
  std::vector<std::string> seen_;
};

// Existing print configuration x new one: same, other or local uuid,
// equivalent or not; final state and what the configuration told.
TEST_F(StoreTest, ImportMatrix) {
  // skipped means that the store still holds the very object in existing, and told lists the
  // notices of the second import only, in order.
  struct Case {
    const char* name;
    std::optional<PBLWConfiguration> existing;
    PBLWConfiguration incoming;
    bool skipped;
    std::int32_t finalState;
    std::vector<std::string> told;
  };
  // Taken together, the rows show two decisions. An incoming uuid equal to the stored one skips
  // the import even if the content differs, unless the uuid is the local "0", the new state is 5,
  // or the new state is 4 while the stored one is pending. An import that goes through always
  // tells "internal", and "app" only when nothing was stored or the content changed. With a new
  // uuid and equivalent content, the old state and message move to the new object.
  const std::vector<Case> cases = {
      {"applied, same uuid, applied again: skipped", print(true, "u1", 1), print(true, "u1", 1), true, 1, {}},
      {"applied, same uuid, different content: still skipped",
       print(true, "u1", 2),
       print(false, "u1", 0),
       true,
       2,
       {}},
      {"applied, same uuid, reset: replaced, equivalent, back to pending",
       print(false, "u1", 1),
       print(false, "u1", 5),
       false,
       0,
       {"internal"}},
      {"pending, same uuid, created locally: applied",
       print(true, "u1", 0),
       print(true, "u1", 4),
       false,
       1,
       {"internal"}},
      {"pending, same uuid, other state: skipped", print(true, "u1", 0), print(true, "u1", 1), true, 0, {}},
      {"applied, new uuid, equivalent: state carried",
       print(true, "u1", 1),
       print(true, "u2", 0),
       false,
       1,
       {"internal"}},
      {"error with message, new uuid, equivalent: both carried",
       print(true, "u1", 3, "bad"),
       print(true, "u2", 0),
       false,
       3,
       {"internal"}},
      {"applied, new uuid, changed: the app is told",
       print(true, "u1", 1),
       print(false, "u2", 0),
       false,
       0,
       {"app", "internal"}},
      {"local uuid is never skipped", print(true, "0", 1), print(true, "0", 1), false, 1, {"internal"}},
      {"local uuid, changed: told", print(true, "0", 1), print(false, "0", 1), false, 1, {"app", "internal"}},
      {"nothing stored: told", std::nullopt, print(true, "u1", 0), false, 0, {"app", "internal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LWAppConfigurations store;
    pf::Id existing;
    if (c.existing) {
      existing = make(*c.existing);
      store.importConfiguration(existing, nullptr, false);
    }
    // The first import may have left notices of its own; they are dropped so that only the second
    // one is judged.
    seen_.clear();
    store.importConfiguration(make(c.incoming), existing, true);
    pf::Id now = store.getConfigurationOfType(102);
    // This compares objects and not contents, as an equivalent replacement must still count as not
    // skipped.
    EXPECT_EQ(c.skipped, now == existing);
    EXPECT_EQ(c.finalState, stateOf(now));
    EXPECT_EQ(c.told, seen_);
    if (c.skipped) {
      EXPECT_TRUE(log_.contains("UUID matches for configuration 102. Skipping import of configurations"));
    }
    // The text of the row's name switches this check on. Renaming the "error with message" row
    // would silently turn it off.
    if (std::string(c.name).find("message") != std::string::npos) {
      EXPECT_EQ("bad", proto::configurationPB(now)->state_message());
    }
  }
}

TEST_F(StoreTest, ManagedPolicyFollowsTheCapabilitiesAndTheAuthState) {
  auto capabilities = [](std::int32_t bits) {
    lw::wire::PBLWAgentCapabilitiesPolicy p;
    p.set_capabilities(bits);
    return with(p, "c");
  };
  auto auth = [](int state) {
    lw::wire::PBLWAuthPolicy p;
    p.set_policy_type(lw::wire::PBLWAuthPolicy::PolicyType(state));
    return with(p, "a" + std::to_string(state));
  };
  // Where a set is sent, it says unmanaged, so an expected MANAGED in the table can only have been
  // synthesized.
  lw::wire::PBLWManaged sentUnmanaged;
  sentUnmanaged.set_policy_type(lw::wire::PBLWManaged::ManagedNo);
  struct Case {
    std::optional<std::int32_t> bits;
    int authState;
    bool sendManaged;
    std::int64_t expected;
  };
  // Bit 2 of the capabilities decides who sets the managed policy. Without it the policy follows
  // the auth state, where 1 gives managed and 0 or 2 unmanaged. With it the delivered value
  // counts: 2 | 1 = 3 contains the bit, so with nothing delivered the value stays unknown and is
  // not derived from the auth state.
  const Case cases[] = {
      {std::nullopt, 1, true, LWMANAGEDPOLICY_MANAGED},  // no capabilities: synthesized, the sent one ignored
      {std::nullopt, 0, false, LWMANAGEDPOLICY_UNMANAGED},
      {1, 1, true, LWMANAGEDPOLICY_MANAGED},  // bit 2 absent
      {1, 2, false, LWMANAGEDPOLICY_UNMANAGED},
      {2, 1, true, LWMANAGEDPOLICY_UNMANAGED},     // the client sends it: taken as sent
      {2 | 1, 0, false, LWMANAGEDPOLICY_UNKNOWN},  // bit 2 and nothing sent: the default stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits.value_or(-1) << " " << c.authState << " " << c.sendManaged);
    LWAppConfigurations store;
    std::vector<PBLWConfiguration> set{auth(c.authState)};
    if (c.bits) set.push_back(capabilities(*c.bits));
    if (c.sendManaged) set.push_back(with(sentUnmanaged, "m"));
    store.importConfigurations(delivered(set));
    EXPECT_EQ(c.expected, store.policyValue(LWPolicyValue::Managed));
  }
}

TEST_F(StoreTest, InvalidDeliveryChangesNothing) {
  LWAppConfigurations store;
  // Saving first leaves nothing pending, so a save pending at the end could only come from the bad
  // delivery.
  store.serializeNow();
  store.importConfigurations(pf::ByteView(std::string_view("not a list")));
  EXPECT_TRUE(log_.contains("Internal error: Received invalid configurations"));
  EXPECT_FALSE(store.isSavePending());
}

TEST_F(StoreTest, TransitionsSetTheAuthStateAndResetTheOthers) {
  LWAppConfigurations store;
  // The numbers 111, 222 and 60 all differ, so the checks below can tell a kept value from a
  // cleared or a default one.
  lw::wire::PBLWAuthPolicy authorized;
  authorized.set_policy_type(lw::wire::PBLWAuthPolicy::PolicyType(1));
  authorized.set_last_successful_checkin_sse(111);
  authorized.set_last_checkin_attempt_sse(222);
  authorized.set_checkin_interval_secs(60);
  // Type 111 has no class and is kept as an unknown configuration; the last part of the retirement
  // check needs it.
  store.importConfigurations(delivered({with(authorized, "a"), print(true, "p", 1), bare(111, "x", 1)}));
  ASSERT_EQ(LWPRINTPOLICY_UNAUTHORIZED, store.policyValue(LWPolicyValue::Print));

  {  // Out of touch without wipe: unauthorized, times kept, others untouched.
    LWAppConfigurations copy;
    copy.importConfigurations(delivered({with(authorized, "a"), print(true, "p", 1)}));
    copy.goOutOfTouchAndRetire(false);
    auto auth = as<LWAuthConfig>(copy.getConfigurationOfType(103));
    EXPECT_EQ(LWAUTHSTATE_UNAUTHORIZED, auth->authState());
    EXPECT_EQ(111u, auth->lastSuccessfulCheckinSSE());
    // The interval is not kept as the times are: the 60 that was sent gives way to 300, the value
    // a default auth configuration has.
    EXPECT_EQ(300, auth->checkinIntervalSecs());
    EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, copy.policyValue(LWPolicyValue::Print));
  }
  {  // Out of touch with wipe: retired; a changed type is reset, told, and left in state 5.
    LWAppConfigurations copy;
    copy.importConfigurations(delivered({with(authorized, "a"), print(true, "p", 1)}));
    // The import has already told both notices, so the list is emptied to show that the wipe tells
    // them again.
    seen_.clear();
    copy.goOutOfTouchAndRetire(true);
    EXPECT_EQ(LWAUTHSTATE_RETIRED, copy.policyValue(LWPolicyValue::AuthState));
    EXPECT_EQ(std::optional<std::string>(
                  "Unable to reach server to authorize access, so access to this app has been suspended, and your "
                  "secure data has been deleted. To restore access, ensure your device has network access."),
              copy.authMessage());
    pf::Id printNow = copy.getConfigurationOfType(102);
    EXPECT_EQ(LWPRINTPOLICY_AUTHORIZED, as<LWPrintConfig>(printNow)->printPolicy());
    EXPECT_EQ("0", proto::configurationPB(printNow)->uuid());
    EXPECT_EQ(5, stateOf(printNow));
    EXPECT_EQ((std::vector<std::string>{"app", "internal"}), seen_);
    // An acknowledgement of 1 does not make a reset configuration applied: from state 5 it leads
    // to 0, the same rule as in the helper's acknowledgement table.
    copy.setState(1, std::nullopt, 102);
    EXPECT_EQ(0, stateOf(copy.getConfigurationOfType(102)));
  }
  // At the app's request: nobody told, others reset pending, times cleared,
  // types without class reset as unsupported.
  seen_.clear();
  // This differs from the wipe above in two ways: print ends in state 0 and not 5, and only
  // "internal" is told although the value changes, since the app asked for it itself.
  store.retireAtAppsRequest();
  auto auth = as<LWAuthConfig>(store.getConfigurationOfType(103));
  EXPECT_EQ(LWAUTHSTATE_RETIRED, auth->authState());
  EXPECT_EQ("The app has deleted your secure data.", auth->authMessage());
  EXPECT_EQ(0u, auth->lastSuccessfulCheckinSSE());
  EXPECT_EQ(0u, auth->lastCheckinAttemptSSE());
  EXPECT_EQ(0, stateOf(store.getConfigurationOfType(102)));
  EXPECT_EQ((std::vector<std::string>{"internal"}), seen_);
  pf::Id unknown = store.getConfigurationOfType(111);
  ASSERT_TRUE(as<LWUnknownConfig>(unknown));
  EXPECT_EQ(2, stateOf(unknown));
  EXPECT_EQ("0", proto::configurationPB(unknown)->uuid());

  // The fixed payloads.
  LWAppConfigurations other;
  // One store goes through three changes in a row, so each has to override what the one before it
  // left.
  other.importConfigurations(delivered({with(authorized, "a")}));
  other.unauthorizeDueToGuidedAccess();
  EXPECT_EQ(LWAUTHSTATE_UNAUTHORIZED, other.policyValue(LWPolicyValue::AuthState));
  EXPECT_EQ(222u, as<LWAuthConfig>(other.getConfigurationOfType(103))->lastCheckinAttemptSSE());
  // The exact comparison relies on the fixture's virtual clock; with the real one, time could pass
  // between the change and this check.
  EXPECT_EQ(static_cast<std::uint64_t>(pf::Clock::now()), other.lastSuccessfulCheckinSSE());
  other.retireDueToFailedAppVerification();
  EXPECT_EQ(LWAUTHSTATE_RETIRED, other.policyValue(LWPolicyValue::AuthState));
  EXPECT_EQ(LWMANAGEDPOLICY_MANAGED, other.policyValue(LWPolicyValue::Managed));
  other.unauthorizeDueToBadFirstCheckinURL();
  // Both of these calls act on the auth state but leave different managed policies: the failed
  // verification keeps managed, the bad first address gives unmanaged.
  EXPECT_EQ(LWMANAGEDPOLICY_UNMANAGED, other.policyValue(LWPolicyValue::Managed));
}

TEST_F(StoreTest, SecureFileIOIsSynthesizedFromCapabilitiesAndAuth) {
  lw::wire::PBLWAuthPolicy authorized;
  authorized.set_policy_type(lw::wire::PBLWAuthPolicy::PolicyType(1));
  lw::wire::PBLWAgentCapabilitiesPolicy caps;
  caps.set_capabilities(CapabilitySecureFileIO);
  LWAppConfigurations store;
  // With nothing imported there is neither a capability nor an authorization, and the policy stays
  // 0.
  store.updateSecureFileIOPolicy();
  EXPECT_EQ(0, store.policyValue(LWPolicyValue::SecureFileIO));
  // No encryption policy is part of this delivery, so the 1 expected below has to be derived from
  // the other two.
  store.importConfigurations(delivered({with(authorized, "a"), with(caps, "c")}));
  store.updateSecureFileIOPolicy();
  EXPECT_EQ(1, store.policyValue(LWPolicyValue::SecureFileIO));
}

TEST_F(StoreTest, ReportCarriesStatesWithoutPolicyContents) {
  LWAppConfigurations store;
  // Type 107 has no class, so the report is expected to show it with state 2 and not with the 0 it
  // was sent with.
  store.importConfigurations(delivered({print(true, "p9", 0), bare(107, "s", 0)}));
  store.setState(1, std::string("ok"), 102);
  const pf::Bytes bytes = store.generateConfigurationsReport();
  auto report = PBLWReport::parseFromData(bytes.data(), bytes.size(), LanternwayRoot::extensionRegistry());
  ASSERT_TRUE(report);
  EXPECT_EQ(101, (*report)->type_id());
  auto list = report->getExtension(PBLWAppConfigurationsReport::extension());
  ASSERT_TRUE(list);
  // Without this flag, a report that lacks the print configuration would pass the loop unnoticed.
  bool sawPrint = false;
  for (const auto& element : (*list)->configurations()) {
    const PBLWConfiguration shared = list->share(element);
    // The print configuration was delivered with a blocking payload, so its absence here shows
    // that the report leaves the policy out while uuid, state and message go through.
    EXPECT_FALSE(shared.hasExtension(PBLWPrintPolicy::extension())) << element.type_id();
    const lw::wire::PBLWConfiguration& c = element;
    if (c.type_id() == 102) {
      sawPrint = true;
      EXPECT_EQ("p9", c.uuid());
      EXPECT_EQ(1, c.state());
      EXPECT_EQ("ok", c.state_message());
    }
    if (c.type_id() == 107) {
      EXPECT_EQ(2, c.state());
    }
  }
  EXPECT_TRUE(sawPrint);
}

}  // namespace
