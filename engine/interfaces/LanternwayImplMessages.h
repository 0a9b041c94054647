#pragma once

// The messages of the engine "Lanternway_impl" that other SDK classes send
// by selector: the application class, the app-delegate decorator, the URL
// helper and the held requests. Declared apart from the engine's own header
// so that those classes depend on the messages only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <map>
#include <memory>
#include <vector>

#include "base/LWEngineMessages.h"
#include "engine/interfaces/LanternwayHostMessages.h"
#include "engine/interfaces/LWEngineCompanions.h"
#include "policy/LWConfigurationClassMessages.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/dispatch/Sync.h"
#include "platform/foundation/Plist.h"
#include "platform/objects/Data.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::Lanternway_impl {
using OptS = const std::optional<std::string>&;

// The engine singleton, nil before set-up and after stop.
// Whether the URL's scheme is the SDK's own ("lw" + main bundle identifier).
inline constinit const pf::ClassMessage<bool(const pf::URL&)> isAppScheme{"isAppScheme:"};


// The app delegate's life cycle, handed to the engine before the app sees it.
inline constinit const pf::Message<void(const pf::Id& app)> applicationDidBecomeActive{"applicationDidBecomeActive:"};
inline constinit const pf::Message<void(const pf::Id& app)> applicationWillResignActive{"applicationWillResignActive:"};
inline constinit const pf::Message<void(const pf::Id& app)> applicationWillTerminate{"applicationWillTerminate:"};
inline constinit const pf::Message<void(const pf::Id& app)> applicationDidEnterBackground{
    "applicationDidEnterBackground:"};
inline constinit const pf::Message<void(const pf::Id& app)> applicationWillEnterForeground{
    "applicationWillEnterForeground:"};
// Every event the application object handled (activity tracking).
inline constinit const pf::Message<void(const pf::Id& event)> sendEvent{"sendEvent:"};

// The condition that held requests wait on for readiness; nil after stop.
inline constinit const pf::Message<std::shared_ptr<pf::Condition>()> lanternwayisReadyCondition{
    "lanternwayisReadyCondition"};

// The administrator's app configuration with the SDK's reserved keys; a Null
// plist when none is stored.
// Policy getters: raise LWPropertyAccessException before the engine is ready.
inline constinit const pf::Message<bool()> isWrappedApp{"isWrappedApp"};

// Notices of operations refused by policy; the delegate hears of them on the
// main queue.
inline constinit const pf::Message<void(const pf::URL&)> notifyOpenURLOperationFailedWithURL{
    "notifyOpenURLOperationFailedWithURL:"};
inline constinit const pf::Message<void()> notifyPasteboardOperationFailed{"notifyPasteboardOperationFailed"};
inline constinit const pf::Message<void()> notifyOpenInOperationFailed{"notifyOpenInOperationFailed"};
inline constinit const pf::Message<void()> notifyDragnDropOperationFailed{"notifyDragnDropOperationFailed"};

// --- Set-up, start, stop and readiness ---
inline constinit const pf::ClassMessage<void(const pf::Id& delegate, bool watchDelegate, OptS wrapperVersion,
                                             bool usePasscodeExtension)>
    setupWithDelegate{"setupWithDelegate:watchDelegate:wrapperVersion:usePasscodeExtension:"};
inline constinit const pf::ClassMessage<void()> setLanternwayFirstReadyTime{"setLanternwayFirstReadyTime"};
inline constinit const pf::Message<void()> notifyLanternwayReadyState{"notifyLanternwayReadyState"};
inline constinit const pf::Message<bool()> isReadyToTerminate{"isReadyToTerminate"};
inline constinit const pf::Message<void()> willExit{"willExit"};
inline constinit const pf::Message<void()> cleanupAfterLateInit{"cleanupAfterLateInit"};
inline constinit const pf::Message<void()> applicationWillResignActiveForLanternway{
    "applicationWillResignActiveForLanternway"};
inline constinit const pf::Message<void()> applicationDidBecomeActiveFromLanternway{
    "applicationDidBecomeActiveFromLanternway"};
inline constinit const pf::Message<void()> blurScreen{"blurScreen"};
inline constinit const pf::Message<void()> unblurScreen{"unblurScreen"};
inline constinit const pf::Message<void()> swizzleSelectorsToLWImplementation{"swizzleSelectorsToLWImplementation"};
inline constinit const pf::Message<void()> swizzleSelectorsToOriginalImplementation{
    "swizzleSelectorsToOriginalImplementation"};
// Stored inverted in the user defaults.
inline constinit const pf::Message<bool()> firstTimeCheckin{"firstTimeCheckin"};
inline constinit const pf::Message<void(bool)> setFirstTimeCheckin{"setFirstTimeCheckin:"};
inline constinit const pf::Message<std::optional<std::string>()> wrapperVersion{"wrapperVersion"};
inline constinit const pf::Message<bool()> usePasscodeExtension{"usePasscodeExtension"};

// --- Policy getters (raise before ready) ---

// --- Acknowledgements (an LWPolicyState and a message; dropped before ready) ---

// --- Derived keys: a 32-byte LWSensitiveMutableData or nil with the error ---

// --- Networking ---
inline constinit const pf::Message<pf::Id()> networkingDelegate{"networkingDelegate"};
inline constinit const pf::Message<bool()> useCachingForURLRequests{"useCachingForURLRequests"};
inline constinit const pf::Message<void(bool)> useCachingForSecureURLRequests{"useCachingForSecureURLRequests:"};
inline constinit const pf::Message<bool()> isChromiumStackEnabled{"isChromiumStackEnabled"};
inline constinit const pf::Message<void(bool)> enableChromiumHTTPStack{"enableChromiumHTTPStack:"};
inline constinit const pf::Message<void()> clearCookies{"clearCookies"};
inline constinit const pf::Message<bool(const pf::URL&)> URLIsAllowed{"URLIsAllowed:"};

// --- Notes from the configuration classes ---
// The class (a configuration class, answering the class messages below) that
// the SDK enforces itself: its policy is recorded as applied.
// The auth configuration (answers authState); unauthorized or retired locks
// the key master and removes its parked keys.
// NO when the SDK provides secure open-in; otherwise YES unless wrapped.
inline constinit const pf::Message<bool()> isOpenInDisabledByDeveloper{"isOpenInDisabledByDeveloper"};

// --- Host-app and wrapper calls ---
// The bus's pending-check-in flag.
inline constinit const pf::Message<bool()> isCheckInRequested{"isCheckInRequested"};
// The formats of the SDK's pasteboard item types.
inline constinit const pf::ClassMessage<std::set<std::string>()> lwPasteboardTypePrefixes{"lwPasteboardTypePrefixes"};
// The wrapper's private report (a property-list object), kept for every
// later report generation; privateReport reads it back (nil when none).
inline constinit const pf::Message<void(const pf::Id& report)> setPrivateReport{"setPrivateReport:"};
inline constinit const pf::Message<pf::Id()> privateReport{"privateReport"};
// A proxy that reaches the pasteboard unfiltered; nil for nil.
inline constinit const pf::Message<pf::Id(const pf::Id& pasteboard)> proxyForPasteboard{"proxyForPasteboard:"};

// --- Policy state: readers for the other subsystems (no readiness check) ---
// The stored configuration objects of types 101, 109, 114, 104 and 113; nil
// when none is stored.
inline constinit const pf::Message<pf::Id()> pasteboardConfig{"pasteboardConfig"};
inline constinit const pf::Message<pf::Id()> agentCapabilitiesConfig{"agentCapabilitiesConfig"};
inline constinit const pf::Message<pf::Id()> clientTLSConfig{"clientTLSConfig"};
inline constinit const pf::Message<pf::Id()> tunnelingConfig{"tunnelingConfig"};
inline constinit const pf::Message<pf::Id()> dragAndDropConfig{"dragAndDropConfig"};
// The separately keyed cache of types 104 and 114, readable before the
// first-unlock key.
inline constinit const pf::Message<pf::Id()> cachedTunnelingConfig{"cachedTunnelingConfig"};
inline constinit const pf::Message<pf::Id()> cachedClientTLSConfig{"cachedClientTLSConfig"};
inline constinit const pf::Message<std::int64_t()> dragAndDropPolicyType{"dragAndDropPolicyType"};
// Name -> key of the managed apps that may read the secure copy item.
using SecurePasteboardKeys = std::map<std::string, std::shared_ptr<LWSensitiveData>>;
inline constinit const pf::Message<SecurePasteboardKeys()> securePasteboardKeysDict{"securePasteboardKeysDict"};
// Nothing fills the slot: nil.
inline constinit const pf::Message<pf::Id()> derivedCredentialInfo{"derivedCredentialInfo"};
// YES when the app configuration's "global_http_proxy_url" equals the text
// ignoring case; NO for nil.
inline constinit const pf::Message<bool(OptS)> isGlobalHTTPProxyURL{"isGlobalHTTPProxyURL:"};
// Recorded without the readiness test; nothing in the SDK sends them.
inline constinit const pf::Message<Acknowledgement> agentCapabilitiesPolicyApplied{
    "agentCapabilitiesPolicyApplied:message:"};
inline constinit const pf::Message<Acknowledgement> tunnelingPolicyApplied{"tunnelingPolicyApplied:message:"};

// Configured from the server app configuration (after each configurations
// delivery).
inline constinit const pf::Message<void()> configureLogLevel{"configureLogLevel"};
inline constinit const pf::Message<void()> configureChromiumHTTPStack{"configureChromiumHTTPStack"};

// --- Log level from the server app configuration: its expiry timer ---
inline constinit const pf::Message<void(const pf::Id& timer)> updateLogLevelTimerFired{"updateLogLevelTimerFired:"};
inline constinit const pf::Message<void()> cancelUpdateLogLevelTimer{"cancelUpdateLogLevelTimer"};

// --- Passcode extension ---
// "ActivityPasteboardKey", "AppIconData", "PasscodeExtensionBundleId" and
// "PasscodeExtFKData"; an entry without a value is left out.
inline constinit const pf::Message<pf::Plist()> getAppInfo{"getAppInfo"};
// "checkInRequired" NO with "ak" and "sk" data unlocks; anything else (Null
// included) checks in with the client app.
inline constinit const pf::Message<void(const pf::Plist& result)> postPasscodeExtensionResult{
    "postPasscodeExtensionResult:"};
inline constinit const pf::Message<bool()> isAuthenticationRequired{"isAuthenticationRequired"};
// Asks the bus for a check-in; YES when it took the request.
inline constinit const pf::Message<bool(bool waitingForResult, bool force)> doCheckinWaitingForResult{
    "doCheckinWaitingForResult:force:"};

// --- Check-in road (LanternwayImplCheckin*.cpp) ---
// Whether a check-in request was handed to the bus; the result may be absent.
inline constinit const pf::Message<void(bool* handedOver)> updateCheckinTimer{"updateCheckinTimer:"};
// The next check-in date (seconds since 1970) for the stored auth schedule.
inline constinit const pf::Message<double(const LWAuthSchedule& authConfig)> calculateNextCheckinTimeFromAuthConfig{
    "calculateNextCheckinTimeFromAuthConfig:"};
inline constinit const pf::Message<void(const pf::Id& timer)> checkinTimerFired{"checkinTimerFired:"};
inline constinit const pf::Message<void()> cancelCheckinTimer{"cancelCheckinTimer"};
// YES when a limit was passed; the retire flag (may be absent) says which.
inline constinit const pf::Message<bool(bool* retire)> isOutOfTouch{"isOutOfTouch:"};
// The last-check-in-attempt record, in whole seconds since 1970; it only grows.
inline constinit const pf::Message<std::uint64_t()> localLastCheckinAttemptSSE{"localLastCheckinAttemptSSE"};
inline constinit const pf::Message<void(std::uint64_t)> setLocalLastCheckinAttemptSSE{"setLocalLastCheckinAttemptSSE:"};
inline constinit const pf::Message<void()> retireDueToNoClient{"retireDueToNoClient"};
inline constinit const pf::Message<void()> retireLanternwayIfQVClientWasRemoved{"retireLanternwayIfQVClientWasRemoved"};
inline constinit const pf::Message<void()> checkinFailedDueToGuidedAccess{"checkinFailedDueToGuidedAccess"};
inline constinit const pf::Message<void()> guidedAccessChanged{"guidedAccessChanged"};
inline constinit const pf::Message<void()> flipToClientForAuthentication{"flipToClientForAuthentication"};
// The activity logger saw a device lock (the logger object, nil for the engine's own).
inline constinit const pf::Message<void(const pf::Id& logger)> activityLoggerDetectedDeviceLock{
    "activityLoggerDetectedDeviceLock:"};
// The SDK settings of the first check-in answer (an LWSDKSettingsMap).
inline constinit const pf::Message<pf::Id()> settings{"settings"};
// The user-presence prompt (LanternwayImplAuthentication.cpp): whether it can
// be shown, show it (or check in), and whether the passcode extension is up.
inline constinit const pf::Message<bool()> canPromptForAuthentication{"canPromptForAuthentication"};
inline constinit const pf::Message<void()> promptForAuthentication{"promptForAuthentication"};
inline constinit const pf::Message<bool()> isPasscodeExtensionActive{"isPasscodeExtensionActive"};
}  // namespace lw::msg::Lanternway_impl

// --- Local authentication and the passcode extension ---
class LWActivityLogger;

namespace lw::msg::Lanternway_impl {
// Parks the app and shared keys in the keychain behind user presence when
// the passcode policy lets the device stand in, else removes the copy.
inline constinit const pf::Message<void()> updateAuthenticationMechanism{"updateAuthenticationMechanism"};
// Biometrics enrolled, or a passcode set (probed with a keychain item).
inline constinit const pf::ClassMessage<bool()> deviceHasTouchIdOrDevicePasscode{"deviceHasTouchIdOrDevicePasscode"};
inline constinit const pf::Message<bool()> canAppDisplayExtension{"canAppDisplayExtension"};
inline constinit const pf::Message<void()> authenticateUser{"authenticateUser"};
// The activity logger's engine side.
inline constinit const pf::Message<void(LWActivityLogger*)> activityLoggerDetectedInactivity{
    "activityLoggerDetectedInactivity:"};
inline constinit const pf::Message<void(LWActivityLogger*)> activityLoggerDetectedActivity{
    "activityLoggerDetectedActivity:"};
inline constinit const pf::Message<void(LWActivityLogger*, const pf::Bytes& packedRecord)> activityLoggerDidUpdateData{
    "activityLogger:didUpdateData:"};
}  // namespace lw::msg::Lanternway_impl
