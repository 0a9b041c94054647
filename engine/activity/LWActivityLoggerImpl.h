#pragma once

// The activity logger: decides when the user has been inactive longer than
// the passcode policy allows and notices device locks the policy cares
// about. The time of the last activity is shared by every managed app on the
// device (the reader hands in the shared record before each check), so
// activity in one app counts for all.
//
// A check runs at start and on a one-shot timer armed for the time left
// until the maximum; a began touch refreshes the record while the user is
// active; pause and stop disarm it. Device locks arrive as the Darwin
// notifications the passcode policy names and are acted on at the next
// start while the app is active.
//
// The engine calls it on the main thread under its lock; the Darwin callback
// and the device-lock steps take the logger's own recursive lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/activity/LWActivityLoggerRecord.h"
#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/SecretBytes.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

// The passcode policy as the logger needs it.
struct LW_EXPORT LWActivityPasscodeConfig {
  bool passcodeRequired = true;
  // Whole seconds; unknown when only the requirement was handed over, and
  // then the maximum is the default hour.
  std::optional<std::int64_t> inactivityTimeout;
  // The key sealing the shared record and "LA.plist"; nil when none.
  std::shared_ptr<const pf::SecretBytes> activityPasteboardKey;
  bool shouldLockContainerOnDeviceLock = false;
  std::vector<std::string> listOfListeners;  // Darwin notification names
};

class LWActivityLoggerImpl;

// The engine's side.
class LW_EXPORT LWActivityLoggerDelegate {
 public:
  virtual ~LWActivityLoggerDelegate() = default;
  virtual void activityLoggerDetectedInactivity(LWActivityLoggerImpl& logger) = 0;
  virtual void activityLoggerDetectedActivity(LWActivityLoggerImpl& logger) = 0;
  // The packed record, for the shared item.
  virtual void activityLoggerDidUpdateData(LWActivityLoggerImpl& logger, const pf::Bytes& packed) = 0;
  virtual void activityLoggerDetectedDeviceLock(LWActivityLoggerImpl& logger) = 0;
  // While the passcode extension is on screen no timer is armed.
  virtual bool isPasscodeExtensionActive() { return false; }
};

// Where the shared records come from (the bus, or the shared item itself).
class LW_EXPORT LWActivityLoggerReader {
 public:
  virtual ~LWActivityLoggerReader() = default;
  // The packed records readable under KEY: empty when none, nullopt for a
  // nil key.
  virtual std::optional<std::vector<pf::Bytes>> readActivitiesWithKey(const pf::SecretBytes* key) = 0;
};

class LW_EXPORT LWActivityLoggerImpl final : public LWActivityLogger {
 public:
  enum State : int { Stopped = 0, Running = 1, Paused = 2 };

  explicit LWActivityLoggerImpl(std::weak_ptr<LWActivityLoggerDelegate> delegate = {});
  ~LWActivityLoggerImpl() override;

  // The engine's calls.
  void setActivityReader(const std::weak_ptr<LWAppInterfaceBus>& reader) override;
  // The stored policy's passcode requirement: keeps the full configuration
  // set last (moving its listeners again), or a bare one without it.
  void setPasscodeConfig(bool passcodeRequirement) override;
  void start() override;
  void pause() override;
  void stop() override;
  bool isActive() override;
  void logEvent() override;

  void setDelegate(std::weak_ptr<LWActivityLoggerDelegate> delegate);
  // The engine's calls of local authentication.
  void setLoggerDelegate(std::weak_ptr<LWActivityLoggerDelegate> delegate) override {
    setDelegate(std::move(delegate));
  }
  void adoptPasscodeConfiguration(const LWActivityPasscodeConfig& config) override { setPasscodeConfiguration(config); }
  std::optional<double> lastActivityDate() override;
  void setReader(std::weak_ptr<LWActivityLoggerReader> reader);
  // Moves the device-lock listeners, then keeps the configuration.
  void setPasscodeConfiguration(std::optional<LWActivityPasscodeConfig> config);

  void updateWithData(const std::optional<pf::Bytes>& packed) override;
  std::optional<pf::Bytes> clientPackedActivityData() override;
  void updateActivityToCurrentTime() override;
  void updateActivityToCurrentTimeWithUserLoggedOut(bool loggedOut) override;
  bool isUserLoggedOut() override;
  bool isAuthenticationRequired() override;

  LWAppActivity lastActivity();
  std::shared_ptr<const pf::SecretBytes> activityPasteboardKey() override;
  std::optional<LWActivityPasscodeConfig> passcodeConfig();
  int state();
  double maxInactivityDuration();
  double inactivityDurationFromLastActivity(const LWAppActivity& record);

  // Device lock.
  void markContainerLock();
  void checkAppStateAndLockContainerIfNeeded();

  // "LA.plist" in the backup-excluded "AppData" folder.
  static std::optional<std::string> activityFilePath();
  // The Darwin observer identity of the device-lock listeners.
  static constexpr const char* kQVLWDeviceLockObserverId = "com.lanternway.passcode.manager";

 private:
  void delayedStart();
  void updateActivity();
  void readLastActivity();
  void cancelTimer();
  void armTimer(double seconds);
  void writeActivity();
  void writeActivityFile();
  void readActivityFile();
  void migrateLegacyRecord();
  void setupListeners(const std::vector<std::string>& names);
  void tearDownListeners(const std::vector<std::string>& names);
  void setLastActivity(LWAppActivity record);
  static std::optional<double> recordedAt(const LWAppActivity& record);
  // Makes RECORD the one in force unless the one in force is newer.
  void keepInForce(const LWAppActivity& record);
  bool isOlderThanInForce(const LWAppActivity& record);

  // Lets callbacks queued before the logger went find it gone.
  // Recursive: a report may reach back into the logger from its callback.
  struct Alive {
    pf::RecursiveMutex mutex;
    LWActivityLoggerImpl* logger PF_GUARDED_BY(mutex) = nullptr;
  };
  std::shared_ptr<Alive> alive_;

  pf::RecursiveMutex mutex_;
  bool active_ PF_GUARDED_BY(mutex_) = false;
  bool needsDelayedStart_ PF_GUARDED_BY(mutex_) = true;
  bool lockContainerAfterAppBecomesActive_ PF_GUARDED_BY(mutex_) = false;
  std::weak_ptr<LWActivityLoggerDelegate> delegate_ PF_GUARDED_BY(mutex_);
  std::weak_ptr<LWActivityLoggerReader> reader_ PF_GUARDED_BY(mutex_);
  std::optional<LWActivityPasscodeConfig> passcodeConfig_ PF_GUARDED_BY(mutex_);
  int state_ PF_GUARDED_BY(mutex_) = Stopped;
  LWAppActivity lastActivity_ PF_GUARDED_BY(mutex_);
  // The newest record taken from the shared item or a check-in answer; a
  // pause does not drop it.
  std::optional<LWAppActivity> inForce_ PF_GUARDED_BY(mutex_);
  // When a logout in force was first taken: the clock's date and the
  // device's ticks then.
  struct Taken {
    double date = 0;
    std::uint64_t ticks = 0;
  };
  Taken logoutTaken_ PF_GUARDED_BY(mutex_);
  pf::Id checkActivityTimer_ PF_GUARDED_BY(mutex_);
  pf::Id backgroundObserver_ PF_GUARDED_BY(mutex_);
};
