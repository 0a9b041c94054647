/*
 * Reads the auth policy, builds the replacement configurations for changes of auth state, and
 * announces the state. Each builder takes the stored configuration, makes a new auth payload and
 * passes it to LWReplacePayload, which puts it into a copy of the envelope under the local uuid;
 * the stored one is not altered. createPBBasedUpon edits a copy of the old payload, whereas the
 * other four start from an empty one through fixedPayload. Notification goes to the engine
 * directly and to the host delegate by way of the main queue.
 */
#include "policy/Configurations/LWAuthConfig.h"

#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/RootMessages.h"
#include "policy/PBLWWire.h"
#include "policy/detail/LWHostNotice.h"

using AuthWire = lw::wire::PBLWAuthPolicy;

namespace {

// For log lines only; a value that is neither retired nor authorized is shown as "unauthorized".
const char* authLogName(std::int64_t state) {
  return state == LWAUTHSTATE_RETIRED ? "retired" : state == LWAUTHSTATE_AUTHORIZED ? "authorized" : "unauthorized";
}

// The English text is itself the lookup key, so rewording a message also means changing its key in
// the string tables. With no main bundle the text is returned untranslated.
std::string localized(const std::string& text) {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  if (!bundle) return text;
  return pf::msg::NSBundle::localizedStringForKey(bundle, text, std::optional<std::string>(""), std::nullopt);
}

// Starts from an empty payload, so the old check-in interval and out-of-touch limits are dropped.
// Only the time of the last check-in attempt is carried over from E. NOW says whether to record
// the present as the last successful check-in; when false that field stays unset.
PBLWConfiguration fixedPayload(const PBLWConfiguration& e, std::int64_t state, const std::string& message, bool now) {
  AuthWire payload;
  payload.set_policy_type(static_cast<AuthWire::PolicyType>(state));
  payload.set_auth_message(message);
  if (now) payload.set_last_successful_checkin_sse(static_cast<std::uint64_t>(pf::Clock::now()));
  payload.set_last_checkin_attempt_sse(LWConfigurationPayload<AuthWire>(e)->last_checkin_attempt_sse());
  return LWReplacePayload(e, PBLWAuthPolicy::extension(), &payload, kLWLocalConfigurationUUID);
}

}  // namespace

// Works on a copy of ENVELOPE, whose other fields stay as they were. A null UUID keeps the
// envelope's own, and a null PAYLOAD leaves the copy without this extension.
PBLWConfiguration LWReplacePayload(const PBLWConfiguration& envelope, const lwpb::ExtensionDescriptor& extension,
                                   const google::protobuf::Message* payload, const char* uuid) {
  PBLWConfiguration_Builder builder = PBLWConfiguration::builderWithPrototype(envelope);
  if (uuid) builder->set_uuid(uuid);
  (void)builder.clearExtension(extension);
  // Set only after the clear above, so the new payload replaces the old one and no field of the
  // old one survives in it.
  if (payload) (void)lwpb::wire::setExtension(*builder.operator->(), extension, *payload);
  // buildPartial does not insist on required fields, so an incomplete envelope still gives a
  // result.
  return builder.buildPartial();
}

std::int64_t LWAuthConfig::authState() const {
  const int type = authPolicy()->policy_type();
  // Values outside 0 to 2 fall back to unauthorized: a policy type of 2 is returned as it is,
  // while 3 or -1 gives LWAUTHSTATE_UNAUTHORIZED.
  return type >= 0 && type < 3 ? std::int64_t{type} : std::int64_t{LWAUTHSTATE_UNAUTHORIZED};
}

// Check-in times, the interval and the limits are left out, so a configuration that only records a
// newer check-in counts as the same for the host. OTHER must be an LWAuthConfig, as the cast is
// unchecked.
bool LWAuthConfig::sameForHost(const LWConfiguration& other) const {
  const auto& that = static_cast<const LWAuthConfig&>(other);
  return that.authState() == authState() && that.authMessage() == authMessage();
}

std::string LWAuthConfig::firstTimeMessage() {
  return localized("Attempting to authorize this app for the first time.");
}
std::string LWAuthConfig::noClientMessage() {
  return localized(
      "To use this app, install the Quorvane app. Please contact your administrator for help with the Quorvane app.");
}
std::string LWAuthConfig::badFirstCheckinMessage() {
  return localized(
      "An unexpected error has occurred, so this app cannot be authorized. Check your device's network connection, "
      "check for an updated version of this app, and then return to this app after 5 minutes. For more help, contact "
      "your administrator.");
}
std::string LWAuthConfig::guidedAccessMessage() {
  return localized(
      "This app has been unauthorized because Guided Access is enabled, so this app is unable to contact the "
      "Quorvane app. Disable Guided Access to restore access to this app.");
}
std::string LWAuthConfig::failedAppVerificationMessage() {
  return localized(
      "Access to this app has been suspended because the app verification process failed. Your secure data for this "
      "app has been deleted. To restore access, install a version of this app as directed by your administrator.");
}

// Keeps what it does not clear or set: if E has an out-of-touch deauthorize limit of 60 and an
// interval of 300, the result still has the limit of 60 but no interval.
PBLWConfiguration LWAuthConfig::createPBBasedUpon(const PBLWConfiguration& e, std::int64_t authState,
                                                  const std::string& authMessage, bool preserveLastCheckin) {
  AuthWire payload(LWConfigurationPayload<AuthWire>(e).pb());
  // Cleared whatever preserveLastCheckin says; the flag governs only the four check-in times
  // below.
  payload.clear_checkin_interval_secs();
  if (!preserveLastCheckin) {
    payload.clear_last_checkin_attempt_absolute_time();
    payload.clear_last_checkin_attempt_sse();
    payload.clear_last_successful_checkin_absolute_time();
    payload.clear_last_successful_checkin_sse();
  }
  payload.set_policy_type(static_cast<AuthWire::PolicyType>(authState));
  payload.set_auth_message(authMessage);
  return LWReplacePayload(e, PBLWAuthPolicy::extension(), &payload, kLWLocalConfigurationUUID);
}

// Unlike the three builders after it, this one passes false, so its result has no last successful
// check-in time.
PBLWConfiguration LWAuthConfig::createRetireDueToNoClientPBBasedUpon(const PBLWConfiguration& e) {
  return fixedPayload(e, LWAUTHSTATE_RETIRED, noClientMessage(), false);
}
PBLWConfiguration LWAuthConfig::createUnauthorizeDueToBadFirstCheckinURLPBBasedUpon(const PBLWConfiguration& e) {
  return fixedPayload(e, LWAUTHSTATE_UNAUTHORIZED, badFirstCheckinMessage(), true);
}
PBLWConfiguration LWAuthConfig::createUnauthorizeDueToGuidedAccessPBBasedUpon(const PBLWConfiguration& e) {
  return fixedPayload(e, LWAUTHSTATE_UNAUTHORIZED, guidedAccessMessage(), true);
}
PBLWConfiguration LWAuthConfig::createRetiredDueToFailedAppVerificationBasedUpon(const PBLWConfiguration& e) {
  return fixedPayload(e, LWAUTHSTATE_RETIRED, failedAppVerificationMessage(), true);
}

namespace {

// Tells the host of the state in two steps: the checks, logging and acknowledgement text are done
// at once, the delivery later on the main queue. A host without authStateChanged is passed over
// with no report to the engine, unlike in the app configuration's notifyApp.
void notifyAppOfAuth(LWAuthConfig* self, pf::Sel) {
  namespace sdkDelegate = lw::msg::LanternwayDelegate;
  pf::Id host = lwconfig::delegate();
  if (!host || !pf::msg::NSObject::respondsToSelector(host, sdkDelegate::authStateChanged.sel())) return;
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Notifying app of new auth state and/or auth message");
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Auth state is %@", authLogName(self->authState()));
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Auth message is %@", self->authMessage());
  // Captured by the block below, which keeps the configuration alive until it runs.
  const pf::Id configuration = self->shared_from_this();
  const std::string text = lwconfig::acknowledgementText("Lanternway will enforce AuthPolicy (%i) for %@",
                                                         lw::msg::LWConfigurationProtocol::typeID(configuration));
  pf::mainQueue()->async([configuration, text] {
    // Looked up when the block runs, not when it is queued, because the library object may be gone
    // by then; in that case neither the acknowledgement nor the delegate call is made.
    pf::Id lanternway = lwconfig::facade();
    if (!lanternway) return;
    // Sent before the delegate is called, and also when the delegate has meanwhile been cleared.
    lw::msg::Lanternway_impl::authStateApplied(lanternway, std::int64_t{1}, std::optional<std::string>(text));
    if (pf::Id current = lwconfig::delegate())
      sdkDelegate::authStateChanged(current, lanternway, lw::msg::LWAuthConfig::authState(configuration),
                                    std::optional<std::string>(lw::msg::LWAuthConfig::authMessage(configuration)));
  });
}

// Runs on the caller's thread and hands the engine the configuration object itself; with no engine
// it does no more than log.
void notifyInternallyOfAuth(LWAuthConfig* self, pf::Sel) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Auth state is %@", "-[LWAuthConfig notifyInternally]",
                      authLogName(self->authState()));
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Auth message is %@", "-[LWAuthConfig notifyInternally]",
                      self->authMessage());
  if (pf::Id engine = lwconfig::engine())
    lw::msg::Lanternway_impl::authConfigChangedTo(engine, self->shared_from_this());
}

// Sets the message alone and leaves the policy type unset, so authState works from that field's
// default.
std::shared_ptr<const google::protobuf::Message> defaultPayload() {
  auto payload = std::make_shared<AuthWire>();
  payload->set_auth_message(LWAuthConfig::firstTimeMessage());
  return payload;
}

}  // namespace

pf::Class* LWAuthConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWAuthConfig", LWConfiguration::runtimeClass());
    builder.native<LWAuthConfig>()
        .method(lw::msg::LWAuthConfig::authState, [](LWAuthConfig* self, pf::Sel) { return self->authState(); })
        .method(lw::msg::LWAuthConfig::authMessage, [](LWAuthConfig* self, pf::Sel) { return self->authMessage(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, &notifyAppOfAuth)
        .method(lw::msg::LWConfigurationProtocol::notifyInternally, &notifyInternallyOfAuth);
    // The default payload carries the localized first-time text: made at
    // each ask, since the main bundle is the running app's.
    LWAddConfigurationClassMethods(builder, PBLWAuthPolicy::extension(), &defaultPayload, "AuthPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWAuthConfig", &LWAuthConfig::runtimeClass);
