#pragma once

// LWAppInterfaceBus: the SDK's one channel to the device-management client
// app. A check-in opens the client app's "lanternway:///checkIn" URL with a
// fresh P-256 public key and salt; the client app answers on the app's own
// scheme ("lw" + bundle identifier) at "/appConfigurationsUpdated" with its
// public key and the app, shared and first-unlock keys and configurations,
// sealed under the bus key both sides derive (LWAppInterfaceBusKey.h). The
// bus checks the answer and hands the results to its delegate (the engine)
// in a fixed order, synchronously. It also answers the client app's log
// request ("/logs"), asks the client app to show a message and reads and
// writes the SDK's general-pasteboard items.
//
// The bus decides nothing about policy: the engine decides when to check in
// and what the results mean. The engine calls it under its own lock; the
// openings and their completions run on the main queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/activity/LWActivityLoggerImpl.h"
#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"
#include "keys/keymaster/LWDummyContainer.h"
#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"
#include "keys/keymaster/LWDummyContainer.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

#include "platform/base/ThreadAnnotations.h"

class LWOpeningWatch;
namespace pf {
class Timer;
}

// Keys of the check-in parameters dictionary.
extern "C" {
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyReportsData;      // data
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyAppName;          // string
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyAppVersion;       // string
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyAppShortVersion;  // string
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyWrapperVersion;   // string or absent
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyIsFirstTime;      // bool
// YES when the key master is locked (holds no app and shared keys); the URL
// carries the inverse.
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys;    // bool
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyEncodedActivity;      // string or absent
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyLibraryVersion;       // string
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyIsForce;              // bool
LW_EXPORT extern const char* const LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult;  // bool
}

// The delegate protocol (every method required). The bus argument is the bus
// object; keys are LWSensitiveData objects of 32 bytes; the settings an
// LWSDKSettingsMap.
LW_EXPORT pf::Protocol* LWAppInterfaceBusDelegateProtocol();

namespace lw::msg::LWAppInterfaceBusDelegate {
using Bus = const pf::Id&;
inline constinit const pf::Message<void(Bus, const pf::Id& settings)> didReceiveSettings{
    "appInterfaceBus:didReceiveSettings:"};
// The plaintext as an LWSensitiveData (wiped when released); nil when the
// pasteboard item did not open.
inline constinit const pf::Message<void(Bus, const pf::Id& configurations)> didReceiveConfigurations{
    "appInterfaceBus:didReceiveConfigurations:"};
inline constinit const pf::Message<void(Bus)> appVerificationFailed{"appInterfaceBusAppVerificationFailed:"};
inline constinit const pf::Message<void(Bus, const pf::Id& appKey, const pf::Id& sharedKey)> didReceiveAppKey{
    "appInterfaceBus:didReceiveAppKey:sharedKey:"};
inline constinit const pf::Message<void(Bus, const pf::Id& firstUnlockKey)> didReceiveFirstUnlockKey{
    "appInterfaceBus:didReceiveFirstUnlockKey:"};
inline constinit const pf::Message<void(Bus, bool waitingForResult, bool force)> needsCheckin{
    "appInterfaceBusNeedsCheckin:waitingForResult:force:"};
inline constinit const pf::Message<void(Bus)> willFlipToAgent{"appInterfaceBusWillFlipToAgent:"};
// NO when the delegate does not use the data.
inline constinit const pf::Message<bool(Bus, const pf::Bytes&)> handleEncryptedActivityData{
    "appInterfaceBus:handleEncryptedActivityData:"};
}  // namespace lw::msg::LWAppInterfaceBusDelegate

// The pasteboard item types; "%@" is the main bundle identifier.
inline constexpr const char* kLWPasteboardTypeConfigurations = "com.quorvane.lanternway.configurations.%@";
inline constexpr const char* kLWPasteboardTypeReports = "com.quorvane.lanternway.Reports.%@";
inline constexpr const char* kLWPasteboardTypeLogs = "com.quorvane.lanternway.Logs.%@";
inline constexpr const char* kLWPasteboardTypeActivity = "com.quorvane.lanternway.datatype.activity";

// The runtime class "LWAppInterfaceBus", the real form of the engine's bus.
// It is also the activity logger's reader of the shared activity record.
class LW_EXPORT LWAppInterfaceBusImpl final : public pf::Object,
                                              public LWAppInterfaceBus,
                                              public LWActivityLoggerReader {
 public:
  static pf::Class* runtimeClass();
  // The process-wide bus, made on first use.
  static std::shared_ptr<LWAppInterfaceBusImpl> sharedInstance();
  // Seconds before a check-in URL that the system could not open is asked
  // for again.
  static constexpr double kOpeningRetryDelay = 60.0;

  // Class operations.
  static const std::string& appScheme();
  static bool isAppScheme(const pf::URL& url);
  static std::set<std::string> lwPasteboardTypePrefixes();
  static bool isQVClientPresent();
  static bool isQVClientBundleID(const std::string& bundleIdentifier);
  static const std::set<std::string>& clientBundleIdentifiers();
  // An error of the "LWHandleURLErrorDomain" with its localized text.
  static std::string errorDescriptionForCode(int code);

  // The check-in request: YES when the URL was built and its opening
  // scheduled on the main queue.
  bool checkinWithParameters(const pf::PlistDictionary& parameters, bool* reportsSealed = nullptr) override;
  // Whether a check-in (or show-message) opening awaits its answer.
  bool checkInRequested() const { return checkInRequested_.load(); }
  bool logsCommandPending() const { return logsCommandPending_.load(); }
  bool appVerificationEnabled() const { return appVerificationEnabled_.load(); }
  // Forgets the check-in values: no bus key until the next request and answer.
  void retire() override;
  // The current bus key, derived anew; null without one.
  std::shared_ptr<LWSensitiveData> busKey();
  // Answers a log request: stages the sealed log export; the completion
  // gets whether it was staged.
  void writeLogsToPasteboardWithCompletion(std::function<void(bool)> completion);
  std::shared_ptr<LWSensitiveMutableData> getPasscodeExtensionFK();
  // YES when the show-message URL was opened.
  bool displayMessageOpened(const std::string& message);

  // Pasteboard items.
  void writeEncryptedReports(const std::optional<pf::Bytes>& sealed);
  void writeActivityData(const pf::Bytes& record, const std::optional<pf::Bytes>& key) override;
  std::optional<std::vector<pf::Bytes>> readActivitiesWithKey(const std::optional<pf::Bytes>& key);
  // LWActivityLoggerReader: the same, the key kept in its secret bytes.
  std::optional<std::vector<pf::Bytes>> readActivitiesWithKey(const pf::SecretBytes* key) override;

  // Where the logs come from (the log store's export); the default exports
  // nothing.
  using LogExporter = std::function<void(std::function<void(std::optional<pf::Bytes>)>)>;
  void setLogExporter(LogExporter exporter);

  // LWAppInterfaceBus, as the engine sees it.
  void setDelegate(const pf::Id& delegate) override;
  pf::Id delegate() override;
  // Ends the opening-dialog watch: the bus observes no notification afterwards.
  void stop() override;
  void readConfigurations() override;
  LWBusURLOutcome handleURL(const pf::URL& url, const std::optional<std::string>& sourceApplication) override;
  void didEnterBackground() override;
  void didEnterForeground() override;
  bool isReadyToTerminate() override;
  bool isCheckInPending() override { return checkInRequested(); }
  bool writeReports(const pf::Bytes& reports) override;
  void displayMessage(const std::string& message) override { displayMessageOpened(message); }
  bool isQVClientInstalled() override { return isQVClientPresent(); }

  LWAppInterfaceBusImpl();

 private:
  static std::string base64OfText(const std::string& text);
  static std::string bundleDisplayName();
  static std::string mainBundleIdentifier();
  LWBusURLOutcome handleAnswer(const pf::URL& url, const std::string& source);
  LWBusURLOutcome handleLogRequest(const pf::URL& url, const std::string& source);
  void openCheckinURL(const pf::URL& url, bool waiting, bool force);
  // Older systems: openURL: without a completion, the dialog followed by the watch.
  void openCheckinURLWithoutCompletion(const pf::URL& url, bool waiting, bool force);
  // The user refused the opening: asked again at once while active.
  void openingRefused(bool waiting, bool force);
  // The system could not open it (no confirmation was shown): asked again
  // when the retry timer fires.
  void openingFailed(bool waiting, bool force);
  // The bus key of the current check-in's values, or of the superseded
  // check-in's (the one before the last request), with CLIENTPUBKEY in
  // place of the stored one when given; null without one.
  enum class KeyPair { Current, Superseded };
  std::shared_ptr<LWSensitiveData> busKeyFor(KeyPair pair, const pf::Bytes* clientPubKey, bool appVerification);
  // Whether SEALEDKEY opens under the superseded check-in's values: a late
  // answer to the request before the last one (logged), not a failed app
  // verification.
  bool answersSupersededRequest(const std::optional<pf::Bytes>& sealedKey, const std::optional<pf::Bytes>& clientPubKey,
                                bool appVerification);
  // Seals under the current bus key; nullopt without a key.
  std::optional<pf::Bytes> sealUnderBusKey(pf::ByteView plaintext);
  void stage(const std::optional<pf::Bytes>& data, const std::string& type);
  void stageLogs(const pf::Bytes& sealed);
  std::optional<std::vector<pf::Bytes>> activitiesUnder(const pf::ByteView* key);
  // The engine does not take every callback yet: a message the delegate
  // does not answer is dropped rather than raised.
  template <class Sig, class... A>
  void tellDelegate(const pf::Message<Sig>& message, A&&... args) {
    pf::Id target = delegate();
    if (target && pf::respondsToSelector(target.get(), message)) {
      message(target, pf::retain(this), std::forward<A>(args)...);
    }
  }

  std::atomic<bool> checkInRequested_{false};
  std::atomic<bool> logsCommandPending_{false};
  std::atomic<bool> appVerificationEnabled_{false};
  pf::WeakId delegate_;
  // The check-in values, guarded: the log export reads the key on a global queue.
  mutable pf::Mutex mutex_;
  std::shared_ptr<LWDummyContainer> appPrivKey_ PF_GUARDED_BY(mutex_);
  pf::Bytes appPubKey_ PF_GUARDED_BY(mutex_);
  pf::Bytes clientPubKey_ PF_GUARDED_BY(mutex_);
  pf::Bytes busKeySalt_ PF_GUARDED_BY(mutex_);
  // The values the last request replaced: a late answer to that request
  // opens under them and is told apart from a failed app verification.
  std::shared_ptr<LWDummyContainer> supersededPrivKey_ PF_GUARDED_BY(mutex_);
  pf::Bytes supersededSalt_ PF_GUARDED_BY(mutex_);
  std::optional<pf::Bytes> executableDigest_ PF_GUARDED_BY(mutex_);
  LogExporter logExporter_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<LWOpeningWatch> openingWatch_;  // main thread only
  std::shared_ptr<pf::Timer> retryTimer_;         // main thread only
};
