// The store's imports, acknowledgements, transitions and report.

#include "base/LWLog.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWAppConfigConfig.h"
#include "policy/Configurations/LWAuthConfig.h"
#include "policy/Configurations/LWManagedConfig.h"
#include "policy/Configurations/LWSecureFileIOConfig.h"
#include "policy/LanternwayRoot.h"
#include "policy/store/LWAppConfigurations.h"
#include "policy/store/LWAppConfigurationsHelper.h"

namespace proto = lw::msg::LWConfigurationProtocol;
using Helper = LWAppConfigurationsHelper;

namespace {

// These ids must agree with what the classes report as their typeID, because the map is keyed by
// it.
constexpr std::int32_t kAuthType = 103;
constexpr std::int32_t kPasscodeType = 106;
constexpr std::int32_t kSecureFileIOType = 108;
constexpr std::int32_t kCapabilitiesType = 109;
constexpr std::int32_t kManagedType = 110;
// Ties a password entry to its certificate in the internal app config: "vpn_QV_CERT_PW" belongs to
// the entry "vpn".
constexpr const char* kPasswordSuffix = "_QV_CERT_PW";

PBLWConfiguration messageOf(const pf::Id& configuration) { return proto::configurationPB(configuration); }

// A missing auth policy reads as unauthorized, so absence alone cannot turn on what depends on
// authorization.
std::int64_t authStateOf(const pf::Id& configuration) {
  auto auth = pf::objectAs<LWAuthConfig>(configuration);
  return auth ? auth->authState() : LWAUTHSTATE_UNAUTHORIZED;
}

bool capabilityOf(const pf::Id& capabilities, std::int32_t bit) {
  auto config = pf::objectAs<LWAgentCapabilitiesConfig>(capabilities);
  return config && (config->capabilities() & bit) != 0;
}

// Values differ: exactly one absent, another kind, or unequal strings.
bool certificateValuesDiffer(const pf::Plist* a, const pf::Plist* b) {
  // Two absent values are equal: null with null gives false, null with a string gives true.
  if (!a || !b) return (a == nullptr) != (b == nullptr);
  if (a->type() != b->type()) return true;
  // The kinds are equal by now, so b holds a string whenever a does and its pointer can be
  // dereferenced.
  if (const std::string* sa = a->asString()) return *sa != *b->asString();
  return false;
}

}  // namespace

// Replaces the object held for that type and does not request a save; that is left to the callers.
void LWAppConfigurations::store(const pf::Id& configuration) {
  configurations_[std::to_string(proto::typeID(configuration))] = configuration;
}

// Needs the current state as well as the acknowledgement, because a 1 leads to Pending after a
// reset and to Applied otherwise.
void LWAppConfigurations::setState(std::int64_t acknowledgement, const std::optional<std::string>& message,
                                   int typeID) {
  pf::Id existing = getConfigurationOfType(typeID);
  if (!existing) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "Attempted to set policy state for a policy that isn't present, type = %i.",
                        typeID);
    return;
  }
  setConfigurationState(Helper::stateForAcknowledgement(acknowledgement, messageOf(existing)->state()), message,
                        typeID);
}

void LWAppConfigurations::setConfigurationState(std::int32_t state, const std::optional<std::string>& message,
                                                std::int32_t typeID) {
  pf::Id existing = getConfigurationOfType(typeID);
  if (!existing) {
    LWLog::lwLogAtLevel(LWLogLevelWarning, "Attempted to set policy state for a policy that isn't present, type = %i.",
                        typeID);
    return;
  }
  PBLWConfiguration_Builder copy = PBLWConfiguration::builderWithPrototype(messageOf(existing));
  copy->set_state(static_cast<lw::wire::PBLWConfiguration::ConfigurationState>(state));
  // Without a new text the old one is cleared, so an earlier error message does not outlive its
  // state.
  if (message) copy->set_state_message(*message);
  else copy->clear_state_message();
  // The new message goes into the object already in the map, so other holders of that object, such
  // as the tunnelling cache, see the change too.
  proto::setConfigurationPB(existing, copy.buildPartial());
  requestSerialize();
}

void LWAppConfigurations::setStateUnsupportedForConfigurationOfType(std::int32_t typeID) {
  // Acknowledgement 0 becomes state Unsupported whatever the current state is.
  setState(0, std::string("The application does not support this configuration."), typeID);
}

void LWAppConfigurations::importConfigurations(pf::ByteView delivered) {
  std::optional<pf::Plist> list = pf::Plist::read(delivered);
  const pf::PlistDictionary* entries = list ? list->asDictionary() : nullptr;
  // Returns before anything is changed, so an unreadable delivery leaves the stored policies as
  // they were.
  if (!entries) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Internal error: Received invalid configurations");
    return;
  }
  pf::Id heldManaged;
  // The delivery's own keys are not used; the type id inside a message decides which stored policy
  // it meets.
  for (const auto& entry : *entries) {
    const pf::Bytes* bytes = entry.second.asData();
    if (!bytes) continue;
    auto message = PBLWConfiguration::parseFromData(bytes->data(), bytes->size(), LanternwayRoot::extensionRegistry());
    if (!message) continue;  // undecodable: skipped, the others still count
    pf::Id existing = getConfigurationOfType((*message)->type_id());
    pf::Id configuration = Helper::createConfigurationFromPB(*message);
    // Held back until the loop ends, because its handling depends on the capabilities and the auth
    // state, and both may arrive later in this same delivery.
    if (proto::typeID(configuration) == kManagedType) {
      heldManaged = configuration;
      continue;
    }
    importConfiguration(configuration, existing, true);
  }
  pf::Id storedManaged = getConfigurationOfType(kManagedType);
  // Reads the capabilities as they stand after the loop. Without the bit, a managed policy made
  // from the auth state takes the place of even a delivered one: authorized gives managed true,
  // any other state false.
  if (!capabilityOf(getConfigurationOfType(kCapabilitiesType), CapabilityManagedPolicy)) {
    // The client app does not send the managed policy: it follows the auth state.
    const bool managed = authStateOf(getConfigurationOfType(kAuthType)) == LWAUTHSTATE_AUTHORIZED;
    heldManaged = Helper::createConfigurationFromPB(LWManagedConfig::createManagedConfigBasedUpon(
        storedManaged ? messageOf(storedManaged) : PBLWConfiguration(), managed));
  }
  // With the capability set but no managed policy delivered there is nothing to import, and the
  // stored one stays.
  if (heldManaged) importConfiguration(heldManaged, storedManaged, true);
  requestSerialize();
}

// Skips a version already held, else stores the new one and either carries the old state over or
// tells the app. It requests a save only on the carry-over path, so callers must request one
// themselves.
void LWAppConfigurations::importConfiguration(const pf::Id& configuration, const pf::Id& existing, bool notify) {
  const PBLWConfiguration n = messageOf(configuration);
  const std::int32_t existingState = existing ? messageOf(existing)->state() : ConfigurationStatePending;
  const std::string existingUuid = existing ? messageOf(existing)->uuid() : std::string();
  // From Pending, only CreatedLocally defeats a uuid match; from any other state only
  // ResetToDefault does. So an applied policy that arrives again with the same uuid is skipped,
  // but a reset with that uuid goes through.
  const bool checkUuid = existingState != ConfigurationStatePending ? n->state() != ConfigurationStateResetToDefault
                                                                    : n->state() != ConfigurationStateCreatedLocally;
  const std::int32_t type = proto::typeID(configuration);
  // The local uuid does not count as a match, since defaults of different types share it. A
  // changed certificate or password gets through despite an equal uuid, and a passcode policy must
  // also be equivalent to be skipped.
  if (existing && existingUuid != kLWLocalConfigurationUUID && existingUuid == n->uuid() && checkUuid &&
      !anyCertificateChangedFrom(existing, configuration) &&
      (type != kPasscodeType || proto::isExternallyEquivalentTo(configuration, existing))) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "UUID matches for configuration %d. Skipping import of configurations", type);
    return;
  }
  std::int32_t state = existingState;
  std::optional<std::string> stateMessage;
  if (existing && messageOf(existing)->has_state_message()) stateMessage = messageOf(existing)->state_message();
  const bool equivalent = proto::isExternallyEquivalentTo(configuration, existing);
  // When nothing changes for the app, the earlier state is kept and the app is not told again. Two
  // cases move it: Pending with an arriving CreatedLocally becomes Applied, and Applied with an
  // arriving ResetToDefault becomes Pending.
  if (equivalent) {
    if (existingState == ConfigurationStatePending && n->state() == ConfigurationStateCreatedLocally)
      state = ConfigurationStateApplied;
    else if (n->state() == ConfigurationStateResetToDefault && existingState == ConfigurationStateApplied)
      state = ConfigurationStatePending;
  }
  // Must come before setConfigurationState, which finds the object by type and would otherwise
  // change the old one.
  store(configuration);
  if (equivalent) {
    setConfigurationState(state, stateMessage, type);
  } else if (notify) {
    proto::notifyApp(configuration);
  }
  // Goes out even when notify is false or the policy is equivalent; only a skipped version does
  // not get here.
  proto::notifyInternally(configuration);
}

bool LWAppConfigurations::anyCertificateChangedFrom(const pf::Id& oldConfiguration, const pf::Id& newConfiguration) {
  auto before = pf::objectAs<LWAppConfigConfig>(oldConfiguration);
  auto after = pf::objectAs<LWAppConfigConfig>(newConfiguration);
  // Types other than the app config give false, so for them this test does not weaken the uuid
  // match.
  if (!before || !after) return false;
  const pf::PlistDictionary a = before->appConfigInternal();
  const pf::PlistDictionary b = after->appConfigInternal();
  // Collects keys from both sides, so a password that was added or removed counts as a change and
  // not only one that was edited.
  std::set<std::string> passwordKeys;
  const std::string suffix = kPasswordSuffix;
  for (const pf::PlistDictionary* d : {&a, &b})
    for (const auto& entry : *d)
      if (entry.first.size() >= suffix.size() &&
          entry.first.compare(entry.first.size() - suffix.size(), suffix.size(), suffix) == 0)
        passwordKeys.insert(entry.first);
  for (const std::string& key : passwordKeys) {
    // For "vpn_QV_CERT_PW" this gives "vpn", and a difference in either entry is enough.
    const std::string certificate = key.substr(0, key.size() - suffix.size());
    if (certificateValuesDiffer(a.find(key), b.find(key)) ||
        certificateValuesDiffer(a.find(certificate), b.find(certificate)))
      return true;
  }
  return false;
}

// Reports the state of the stored configurations without their contents: each goes in with its
// payload extension removed.
pf::Bytes LWAppConfigurations::generateConfigurationsReport() const {
  PBLWAppConfigurationsReport_Builder report;
  for (const auto& [key, configuration] : configurations_) {
    // Works on a copy, because clearing the extension on the stored message would lose the policy
    // itself.
    PBLWConfiguration_Builder copy = PBLWConfiguration::builderWithPrototype(messageOf(configuration));
    if (const lwpb::ExtensionDescriptor* extension = proto::extensionField(configuration->isa()))
      (void)copy.clearExtension(*extension);
    report->add_configurations()->CopyFrom(copy.buildPartial().pb());
  }
  PBLWReport_Builder envelope;
  // The envelope's type id is the field number of the extension it carries, so both are taken from
  // the same descriptor and cannot drift apart.
  envelope->set_type_id(PBLWAppConfigurationsReport::extension().fieldNumber());
  envelope->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule(1));
  (void)envelope.setExtension(PBLWAppConfigurationsReport::extension(), report.buildPartial());
  const std::string bytes = envelope.buildPartial().data();
  return pf::Bytes(pf::ByteView(bytes));
}

// --- Transitions ---

void LWAppConfigurations::importFixedAuth(PBLWConfiguration (*builder)(const PBLWConfiguration&)) {
  pf::Id existing = getConfigurationOfType(kAuthType);
  const PBLWConfiguration base = existing ? messageOf(existing) : PBLWConfiguration();
  importConfiguration(Helper::createConfigurationFromPB(builder(base)), existing, true);
}

// Only the auth policy changes, unless the new state is retired; then the other stored types are
// reset to their defaults too. Callers request the save.
void LWAppConfigurations::setAuthState(std::int64_t state, const std::string& message, bool notify,
                                       bool preserveLastCheckin) {
  // Messages are collected first and imported afterwards, because importing replaces entries of
  // the map this loop walks.
  std::vector<PBLWConfiguration> made;
  for (const auto& [key, configuration] : configurations_) {
    const std::int32_t type = proto::typeID(configuration);
    if (type == kAuthType) {
      made.push_back(LWAuthConfig::createPBBasedUpon(messageOf(configuration), state, message, preserveLastCheckin));
    } else if (state == LWAUTHSTATE_RETIRED) {
      // Carries no payload; createConfigurationFromPB fills in the class's default.
      PBLWConfiguration_Builder reset;
      reset->set_type_id(type);
      reset->set_uuid(kLWLocalConfigurationUUID);
      // With notify the type waits in ResetToDefault until an acknowledgement of 1 moves it to
      // Pending. Without it no acknowledgement is asked for, so the type starts in Pending.
      reset->set_state(notify ? lw::wire::PBLWConfiguration::ConfigurationStateResetToDefault
                              : lw::wire::PBLWConfiguration::ConfigurationStatePending);
      made.push_back(reset.buildPartial());
    }
  }
  for (const PBLWConfiguration& message : made) {
    // Without an existing object the uuid check cannot skip the import.
    pf::Id existing = notify ? getConfigurationOfType(message->type_id()) : pf::Id();
    importConfiguration(Helper::createConfigurationFromPB(message), existing, notify);
  }
}

// Starts from the stored message when there is one, and leaves the save to the caller.
void LWAppConfigurations::setManaged(bool managed, bool notify) {
  pf::Id stored = getConfigurationOfType(kManagedType);
  PBLWConfiguration base = stored ? messageOf(stored) : PBLWConfiguration();
  importConfiguration(Helper::createConfigurationFromPB(LWManagedConfig::createManagedConfigBasedUpon(base, managed)),
                      stored, notify);
}

// With wipe the state becomes retired, which also resets the other policies; without it only the
// auth policy changes. Both ask for the last check-in to be preserved.
void LWAppConfigurations::goOutOfTouchAndRetire(bool wipe) {
  if (wipe)
    setAuthState(LWAUTHSTATE_RETIRED,
                 "Unable to reach server to authorize access, so access to this app has been suspended, and your "
                 "secure data has been deleted. To restore access, ensure your device has network access.",
                 true, true);
  else
    setAuthState(LWAUTHSTATE_UNAUTHORIZED,
                 "Unable to reach server to authorize access, so access to this app has been suspended. To restore "
                 "access, ensure your device has network access.",
                 true, true);
  requestSerialize();
}

void LWAppConfigurations::retireAtAppsRequest() {
  // The app is not notified, since the request came from it, and the last check-in is not
  // preserved.
  setAuthState(LWAUTHSTATE_RETIRED, "The app has deleted your secure data.", false, false);
  requestSerialize();
}

void LWAppConfigurations::retireDueToNoClient() {
  // Comes first so that the save below goes to the legacy store; the store used before is given up
  // only after that write succeeds.
  switchToStorage(createNoClientStorage());
  importFixedAuth(&LWAuthConfig::createRetireDueToNoClientPBBasedUpon);
  setManaged(false, true);
  requestSerialize();
}

void LWAppConfigurations::retireDueToFailedAppVerification() {
  importFixedAuth(&LWAuthConfig::createRetiredDueToFailedAppVerificationBasedUpon);
  // Managed is set to true here, while the no-client and bad check-in URL transitions set it to
  // false.
  setManaged(true, true);
  requestSerialize();
}

void LWAppConfigurations::unauthorizeDueToBadFirstCheckinURL() {
  importFixedAuth(&LWAuthConfig::createUnauthorizeDueToBadFirstCheckinURLPBBasedUpon);
  setManaged(false, true);
  requestSerialize();
}

// Leaves the managed policy as it is, unlike the other transitions with a fixed auth message.
void LWAppConfigurations::unauthorizeDueToGuidedAccess() {
  importFixedAuth(&LWAuthConfig::createUnauthorizeDueToGuidedAccessPBBasedUpon);
  requestSerialize();
}

// Allowed only with both the capability bit and an authorized state, so it has to run again after
// either changes. The first call may find no type 108 and then creates it.
void LWAppConfigurations::updateSecureFileIOPolicy() {
  const bool allow = capabilityOf(getConfigurationOfType(kCapabilitiesType), CapabilitySecureFileIO) &&
                     authStateOf(getConfigurationOfType(kAuthType)) == LWAUTHSTATE_AUTHORIZED;
  pf::Id stored = getConfigurationOfType(kSecureFileIOType);
  const PBLWConfiguration message = stored ? LWSecureFileIOConfig::updatePolicy(messageOf(stored), allow)
                                           : LWSecureFileIOConfig::createDefaultPolicy(allow);
  importConfiguration(Helper::createConfigurationFromPB(message), stored, true);
  requestSerialize();
}
