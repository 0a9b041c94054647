#pragma once

// The facade "Lanternway": the class the host app and the wrapper talk to,
// as installed for the host app (the wrapper's private calls are in
// Lanternway.h).
// It holds no state beyond its singleton; every instance method forwards to
// the engine singleton (Lanternway_impl) and answers the engine's answer, or
// NO, 0 or nil when there is no engine. The categories
// Lanternway(WrapperPrivate) and Lanternway(Networking) are methods of the
// same runtime class. Messages the facade shares with the engine (same
// selector and signature) are the engine's constants, named here too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/LWErrorDomain.h"
#include "base/LWExport.h"
#include "base/LWPolicyValues.h"
#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "base/LWEngineMessages.h"
#include "engine/interfaces/LanternwayHostMessages.h"
#include "engine/interfaces/LanternwayValues.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

class LW_EXPORT Lanternway : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The facade singleton of the running app process, null when none.
  static std::shared_ptr<Lanternway> shared();

  // The host app's and the wrapper's log calls with a format: they send
  // logAtLevel:format: (wrapperLogAtLevel:format:, defined in Lanternway.h)
  // with the arguments gathered, after the level test, so a disabled level
  // formats nothing.
  template <typename... Args>
  static void logAtLevel(int level, pf::FormatString format, const Args&... args);
  template <typename... Args>
  static void wrapperLogAtLevel(int level, pf::FormatString format, const Args&... args);
};

namespace lw::msg::Lanternway {
using OptS = const std::optional<std::string>&;
namespace impl = lw::msg::Lanternway_impl;

// --- Class methods ---
// Sets the SDK up, once per launch, on the main thread; then send
// startWithLaunchOptions: to sharedInstance. The delegate is held weakly:
// the app keeps it (its app delegate, say) for as long as the SDK runs, or
// lanternwayIsReady: and the policy callbacks reach no one.
inline constinit const pf::ClassMessage<void(const pf::Id& delegate)> initWithDelegate{"initWithDelegate:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, bool watchDelegate, OptS wrapperVersion,
                                             bool usePasscodeExtension)>
    setupPrivateWithDelegate{"setupPrivateWithDelegate:watchDelegate:wrapperVersion:usePasscodeExtension:"};
using impl::sharedInstance;
using impl::version;
using impl::shouldStartLanternway;
inline constinit const pf::ClassMessage<std::int64_t()> logLevel{"logLevel"};
inline constinit const pf::ClassMessage<void(std::int64_t, const std::string&)> logAtLevelMessage{
    "logAtLevel:message:"};
// The format forms. A format is a string literal with the system's
// specifiers; its arguments come gathered (the variable-argument form is the
// C++ shortcut Lanternway::logAtLevel).
using LogFormat = void(std::int64_t level, pf::FormatString format, std::span<const pf::FormatArg> args);
inline constinit const pf::ClassMessage<LogFormat> logAtLevelFormat{"logAtLevel:format:"};
inline constinit const pf::ClassMessage<LogFormat> logAtLevelFormatArgs{"logAtLevel:format:args:"};

// --- Instance methods ---
// The policy getters below (managedPolicy to secureFileIOPolicy) raise
// LWPropertyAccessException until the SDK is ready: read them from
// lanternwayIsReady: on, or once isReady answers YES. isReady and
// secureServicesAvailability always answer.
using impl::isReady;
using impl::managedPolicy;
using impl::authState;
using impl::authMessage;
using impl::config;
using impl::openInPolicy;
using impl::openInWhitelist;
using impl::excludedAppleActivityTypes;
using impl::pasteboardPolicy;
using impl::printPolicy;
using impl::secureFileIOPolicy;
using impl::secureServicesAvailability;
// Held weakly, like the delegate of initWithDelegate:.
using impl::lanternwayDelegate;
using impl::setLanternwayDelegate;
using impl::startWithLaunchOptions;
using impl::stop;
using impl::authStateApplied;
using impl::configApplied;
using impl::openInPolicyApplied;
using impl::pasteboardPolicyApplied;
using impl::printPolicyApplied;
using impl::secureFileIOPolicyApplied;
using impl::derivedAppKeyWithIdentifier;
using impl::derivedSharedKeyWithIdentifier;
using impl::applicationOpenURL;
using impl::retire;
using impl::displayMessage;
using impl::enableAppExtensionSupport;
using impl::lwTunnelingConfigForDeskrelay;
inline constinit const pf::Message<void(bool)> allowLocalCachingForTunneledRequests{
    "allowLocalCachingForTunneledRequests:"};
// Copies the 32 key bytes into the buffer; answers the error, nil on success
// (the buffer is left untouched then).
inline constinit const pf::Message<std::optional<pf::Error>(LWDerivedKeyBuffer*, OptS identifier)> derivedAppKey{
    "derivedAppKey:withIndex:"};
inline constinit const pf::Message<std::optional<pf::Error>(LWDerivedKeyBuffer*, OptS identifier)> derivedSharedKey{
    "derivedSharedKey:withIndex:"};
}  // namespace lw::msg::Lanternway

// Lanternway(Networking).
namespace lw::msg::LanternwayNetworking {
using lw::msg::Lanternway_impl::setNetworkingDelegate;
using lw::msg::Lanternway_impl::diagnoseTunnelingForURL;
}  // namespace lw::msg::LanternwayNetworking

namespace lw::detail {
template <typename... Args>
void sendLogFormat(const pf::ClassMessage<lw::msg::Lanternway::LogFormat>& message, int level, pf::FormatString format,
                   const Args&... args) {
  if (!LWLog::shouldLogAtLevel(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    message(Lanternway::runtimeClass(), level, format, std::span<const pf::FormatArg>());
  } else {
    const pf::FormatArg list[] = {pf::FormatArg(args)...};
    message(Lanternway::runtimeClass(), level, format, std::span<const pf::FormatArg>(list, sizeof...(Args)));
  }
}
}  // namespace lw::detail

template <typename... Args>
void Lanternway::logAtLevel(int level, pf::FormatString format, const Args&... args) {
  lw::detail::sendLogFormat(lw::msg::Lanternway::logAtLevelFormat, level, format, args...);
}
