/*
 * Translates the document-interaction payload into an open-in policy and a set of listed
 * identifiers, and announces a new policy. notifyAppOfOpenIn first has the engine check its
 * open-in state, then queues the applied notice for the facade, and last queues the delegate call
 * if the delegate implements it. Both notices run on the main queue, and the two getters compute
 * their results from the payload at each call.
 */
#include "policy/Configurations/LWOpenInConfig.h"

#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/RootMessages.h"
#include "policy/detail/LWHostNotice.h"

using OpenInWire = lw::wire::PBLWDocumentInteractionPolicy;

std::int64_t LWOpenInConfig::openInPolicy() const {
  switch (documentInteractionPolicy()->policy_type()) {
    case OpenInWire::OpenInAllowed: return LWOPENINPOLICY_AUTHORIZED;
    case OpenInWire::OpenInWhitelist: return LWOPENINPOLICY_WHITELIST;
    // Values outside the two cases count as unauthorized, so an unknown type blocks open-in rather
    // than allowing it.
    default: return LWOPENINPOLICY_UNAUTHORIZED;
  }
}

std::set<std::string> LWOpenInConfig::openInWhitelist() const {
  const auto& list = documentInteractionPolicy()->whitelist_app_identifiers();
  // The set sorts the identifiers and drops repeats, so order and duplicates on the wire do not
  // affect sameForHost: the lists b, a, b and a, b compare equal.
  return std::set<std::string>(list.begin(), list.end());
}

// Hands out a reference to one vector that is built on the first call and then shared, so callers
// need not copy it.
const std::vector<std::string>& LWOpenInConfig::excludedAppleActivityTypes() {
  // The platform names its share activities by these texts; the twelve
  // distinct ones, the assign-to-contact type once.
  static const std::vector<std::string> types{
      "UIActivityTypePostToFacebook",
      "UIActivityTypePostToTwitter",
      "UIActivityTypePostToWeibo",
      "UIActivityTypeMessage",
      "UIActivityTypeMail",
      "UIActivityTypeAssignToContact",
      "UIActivityTypeSaveToCameraRoll",
      "UIActivityTypeAddToReadingList",
      "UIActivityTypePostToFlickr",
      "UIActivityTypePostToVimeo",
      "UIActivityTypePostToTencentWeibo",
      "UIActivityTypeAirDrop",
  };
  return types;
}

bool LWOpenInConfig::sameForHost(const LWConfiguration& other) const {
  const auto& that = static_cast<const LWOpenInConfig&>(other);
  // The lists are compared whatever the policy, so a changed list makes a difference even when
  // open-in is authorized.
  return that.openInPolicy() == openInPolicy() && that.openInWhitelist() == openInWhitelist();
}

namespace {

void notifyAppOfOpenIn(LWOpenInConfig* self, pf::Sel) {
  namespace openInConfig = lw::msg::LWOpenInConfig;
  const pf::Id configuration = self->shared_from_this();
  if (pf::Id engine = lwconfig::engine()) lw::msg::Lanternway_impl::checkOpenInPolicyState(engine);
  // The text is built before queuing, so the block carries a finished string and needs no
  // configuration.
  const std::string text = lwconfig::acknowledgementText("Lanternway will enforce OpenInPolicy (%i) for %@",
                                                         lw::msg::LWConfigurationProtocol::typeID(configuration));
  // Applied whatever the delegate supports: the library enforces open-in.
  pf::mainQueue()->async([text] {
    if (pf::Id lanternway = lwconfig::facade())
      lw::msg::Lanternway_impl::openInPolicyApplied(lanternway, std::int64_t{1}, std::optional<std::string>(text));
  });
  pf::Id host = lwconfig::delegate();
  // Returning here skips just the delegate call; the applied notice is already queued.
  if (!host || !pf::msg::NSObject::respondsToSelector(host, lw::msg::LanternwayDelegate::openInPolicyChanged.sel())) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "Received a new open in policy, but the app does not support this policy");
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Notifying app of new open in policy");
  const std::int64_t policy = self->openInPolicy();
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Open in policy is now %@", lwconfig::policyLogName(policy));
  if (policy == LWOPENINPOLICY_WHITELIST) {
    std::string list;
    // Joins the identifiers for the log in set order: a and b give "a, b", with no separator
    // before the first.
    for (const std::string& identifier : self->openInWhitelist()) list += (list.empty() ? "" : ", ") + identifier;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Open in whitelist is now %@", list);
  }
  // Policy and list are read when the block runs, through the held configuration, not copied from
  // the values logged above.
  pf::mainQueue()->async([configuration] {
    pf::Id lanternway = lwconfig::facade();
    pf::Id current = lwconfig::delegate();
    if (!lanternway || !current) return;
    lw::msg::LanternwayDelegate::openInPolicyChanged(current, lanternway, openInConfig::openInPolicy(configuration),
                                                     openInConfig::openInWhitelist(configuration));
  });
}

}  // namespace

pf::Class* LWOpenInConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWOpenInConfig", LWConfiguration::runtimeClass());
    builder.native<LWOpenInConfig>()
        .method(lw::msg::LWOpenInConfig::openInPolicy,
                [](LWOpenInConfig* self, pf::Sel) { return self->openInPolicy(); })
        .method(lw::msg::LWOpenInConfig::openInWhitelist,
                [](LWOpenInConfig* self, pf::Sel) { return self->openInWhitelist(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, &notifyAppOfOpenIn);
    LWAddConfigurationClassMethods(builder, PBLWDocumentInteractionPolicy::extension(), LWDefaultPayload<OpenInWire>(),
                                   "OpenInPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWOpenInConfig", &LWOpenInConfig::runtimeClass);
