/*
 * Turns the policy's serialized property list into two views of the app configuration and
 * announces changes. appConfigInternal parses the list, and
 * configDictAfterRedactingLanternwayConfigParams takes the library's own keys out of it for the
 * host app. A change goes two ways: notifyInternally hands the whole configuration object to the
 * engine, while notifyApp sends the host delegate the redacted dictionary on the main queue.
 */
#include "policy/Configurations/LWAppConfigConfig.h"

#include <set>

#include "base/LWLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/RootMessages.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "policy/detail/LWHostNotice.h"

namespace {

// Exact, case-sensitive names to withhold from the host app. Keys that carry a number or a suffix
// are matched by the pattern below instead.
const std::set<std::string>& reservedKeys() {
  static const std::set<std::string> keys{"QV_LW_LOG_LEVEL",
                                          "QV_LW_LOG_LEVEL_EXPIRATION",
                                          "QV_LW_LOG_LEVEL_CODE",
                                          "QV_LW_ENABLE_LOGGING_TO_FILE",
                                          "QV_LW_ENABLE_CHROMIUM",
                                          "global_http_proxy_url",
                                          "QV_LW_DISABLE_OPEN_IN_ENFORCEMENT",
                                          "QV_LW_ACCESS_CONTROL_ID",
                                          "QV_LW_ENABLE_SCREEN_BLURRING",
                                          "QV_LW_IOS_ALLOW_CUSTOM_KEYBOARDS",
                                          "QV_LW_DISABLE_SCHEME_BLOCKING",
                                          "QV_LW_DISABLE_HTTP_STREAM_CONVERSION"};
  return keys;
}

// The client-certificate keys: certificates, passwords, types, tags, rules.
constexpr const char* kCertificateKeyPattern =
    "^QV_LW_CLIENT_CERT_[0-9]+|QV_LW_CLIENT_CERT_[0-9]+_QV_CERT_PW|QV_LW_CLIENT_CERT_[0-9]+|_QV_CERT_TYPE|_QV_CERT_TAG|"
    "_RULE$";

// Decides at once whether the host can take configurations, then acknowledges and delivers later
// on the main queue.
void notifyApp(LWAppConfigConfig* self, pf::Sel) {
  namespace sdkDelegate = lw::msg::LanternwayDelegate;
  pf::Id host = lwconfig::delegate();
  const std::int32_t type = lw::msg::LWConfigurationProtocol::typeID(self);
  if (!host || !pf::msg::NSObject::respondsToSelector(host, sdkDelegate::configChanged.sel())) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "Received a new configuration, but the app does not support configurations");
    // Without a delegate that implements configChanged nothing is delivered or acknowledged; the
    // engine is told that this type is unsupported instead.
    if (pf::Id engine = lwconfig::engine())
      lw::msg::Lanternway_impl::setStateUnsupportedForConfigurationOfType(engine, type);
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Notifying app of new configuration");
  // Logs the redacted dictionary, which keeps the values of the withheld keys out of the log.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "New configuration is %@", pf::Plist(self->appConfig()).description());
  // The block holds this reference, so the configuration outlives the caller until the main queue
  // gets to it.
  const pf::Id configuration = self->shared_from_this();
  const std::string text =
      lwconfig::acknowledgementText("Lanternway received AppConfigPolicy (%i) and informed %@", type);
  pf::mainQueue()->async([configuration, text] {
    // The facade and the delegate are looked up anew, as either may have gone or changed since the
    // block was queued. The acknowledgement comes first and does not depend on a delegate still
    // being there.
    pf::Id lanternway = lwconfig::facade();
    if (!lanternway) return;
    lw::msg::Lanternway_impl::configApplied(lanternway, std::int64_t{1}, std::optional<std::string>(text));
    if (pf::Id current = lwconfig::delegate())
      sdkDelegate::configChanged(current, lanternway, pf::Plist(lw::msg::LWAppConfigConfig::appConfig(configuration)));
  });
}

}  // namespace

// Four cases give an empty dictionary: no configuration field, an empty one, bytes that do not
// parse, and a list whose root is not a dictionary. Only the parse failure is logged.
pf::PlistDictionary LWAppConfigConfig::appConfigInternal() const {
  const PBLWAppConfigPolicy policy = appConfigPolicy();
  if (!policy->has_configuration() || policy->configuration().empty()) return {};
  std::string error;
  std::optional<pf::Plist> list = pf::Plist::read(pf::ByteView(policy->configuration()), &error);
  if (!list) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Internal error: Failed to deserialize app config, error %@", error);
    return {};
  }
  const pf::PlistDictionary* dictionary = list->asDictionary();
  // Copied out, because the dictionary belongs to the local list and ends with it.
  return dictionary ? *dictionary : pf::PlistDictionary{};
}

// Copies over the entries whose keys are neither reserved nor matched by the certificate pattern;
// the input is left as it is.
pf::PlistDictionary LWAppConfigConfig::configDictAfterRedactingLanternwayConfigParams(
    const pf::PlistDictionary& dictionary) {
  std::optional<pf::Error> error;
  // Made once and kept for later calls, so a failure to make it is kept as well.
  static const pf::Id pattern = pf::msg::NSRegularExpression::regularExpressionWithPattern(
      pf::RegularExpression::runtimeClass(), kCertificateKeyPattern, 0, &error);
  if (!pattern) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to create cert key matching regex",
                        "-[LWAppConfigConfig configDictAfterRedactingLanternwayConfigParams:]");
    // Without the pattern the certificate keys cannot be told apart, so nothing is handed out
    // rather than everything.
    return {};
  }
  pf::PlistDictionary out;
  for (const auto& [key, value] : dictionary) {
    if (reservedKeys().count(key)) continue;
    // The range counts UTF-16 units, not the bytes of the std::string: a key of "a" and one emoji
    // outside the basic plane is 3 units but 5 bytes in UTF-8. A byte count would run past the end
    // of such a key.
    const pf::Range whole{0, pf::utf16Length(key)};
    if (pf::msg::NSRegularExpression::numberOfMatchesInString(pattern, key, 0, whole) > 0) continue;
    out.set(key, value);
  }
  return out;
}

pf::Class* LWAppConfigConfig::runtimeClass() {
  static pf::Class* cls = [] {
    namespace appConfigConfig = lw::msg::LWAppConfigConfig;
    pf::ClassBuilder builder("LWAppConfigConfig", LWConfiguration::runtimeClass());
    builder.native<LWAppConfigConfig>()
        .method(appConfigConfig::appConfig, [](LWAppConfigConfig* self, pf::Sel) { return self->appConfig(); })
        .method(appConfigConfig::appConfigInternal,
                [](LWAppConfigConfig* self, pf::Sel) { return self->appConfigInternal(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, &notifyApp)
        .method(lw::msg::LWConfigurationProtocol::notifyInternally, [](LWAppConfigConfig* self, pf::Sel) {
          if (pf::Id engine = lwconfig::engine())
            lw::msg::Lanternway_impl::appConfigChangedTo(engine, self->shared_from_this());
        });
    LWAddConfigurationClassMethods(builder, PBLWAppConfigPolicy::extension(),
                                   LWDefaultPayload<lw::wire::PBLWAppConfigPolicy>(), "AppConfigPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWAppConfigConfig", &LWAppConfigConfig::runtimeClass);
