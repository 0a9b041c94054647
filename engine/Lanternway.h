#pragma once

// The facade "Lanternway": the class the host app and the wrapper talk to.
// It holds no state beyond its singleton; every instance method forwards to
// the engine singleton (Lanternway_impl) and answers the engine's answer, or
// NO, 0 or nil when there is no engine. The categories
// Lanternway(WrapperPrivate) and Lanternway(Networking) are methods of the
// same runtime class. Messages the facade shares with the engine (same
// selector and signature) are the engine's constants, named here too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/LWExport.h"
#include "engine/LWLog.h"
#include "engine/LanternwayDelegate.h"
#include "engine/LanternwayImplMessages.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

// --- Public value sets ---
enum LWAuthState : std::int64_t { LWAUTHSTATE_UNAUTHORIZED = 0, LWAUTHSTATE_AUTHORIZED = 1, LWAUTHSTATE_RETIRED = 2 };
enum LWOpenInPolicy : std::int64_t {
  LWOPENINPOLICY_UNAUTHORIZED = 0,
  LWOPENINPOLICY_AUTHORIZED = 1,
  LWOPENINPOLICY_WHITELIST = 2
};
enum LWPasteboardPolicy : std::int64_t {
  LWPASTEBOARDPOLICY_UNAUTHORIZED = 0,
  LWPASTEBOARDPOLICY_AUTHORIZED = 1,
  LWPASTEBOARDPOLICY_WHITELIST = 2
};
enum LWPrintPolicy : std::int64_t { LWPRINTPOLICY_UNAUTHORIZED = 0, LWPRINTPOLICY_AUTHORIZED = 1 };
enum LWSecureFileIOPolicy : std::int64_t { LWSECUREFILEIOPOLICY_OPTIONAL = 0, LWSECUREFILEIOPOLICY_REQUIRED = 1 };
enum LWManagedPolicy : std::int64_t {
  LWMANAGEDPOLICY_UNKNOWN = 0,
  LWMANAGEDPOLICY_UNMANAGED = 1,
  LWMANAGEDPOLICY_MANAGED = 2
};
// The host app's acknowledgement; any value other than 0 and 1 is an error.
enum LWPolicyState : std::int64_t { LWPOLICY_UNSUPPORTED = 0, LWPOLICY_APPLIED = 1, LWPOLICY_ERROR = 2 };
enum LWSecureServicesAvailability : std::int64_t {
  LWSECURESERVICES_UNAVAILABLE = 0,
  LWSECURESERVICES_AVAILABLE = 1
};

extern "C" LW_EXPORT const char* const LWPropertyAccessException;
extern "C" LW_EXPORT const char* const LWErrorDomain;
// LWErrorDomain codes of the derived keys.
enum LWErrorCode : std::int64_t { LWErrorKeysUnavailable = 1, LWErrorEmptyIdentifier = 6 };

// A derived key is always 32 bytes; the buffer form of the calls takes
// exactly that, so it can never be written past.
using LWDerivedKeyBuffer = std::array<std::uint8_t, 32>;

class LW_EXPORT Lanternway : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The facade singleton of the running app process, null when none.
  static std::shared_ptr<Lanternway> shared();

  // The host app's log calls with a format (the format forms of
  // logAtLevel:format: and its wrapper twin).
  template <typename... Args>
  static void logAtLevel(int level, pf::FormatString format, const Args&... args) {
    LWLog::logAtLevel(level, format, args...);
  }
  template <typename... Args>
  static void wrapperLogAtLevel(int level, pf::FormatString format, const Args&... args) {
    LWLog::wrapperLogAtLevel(level, format, args...);
  }
};

namespace lw::msg::Lanternway {
using OptS = const std::optional<std::string>&;
namespace impl = lw::msg::Lanternway_impl;

// --- Class methods ---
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

// --- Instance methods ---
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
inline constinit const pf::Message<void(bool)> allowLocalCachingForTunneledRequests{
    "allowLocalCachingForTunneledRequests:"};
// Copies the 32 key bytes into the buffer; answers the error, nil on success
// (the buffer is left untouched then).
inline constinit const pf::Message<std::optional<pf::Error>(LWDerivedKeyBuffer*, OptS identifier)> derivedAppKey{
    "derivedAppKey:withIndex:"};
inline constinit const pf::Message<std::optional<pf::Error>(LWDerivedKeyBuffer*, OptS identifier)> derivedSharedKey{
    "derivedSharedKey:withIndex:"};
}  // namespace lw::msg::Lanternway

// Lanternway(WrapperPrivate): the wrapper library's calls.
namespace lw::msg::LanternwayWrapperPrivate {
using OptS = const std::optional<std::string>&;
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version, const pf::Id& swizzledMethods)>
    initPrivateWithDelegateVersionSwizzledMethods{"initPrivateWithDelegate:version:swizzledMethods:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version)> initPrivateWithProxyingAndDelegate{
    "initPrivateWithProxyingAndDelegate:version:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version)> initPrivateWithDelegateVersion{
    "initPrivateWithDelegate:version:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, bool)> initPrivateWithDelegateUsePasscodeExtension{
    "initPrivateWithDelegate:usePasscodeExtension:"};
using lw::msg::Lanternway_impl::isAppScheme;
inline constinit const pf::ClassMessage<void(std::int64_t, const std::string&)> wrapperLogAtLevelMessage{
    "wrapperLogAtLevel:message:"};
using lw::msg::Lanternway_impl::sendEvent;
using lw::msg::Lanternway_impl::isReadyToTerminate;
using lw::msg::Lanternway_impl::willExit;
using lw::msg::Lanternway_impl::cleanupAfterLateInit;
using lw::msg::Lanternway_impl::clearCookies;
using lw::msg::Lanternway_impl::isChromiumStackEnabled;
using lw::msg::Lanternway_impl::isCheckInRequested;
using lw::msg::Lanternway_impl::URLIsAllowed;
// Switches the external HTTP stack on.
inline constinit const pf::Message<void()> enableChromiumHTTPStack{"enableChromiumHTTPStack"};
}  // namespace lw::msg::LanternwayWrapperPrivate

// Lanternway(Networking).
namespace lw::msg::LanternwayNetworking {
using lw::msg::Lanternway_impl::setNetworkingDelegate;
}  // namespace lw::msg::LanternwayNetworking
