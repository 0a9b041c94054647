#pragma once

// The engine "Lanternway_impl": the one object behind the facade Lanternway.
// A runtime class, because the application class, the app-delegate
// decorator, the key master and the wrapper reach it by selector (its
// messages are in LanternwayImplMessages.h). Its companions (stores, bus,
// activity logger, analytics, networking, interface protection) are reached
// through LWEngineCompanions.h.
//
// The engine lock is the object's own recursive monitor (pf::Synchronized on
// the engine); a raised exception releases it as it passes. Lock order:
// engine lock, then the key master's lock, then the queues' own locks. The
// key master's lock-change notice arrives holding its lock, so the engine
// answers it without taking the engine lock (it only queues the delegate
// call on the main queue). The ready condition is never waited on while the
// engine lock is held, and it is broadcast outside the engine lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/dispatch/Sync.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/base/ThreadAnnotations.h"

namespace pf {
class Application;
class ClassBuilder;
}
class LWSDKSettingsMap;

namespace lw::msg::Lanternway_impl {
// startWithLaunchOptions: has run past its checks (the application class
// asks, to tell an app that never started the SDK).
inline constinit const pf::Message<bool()> wasStarted{"wasStarted"};
}  // namespace lw::msg::Lanternway_impl

// A shared pointer read and replaced under a mutex of its own.
template <class T>
class LWGuardedPointer {
 public:
  std::shared_ptr<T> load() const {
    pf::MutexLock lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    pf::MutexLock lock(mutex_);
    value_.swap(value);
    return value;
  }

 private:
  mutable pf::Mutex mutex_;
  std::shared_ptr<T> value_ PF_GUARDED_BY(mutex_);
};

// User-defaults keys of the engine.
inline constexpr const char* kLWFirstLaunchKey = "LanternwayFirstLaunch";
inline constexpr const char* kLWFirstTimeCheckinKey = "LanternwayFirstTimeCheckinKey";
inline constexpr const char* kLWFirstCheckinKey = "LanternwayFirstCheckin";
// The legacy keychain item of the last-check-in-attempt record.
inline constexpr const char* kLWLastCheckinAttemptService = "com.quorvane.lanternway.LastCheckinAttemptSSEKey";
inline constexpr const char* kLWLastCheckinAttemptFileName = "LLCA";
// Identifier of the first-unlock-derived key that seals the "LLCA" file.
inline constexpr const char* kLWLastCheckinAttemptKeyIdentifier = "Crumpet Dashing Velvety";
inline constexpr const char* kLWReadyConditionName = "LanternwayisReadyCondition";
inline constexpr const char* kLWUnableToStartException = "Lanternway unable to start";
inline constexpr const char* kLWResourceBundleName = "LanternwayResources";

class LW_EXPORT Lanternway_impl : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  ~Lanternway_impl() override;

  // The engine singleton of the running app process, null when none.
  static std::shared_ptr<Lanternway_impl> shared();
  static std::string mainBundleIdentifier();
  // The SDK's own URL scheme: "lw" followed by the main bundle identifier.
  static std::string appScheme();
  // The path of the last-check-in-attempt file in "AppData"; empty when the
  // folder cannot be made.
  static std::string lastCheckinAttemptFilePath();

 private:
  // The wrapper's calls: passcode extension, private report, pasteboard
  // proxy, tunnel (LanternwayImplWrapper.cpp).
  static void addWrapperMethods(pf::ClassBuilder& builder);
  // The message table, by facility: set-up, start, stop, readiness and the
  // life cycle (LanternwayImplLifecycleMethods.cpp), the policy getters, the
  // notices to the host app, the notes from the configuration classes, the
  // host app's calls (one file each).
  static void addLifecycleMethods(pf::ClassBuilder& builder);
  static void addPolicyGetterMethods(pf::ClassBuilder& builder);
  static void addHostNoticeMethods(pf::ClassBuilder& builder);
  static void addConfigurationNoteMethods(pf::ClassBuilder& builder);
  static void addHostCallMethods(pf::ClassBuilder& builder);

  // Construction, run once by the set-up class method.
  void construct(const pf::Id& delegate, bool watchDelegate, const std::optional<std::string>& wrapperVersion,
                 bool usePasscodeExtension);
  void firstLaunchCleanup();
  void checkAndSetDelegate(const pf::Id& delegate);
  // The delegate while it lives; an Error line the first time it is found gone.
  pf::Id liveDelegate();
  void warnWithoutOwnScheme(pf::Application& app);
  // An Error line when CALL runs on another thread than the main thread.
  static void warnOffMainThread(const char* call);
  void start(const pf::PlistDictionary& launchOptions);
  void stopEngine();
  void notifyReady();
  bool openURL(const pf::URL& url, const std::optional<std::string>& source, const pf::Plist& annotation);
  void handleLaunchURL(const pf::PlistDictionary& launchOptions);
  // Answers whether a check-in request was handed to the bus.
  bool updateCheckinTimer();
  // The reports envelope (a binary property list of serialized reports);
  // none without reports to hand over. With reset the store is emptied of
  // what the envelope carries; without it reportsHandedOver() does that once
  // the bus took the envelope (LanternwayImplReports.cpp).
  std::optional<pf::Bytes> generateReports(bool reset);
  void reportsHandedOver();
  void didBecomeActive();
  void willResignActive(const pf::Id& app);
  void handleEvent(const pf::Id& event);
  void blur();
  void unblur();
  void noticeToDelegate(const pf::Message<void(const pf::Id&)>& notice);
  std::int64_t policy(LWPolicyValue which, const char* method);
  // The stored policy for a notice, ready or not (a notice never raises).
  std::int64_t storedPolicy(LWPolicyValue which);
  static void setShared(std::shared_ptr<Lanternway_impl> engine);
  void registerProtocolClasses();
  void unregisterProtocolClasses();
  void checkFirstUnlock(const char* method) const;
  pf::Id deriveKey(bool shared, const std::optional<std::string>& identifier, pf::ErrorOut error);
  void acknowledge(std::int64_t state, const std::optional<std::string>& message, int typeId);
  // Queues BODY on the main queue with the delegate and the facade, when the
  // delegate then responds to SEL.
  void tellDelegate(pf::Sel sel, std::function<void(const pf::Id& delegate, const pf::Id& facade)> body);

  pf::WeakId delegate_;
  // A delegate was given and its loss not yet reported: the engine holds it
  // weakly, and an app that does not keep it loses every callback.
  bool delegateGiven_ = false;
  bool delegateLossReported_ = false;
  bool usingLegacySerialization_ = false;
  std::unique_ptr<LWConfigurationStore> configurations_;
  std::unique_ptr<LWReportStore> reports_;
  std::optional<std::string> wrapperVersion_;
  std::atomic<bool> useCachingForURLRequests_{false};
  bool usePasscodeExtension_ = false;
  std::weak_ptr<LWAppInterfaceBus> bus_;
  bool watchDelegate_ = false;
  bool appVerificationFailed_ = false;
  std::unique_ptr<LWActivityLogger> activityLogger_;
  std::unique_ptr<LWAppAnalytics> analytics_;
  // The ready condition behind its own leaf mutex (held for nothing else).
  // Not std::atomic<std::shared_ptr>: its lock bit is invisible to the
  // thread sanitizer, which then reports every reader against stop.
  LWGuardedPointer<pf::Condition> readyCondition_;
  pf::WeakId networkingDelegate_;
  std::atomic<bool> promptedForAuthentication_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> started_{false};
  bool enableChromium_ = false;
  LWEngineCompanions companions_;
  pf::Id privateReport_;

  // --- Check-in road (LanternwayImplCheckin*.cpp) ---
  static void addCheckinMethods(pf::ClassBuilder& builder);
  static void addCheckinRecordMethods(pf::ClassBuilder& builder);
  static void addBusDelegateMethods(pf::ClassBuilder& builder);
  bool doCheckin(bool waiting, bool force);
  void evaluateCheckinTimer(bool* handedOver);
  std::optional<std::string> encodedActivity();
  void retireForMissingClient();
  void retireIfClientWasRemoved();
  void checkinFailedDueToGuidedAccess();
  void guidedAccessChanged();
  void stopObservingGuidedAccess();
  void flipToClientForAuthentication();
  void firstUnlockArrived();
  void stopCheckinRoad();
  void receiveSettings(const pf::Id& settings);
  void receiveConfigurations(const pf::Id& delivered);
  bool receiveEncryptedActivity(const pf::Bytes& sealed);
  std::uint64_t readStoredLastCheckinAttempt() const;
  bool storeLastCheckinAttempt(std::uint64_t seconds) const;
  pf::Id checkinTimer_;
  std::uint64_t localLastCheckinAttemptSSE_ = 0;
  LWGuardedPointer<LWSDKSettingsMap> internalSettings_;
  pf::Id guidedAccessObserver_;
  // --- Local authentication and the passcode extension
  // (LanternwayImplAuthentication.cpp) ---
  static void addAuthenticationMethods(pf::ClassBuilder& builder);
  // Makes the engine the activity logger's delegate.
  void attachActivityLoggerDelegate();
  // The delegate's answer to a query of LanternwayDelegatePrivate: NO
  // without the passcode extension or when the delegate lacks the method.
  bool askPasscodeDelegate(const pf::Message<bool()>& query);
  // Check-in with waiting NO, force NO.
  void checkInForAuthentication();
  // The stored passcode policy in full (timeout, key, device-lock
  // listeners) to the activity logger; the bare requirement without one.
  void passcodeConfigToLogger();
  // The logger's engine side, forwarding to the engine's messages.
  std::shared_ptr<LWActivityLoggerDelegate> activityLoggerDelegate_;
  // --- Policy state and the settings from the server app configuration
  // (LanternwayImplPolicy.cpp, LanternwayImplSettings.cpp) ---
  static void addPolicyStateMethods(pf::ClassBuilder& builder);
  static void addSettingsMethods(pf::ClassBuilder& builder);
  // The stored configuration object of a type, under the engine lock.
  pf::Id storedConfiguration(int typeId);
  void configureLogLevel();
  void configureChromiumHTTPStack();
  // Main queue: a new one-shot timer that fires at DATE (Unix seconds).
  void scheduleLogLevelTimer(double date);
  // The exported logs' descriptions of the app and tunnelling configurations.
  void installDebugInfoSources();
  // The log-level timer; made, replaced and dropped on the main queue only.
  pf::Id updateLogLevelTimer_;
};
