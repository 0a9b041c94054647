#pragma once

// The engine's companions, each reached through a narrow interface holding
// what the engine needs of it: the configuration and report stores, the bus
// to the client app, the activity logger, the analytics recorder, the
// networking (still a least implementation), the user-interface protections
// (provided by dlp/ when the library loads) and the method-exchange and
// decoration hooks. The engine asks LWEngineCompanions for them at set-up; a
// test installs doubles with LWEngineCompanions::install and puts the
// defaults back with reset.
//
// These are plain C++ interfaces: only the engine calls them, nothing finds
// them by name, so they carry no runtime class.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "policy/LWConfigurationStore.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

// Local authentication: the logger's engine side and the policy it keeps.
class LWActivityLoggerDelegate;
struct LWActivityPasscodeConfig;

// Codes of the "LWHandleURLErrorDomain".
inline constexpr const char* kLWHandleURLErrorDomain = "LWHandleURLErrorDomain";
enum LWHandleURLError : int {
  LWHandleURLErrorInvalidURL = -1,
  LWHandleURLErrorInvalidScheme = -2,
  LWHandleURLErrorMissingClientKey = -3,
  LWHandleURLErrorNoBusKey = -4,
};

// The bundle identifier of the client app's main edition.
inline constexpr const char* kLWClientAppBundleIdentifier = "com.quorvane.fieldhand";

// What the bus made of an incoming URL.
struct LWBusURLOutcome {
  bool taken = false;            // the URL was the SDK's to handle
  std::optional<int> errorCode;  // an LWHandleURLError, when it failed
  std::string errorDescription;  // its localized description
  bool fromClientApp = false;    // the source application passed the client check
};

class LW_EXPORT LWReportStore {
 public:
  virtual ~LWReportStore() = default;
  virtual void saveReports() = 0;
  // Every stored report as one serialized report message, in the store's
  // order; with reset, the reports handed out are emptied afterwards.
  virtual std::vector<pf::Bytes> reportsDataArray(bool reset) {
    (void)reset;
    return {};
  }
  virtual void resetReports() {}
  // The first-unlock key arrived / the client app is gone: the store moves
  // to the file of that state.
  virtual void firstUnlocked() {}
  virtual void retireDueToNoClient() {}
  // The app's largest icon as PNG data (LWAppIcon); none when not found.
  virtual std::optional<pf::Bytes> appIconData() { return std::nullopt; }

  // Reports: a foreground session the analytics recorder closed (start in
  // seconds since 1970, offset in minutes east of GMT, length in seconds).
  virtual void addAnalyticsSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration) {
    (void)startTime;
    (void)timeZoneOffset;
    (void)duration;
  }
};

class LW_EXPORT LWAppInterfaceBus {
 public:
  virtual ~LWAppInterfaceBus() = default;
  // The engine, held weakly; nil drops it.
  virtual void setDelegate(const pf::Id& delegate) = 0;
  virtual pf::Id delegate() = 0;
  virtual void stop() = 0;
  virtual void readConfigurations() = 0;
  virtual LWBusURLOutcome handleURL(const pf::URL& url, const std::optional<std::string>& sourceApplication) = 0;
  virtual void didEnterBackground() = 0;
  virtual void didEnterForeground() = 0;
  virtual bool isReadyToTerminate() = 0;
  virtual bool isCheckInPending() = 0;
  // YES when the reports were sealed under the bus key and staged for the
  // client app; NO leaves them with the caller (no bus key yet).
  virtual bool writeReports(const pf::Bytes& reports) = 0;
  // Asks the client app to show the message.
  virtual void displayMessage(const std::string& message) = 0;
  // --- Check-in road ---
  // YES when the request was taken (NO while one is pending or without the
  // client app). REPORTSSEALED, when given, receives whether the request
  // carries the reports (sealed under the previous check-in's bus key).
  virtual bool checkinWithParameters(const pf::PlistDictionary& parameters, bool* reportsSealed = nullptr) {
    (void)parameters;
    if (reportsSealed) *reportsSealed = false;
    return false;
  }
  // Whether the client app is installed (the app can open "lanternway:").
  virtual bool isQVClientInstalled() { return false; }
  // Drops the key pair, the client's public key and the salt.
  virtual void retire() {}
  // Local authentication: the packed activity record for the shared item,
  // sealed under the activity key.
  virtual void writeActivityData(const pf::Bytes& record, const std::optional<pf::Bytes>& key) {
    (void)record;
    (void)key;
  }
  // The formats of the SDK's pasteboard item types ("%@" stands for a
  // bundle identifier); the same for every bus.
  virtual std::set<std::string> pasteboardTypePrefixes() {
    return {"com.quorvane.lanternway.datatype.activity", "com.quorvane.lanternway.configurations.%@",
            "com.quorvane.lanternway.Reports.%@", "com.quorvane.lanternway.Logs.%@"};
  }
};

class LW_EXPORT LWActivityLogger {
 public:
  virtual ~LWActivityLogger() = default;
  virtual void setActivityReader(const std::weak_ptr<LWAppInterfaceBus>& reader) = 0;
  virtual void setPasscodeConfig(bool passcodeRequirement) = 0;
  virtual void start() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual bool isActive() = 0;
  virtual void logEvent() = 0;
  // NO while no passcode policy asks for authentication.
  virtual bool isAuthenticationRequired() { return false; }
  // The key of the shared activity item; none before one was made.
  virtual std::shared_ptr<const pf::SecretBytes> activityPasteboardKey() { return nullptr; }
  virtual void updateActivityToCurrentTimeWithUserLoggedOut(bool loggedOut) { (void)loggedOut; }
  // --- Check-in road ---
  // The last activity's packed client data; none without an activity date.
  virtual std::optional<pf::Bytes> clientPackedActivityData() { return std::nullopt; }
  // Merges a record the client app carried.
  virtual void updateWithData(const std::optional<pf::Bytes>& packed) { (void)packed; }

  // --- Local authentication ---
  // The engine's side of the logger, held weakly.
  virtual void setLoggerDelegate(std::weak_ptr<LWActivityLoggerDelegate> delegate) { (void)delegate; }
  // A new passcode policy in full (timeout, key, device-lock listeners).
  virtual void adoptPasscodeConfiguration(const LWActivityPasscodeConfig& config);
  // Reads the shared record first.
  virtual bool isUserLoggedOut() { return false; }
  virtual void updateActivityToCurrentTime() {}
  // The last activity's date (seconds since 1970); none without one.
  virtual std::optional<double> lastActivityDate() { return std::nullopt; }
};

class LW_EXPORT LWAppAnalytics {
 public:
  virtual ~LWAppAnalytics() = default;
  virtual void beginSession() = 0;
  virtual void endSession() = 0;

  // Reports: where closed sessions go (the engine's report store, which
  // outlives the recorder).
  virtual void setReportStore(LWReportStore* store) { (void)store; }
};

// The networking subsystem: its URL-protocol classes and the bridge to the
// external HTTP stack.
class LW_EXPORT LWNetworking {
 public:
  virtual ~LWNetworking() = default;
  virtual void registerProtocolClass(const std::string& name) = 0;
  virtual void unregisterProtocolClass(const std::string& name) = 0;
  // LWChromiumURLProtocol setLogLevel:.
  virtual void setLogLevel(int level) = 0;
  // LWURLProtocolHelper cleanup (the app terminates).
  virtual void cleanup() = 0;
  // LWChromiumURLProtocol isEnabled, setEnable:, enableCache:, clearCookies.
  virtual bool isChromiumEnabled() = 0;
  virtual void setChromiumEnabled(bool enabled) = 0;
  virtual void enableCache(bool enabled) = 0;
  virtual void clearCookies() = 0;
  // LWTunnelingURLProtocol URLIsAllowed:.
  virtual bool URLIsAllowed(const pf::URL& url) = 0;
  // LWTunnelingDiagnosticsManager newRunWithURL:resultHandler:; the handler
  // gets each result (nil at the end) and the run id. 0: no run was made.
  using DiagnosticsHandler = std::function<void(const pf::Id& result, std::int64_t runID)>;
  virtual std::int64_t newDiagnosticsRun(const pf::URL& url, DiagnosticsHandler handler) {
    (void)url;
    (void)handler;
    return 0;
  }
  // Policy state: LWChromiumURLProtocol setupPolicy:, the tunnelling policy
  // (a serialized PBLWTunnelingPolicy) for the external HTTP stack; it does
  // nothing while that stack is absent.
  virtual void setupPolicy(const pf::Bytes& tunnelingPolicy) { (void)tunnelingPolicy; }
};

// The user-interface protections the engine drives.
class LW_EXPORT LWInterfaceProtection {
 public:
  virtual ~LWInterfaceProtection() = default;
  // LWScreenshotBlurringHelper, on the main thread.
  virtual void injectBlurredViews() = 0;
  virtual void removeBlurredViews() = 0;
  // LWPasteboardManager flushToPasteboard.
  virtual void flushToPasteboard() = 0;
  // LWApplicationAccessControl enableAccessControl, updateAccessControlState.
  virtual void enableAccessControl() = 0;
  virtual void updateAccessControlState() = 0;
  // LWUIPasteboardProxy proxyForPasteboard:: a proxy that reaches the
  // pasteboard unfiltered; nil for nil.
  virtual pf::Id proxyForPasteboard(const pf::Id& pasteboard) {
    (void)pasteboard;
    return nullptr;
  }
};

// Method exchange and delegate decoration (by default LWMethodSwizzleUtil
// and LWAppDelegateDecorator).
class LW_EXPORT LWEngineHooks {
 public:
  virtual ~LWEngineHooks() = default;
  virtual void swizzleClasses(const std::vector<std::string>& classNames) = 0;
  // Every class ever exchanged back to its original methods (its flag off).
  virtual void disableSwizzling() = 0;
  virtual pf::Id decorateObject(const pf::Id& appDelegate) = 0;
  virtual pf::Id restoreObject(const pf::Id& appDelegate) = 0;
};

// Where the engine gets its companions. Each factory is called at set-up;
// the class-level cleaners on a first launch.
struct LW_EXPORT LWEngineCompanions {
  std::function<std::unique_ptr<LWConfigurationStore>()> makeConfigurationStore;
  std::function<std::unique_ptr<LWReportStore>()> makeReportStore;
  std::function<std::shared_ptr<LWAppInterfaceBus>()> sharedBus;
  std::function<std::unique_ptr<LWActivityLogger>()> makeActivityLogger;
  std::function<std::unique_ptr<LWAppAnalytics>()> makeAnalytics;
  std::function<void()> cleanConfigurationsOnFirstLaunch;
  std::function<void()> cleanReportsOnFirstLaunch;
  std::shared_ptr<LWNetworking> networking;
  std::shared_ptr<LWInterfaceProtection> interfaceProtection;
  std::shared_ptr<LWEngineHooks> hooks;

  // The companions in force (the least ones, with the real hooks, until a
  // test installs others).
  static LWEngineCompanions current();
  // Unset members keep the least companions.
  static void install(LWEngineCompanions companions);
  static void reset();
  static LWEngineCompanions least();
  // The user-interface protections register the maker of their companion
  // when the library loads (the engine does not include them); until then,
  // and in a library without them, the least one stands in.
  static void provideInterfaceProtection(std::function<std::shared_ptr<LWInterfaceProtection>()> make);
  // Likewise the networking (its URL-protocol classes and the external-stack
  // bridge).
  static void provideNetworking(std::function<std::shared_ptr<LWNetworking>()> make);
};
