/*
 * Replaces the engine's companions with doubles that write the actions they are asked for to one
 * shared journal and take their answers from one shared script. RecordingCompanions installs them
 * for its lifetime: the engine then obtains its store, reports, logger and analytics from
 * factories, while the bus, networking, protection and hooks are single instances. Because script
 * values are read at the moment of each call, a test can change an answer while the engine runs.
 * TestDelegate plays the app's side and writes the engine's notices to the journal it is given, so
 * with a common journal the order of engine actions and delegate notices can be compared.
 */
#include "EngineDoubles.h"

#include <algorithm>
#include <atomic>

#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace lwtest {

namespace {

using JournalRef = std::shared_ptr<Journal>;
using ScriptRef = std::shared_ptr<EngineScript>;

// Plain queries leave no journal entry, so a test sees only the changes the engine requests. The
// scripted state does not follow those changes: after an unauthorize request the answers stay as
// they were until the test alters the script.
class Store final : public LWConfigurationStore {
 public:
  Store(JournalRef j, ScriptRef s) : j_(std::move(j)), s_(std::move(s)) {}
  std::uint64_t lastSuccessfulCheckinSSE() override { return s_->lastSuccessfulCheckinSSE; }
  void unauthorizeDueToBadFirstCheckinURL() override { j_->add("unauthorize"); }
  pf::Plist internalAppConfig() override { return s_->internalAppConfig; }
  pf::Plist appConfig() override { return s_->appConfig; }
  // One scripted number answers for whichever policy is asked, so a test cannot give two policies
  // different values through this store.
  std::int64_t policyValue(LWPolicyValue) override { return s_->policyValue; }
  std::optional<std::string> authMessage() override { return std::nullopt; }
  std::set<std::string> openInWhitelist() override { return {}; }
  std::vector<std::string> excludedAppleActivityTypes() override { return {}; }
  std::optional<bool> passcodeRequirement() override { return s_->passcodeRequirement; }
  void setState(std::int64_t state, const std::optional<std::string>& message, int type) override {
    // The type comes first in the entry although it is the last parameter: state 1 for type 104
    // with message "x" gives "state:104=1" and then "message:x". Without a message the second
    // entry is left out.
    j_->add("state:" + std::to_string(type) + "=" + std::to_string(state));
    if (message) j_->add("message:" + *message);
  }
  void willExit() override { j_->add("store.willExit"); }
  pf::Id configurationOfType(int type) override {
    // An entry in the map wins even if it holds nil. Only type 104 has a fallback, the separate
    // tunneling configuration, and that applies just when the map has no entry for it.
    if (auto found = s_->configurations.find(type); found != s_->configurations.end()) return found->second;
    return type == 104 ? s_->tunnelingConfig : nullptr;
  }
  pf::Id cachedConfigurationOfType(int type) override {
    // There is no fallback here, not even for type 104: a tunneling configuration set in the
    // script counts as current but not as cached.
    auto found = s_->cachedConfigurations.find(type);
    return found == s_->cachedConfigurations.end() ? nullptr : found->second;
  }
  std::optional<std::string> passcodeExtensionBundleIdentifier() override { return s_->passcodeExtensionBundleId; }
  std::optional<LWAuthSchedule> authSchedule() override { return s_->authSchedule; }
  std::int32_t clientCapabilities() override { return s_->clientCapabilities; }
  void importConfigurations(pf::ByteView delivered) override {
    // The delivered bytes go into the entry as text with an explicit length, so they need no
    // terminating zero.
    j_->add("store.import:" + std::string(reinterpret_cast<const char*>(delivered.data()), delivered.size()));
  }
  void goOutOfTouchAndRetire(bool wipe) override {
    // The flag picks the word in the entry: true gives "retire", false gives "unauthorize".
    j_->add(std::string("store.outOfTouch:") + (wipe ? "retire" : "unauthorize"));
  }
  void retireDueToNoClient() override { j_->add("store.retireDueToNoClient"); }
  void retireDueToFailedAppVerification() override { j_->add("store.retireDueToFailedAppVerification"); }
  void unauthorizeDueToGuidedAccess() override { j_->add("store.unauthorizeDueToGuidedAccess"); }
  void retireAtAppsRequest() override { j_->add("store.retireAtAppsRequest"); }
  void firstUnlocked() override { j_->add("store.firstUnlocked"); }
  void updateSecureFileIOPolicy() override { j_->add("store.updateSecureFileIOPolicy"); }
  // Local authentication.
  std::optional<std::int64_t> currentAuthMechanism() override { return s_->currentAuthMechanism; }

 private:
  JournalRef j_;
  ScriptRef s_;
};

class Reports final : public LWReportStore {
 public:
  Reports(JournalRef j, ScriptRef s) : j_(std::move(j)), s_(std::move(s)) {}
  void saveReports() override { j_->add("reports.save"); }
  std::optional<pf::Bytes> appIconData() override { return s_->appIcon; }
  // The list is empty whatever was reported before; the entry tells only whether the caller asked
  // for the reports to be reset along with the read.
  std::vector<pf::Bytes> reportsDataArray(bool reset) override {
    j_->add(std::string("reports.array:") + (reset ? "reset" : "keep"));
    return {};
  }
  void resetReports() override { j_->add("reports.reset"); }
  void firstUnlocked() override { j_->add("reports.firstUnlocked"); }
  void retireDueToNoClient() override { j_->add("reports.retireDueToNoClient"); }

 private:
  JournalRef j_;
  ScriptRef s_;
};

// The app's connection to the client, reduced to a journal and scripted outcomes. The delegate is
// the one thing it keeps itself, and the lock covers only that.
class Bus final : public LWAppInterfaceBus {
 public:
  Bus(JournalRef j, ScriptRef s) : j_(std::move(j)), s_(std::move(s)) {}
  void setDelegate(const pf::Id& delegate) override {
    std::lock_guard<std::mutex> lock(m_);
    delegate_ = delegate;
  }
  pf::Id delegate() override {
    // The delegate is returned by value under the lock, so the caller holds its own reference even
    // if another thread replaces the delegate right after.
    std::lock_guard<std::mutex> lock(m_);
    return delegate_;
  }
  void stop() override { j_->add("bus.stop"); }
  void readConfigurations() override { j_->add("bus.readConfigurations"); }
  LWBusURLOutcome handleURL(const pf::URL& url, const std::optional<std::string>&) override {
    j_->add("bus.handleURL:" + url.absoluteString());
    return s_->urlOutcome;
  }
  void didEnterBackground() override { j_->add("bus.didEnterBackground"); }
  void didEnterForeground() override { j_->add("bus.didEnterForeground"); }
  bool isReadyToTerminate() override { return s_->readyToTerminate; }
  bool isCheckInPending() override { return s_->checkInPending; }
  bool writeReports(const pf::Bytes&) override {
    // Written before the answer is known, so an attempt that fails for want of a key is in the
    // journal too.
    j_->add("bus.writeReports");
    return s_->busHasKey;
  }
  void displayMessage(const std::string& message) override { j_->add("bus.displayMessage:" + message); }
  bool checkinWithParameters(const pf::PlistDictionary& parameters, bool* reportsSealed) override {
    j_->add("bus.checkin");
    // The parameters are kept even when the script refuses the check-in, so a test can look at
    // what was attempted.
    s_->checkinRequests.push_back(parameters);
    // The caller may pass null if it does not care. Sealed needs three things together: an
    // accepted check-in, a key, and reports data among the parameters. An accepted check-in
    // without a key therefore returns true but sets the flag to false.
    if (reportsSealed)
      *reportsSealed = s_->busAcceptsCheckin && s_->busHasKey &&
                       parameters.find(LWAppInterfaceBusCheckinParameterKeyReportsData) != nullptr;
    return s_->busAcceptsCheckin;
  }
  bool isQVClientInstalled() override { return s_->clientInstalled; }
  void retire() override { j_->add("bus.retire"); }
  // Local authentication.
  void writeActivityData(const pf::Bytes& record, const std::optional<pf::Bytes>& key) override {
    // Only sizes are recorded: a 16-byte record with a 32-byte key gives "16/32" after the colon,
    // and without a key "16/nokey".
    j_->add("bus.writeActivityData:" + std::to_string(record.size()) + "/" +
            (key ? std::to_string(key->size()) : std::string("nokey")));
  }

 private:
  JournalRef j_;
  ScriptRef s_;
  std::mutex m_;
  // Held strongly, so that a delegate left behind shows.
  pf::Id delegate_;
};

class Logger final : public LWActivityLogger {
 public:
  Logger(JournalRef j, ScriptRef s) : j_(std::move(j)), s_(std::move(s)) {}
  void setActivityReader(const std::weak_ptr<LWAppInterfaceBus>&) override { j_->add("logger.setActivityReader"); }
  void setPasscodeConfig(bool) override { j_->add("logger.setPasscodeConfig"); }
  void start() override { j_->add("logger.start"); }
  void pause() override { j_->add("logger.pause"); }
  void stop() override { j_->add("logger.stop"); }
  bool isActive() override { return s_->loggerActive; }
  void logEvent() override { j_->add("logger.logEvent"); }
  bool isAuthenticationRequired() override { return s_->authenticationRequired; }
  std::shared_ptr<const pf::SecretBytes> activityPasteboardKey() override {
    // No scripted key means null, not an empty key. Otherwise each call makes a new object, so the
    // caller never holds the script's own.
    if (!s_->activityPasteboardKey) return nullptr;
    return std::make_shared<const pf::SecretBytes>(s_->activityPasteboardKey->view());
  }
  void updateActivityToCurrentTimeWithUserLoggedOut(bool out) override {
    j_->add(std::string("logger.activityNow:") + (out ? "out" : "in"));
  }
  std::optional<pf::Bytes> clientPackedActivityData() override { return s_->packedActivity; }
  void updateWithData(const std::optional<pf::Bytes>& packed) override {
    // "nil" marks absent data; data that is present but empty leaves nothing after the colon, so
    // the two cases stay distinct.
    j_->add("logger.updateWithData:" + (packed ? packed->toString() : std::string("nil")));
  }
  // Local authentication.
  // The engine's side of the logger reports a device lock by the engine's
  // message; the script's handler plays that report.
  void setLoggerDelegate(std::weak_ptr<LWActivityLoggerDelegate>) override {
    j_->add("logger.setDelegate");
    // The handler captures nothing and looks the engine up when it runs, so a lock played after
    // the engine is gone does nothing. It exists only once the engine has set its delegate, and it
    // replaces any handler the script held before.
    s_->deviceLockHandler = [] {
      if (auto engine = Lanternway_impl::shared())
        lw::msg::Lanternway_impl::activityLoggerDetectedDeviceLock(engine, nullptr);
    };
  }
  void adoptPasscodeConfiguration(const LWActivityPasscodeConfig&) override { j_->add("logger.adoptPasscodeConfig"); }
  bool isUserLoggedOut() override { return s_->userLoggedOut; }
  // The entry has no suffix, unlike the ":out" and ":in" of the variant with a flag, so a test can
  // tell which of the two was called.
  void updateActivityToCurrentTime() override { j_->add("logger.activityNow"); }
  std::optional<double> lastActivityDate() override { return s_->lastActivityDate; }

 private:
  JournalRef j_;
  ScriptRef s_;
};

// Needs no script, since neither of its calls returns anything.
class Analytics final : public LWAppAnalytics {
 public:
  explicit Analytics(JournalRef j) : j_(std::move(j)) {}
  void beginSession() override { j_->add("analytics.begin"); }
  void endSession() override { j_->add("analytics.end"); }

 private:
  JournalRef j_;
};

class Networking final : public LWNetworking {
 public:
  Networking(JournalRef j, ScriptRef s) : j_(std::move(j)), s_(std::move(s)) {}
  std::int64_t newDiagnosticsRun(const pf::URL& url, DiagnosticsHandler handler) override {
    j_->add("network.diagnose:" + url.absoluteString());
    // The handler runs inside this call, so the caller hears the outcome before it has the run's
    // number. A scripted 0 stands for a run that did not start: the handler is not called and 0 is
    // returned.
    if (s_->diagnosticsRun != 0) handler(nullptr, s_->diagnosticsRun);
    return s_->diagnosticsRun;
  }
  // Kept here and not in the script, so that a switch made by the engine is what it reads back
  // later. Atomic, because it has no lock and may be read and set from different threads.
  std::atomic<bool> enabled_{false};
  void registerProtocolClass(const std::string& name) override { j_->add("register:" + name); }
  void unregisterProtocolClass(const std::string& name) override { j_->add("unregister:" + name); }
  void setLogLevel(int level) override { j_->add("network.logLevel:" + std::to_string(level)); }
  void cleanup() override { j_->add("network.cleanup"); }
  bool isChromiumEnabled() override { return enabled_; }
  void setChromiumEnabled(bool enabled) override {
    enabled_ = enabled;
    j_->add(std::string("network.chromium:") + (enabled ? "on" : "off"));
  }
  void enableCache(bool enabled) override { j_->add(std::string("network.cache:") + (enabled ? "on" : "off")); }
  void clearCookies() override { j_->add("network.clearCookies"); }
  bool URLIsAllowed(const pf::URL&) override { return true; }
  void setupPolicy(const pf::Bytes& policy) override {
    // Only the length is recorded, so two different policies of equal size leave the same entry.
    j_->add("network.setupPolicy:" + std::to_string(policy.size()));
  }

 private:
  JournalRef j_;
  ScriptRef s_;
};

class Protection final : public LWInterfaceProtection {
 public:
  explicit Protection(JournalRef j) : j_(std::move(j)) {}
  void injectBlurredViews() override { j_->add("blur"); }
  void removeBlurredViews() override { j_->add("unblur"); }
  void flushToPasteboard() override { j_->add("pasteboard.flush"); }
  void enableAccessControl() override { j_->add("accessControl.enable"); }
  void updateAccessControlState() override { j_->add("accessControl.update"); }
  pf::Id proxyForPasteboard(const pf::Id& pasteboard) override {
    j_->add("pasteboard.proxy");
    // The pasteboard itself comes back unwrapped; the journal entry is the only sign that a proxy
    // was requested.
    return pasteboard;
  }

 private:
  JournalRef j_;
};

class Hooks final : public LWEngineHooks {
 public:
  explicit Hooks(JournalRef j) : j_(std::move(j)) {}
  void swizzleClasses(const std::vector<std::string>& names) override {
    std::string list;
    // Names are joined by commas without a leading one: "A" and "B" give "swizzle:A,B", and an
    // empty list gives just "swizzle:".
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
    j_->add("swizzle:" + list);  // the whole list, in order
  }
  void disableSwizzling() override { j_->add("swizzle.off"); }
  // Decorating and restoring both return the object they were given, so identity checks on a
  // delegate hold across the pair.
  pf::Id decorateObject(const pf::Id& d) override {
    j_->add("decorate");
    return d;
  }
  pf::Id restoreObject(const pf::Id& d) override {
    j_->add("restore");
    return d;
  }

 private:
  JournalRef j_;
};

}  // namespace

RecordingCompanions::RecordingCompanions() {
  // Made once, here, because the engine asks for a shared bus and must get the same one each time.
  bus_ = std::make_shared<Bus>(journal_, script_);
  LWEngineCompanions c;
  // The factories capture copies of these shared pointers and not this object, so a double that
  // outlives it still has a valid journal and script.
  auto j = journal_;
  auto s = script_;
  auto bus = bus_;
  // Each factory call gives a fresh double on the same journal and script, so an engine built a
  // second time continues the same record.
  c.makeConfigurationStore = [j, s] { return std::make_unique<Store>(j, s); };
  c.makeReportStore = [j, s] { return std::make_unique<Reports>(j, s); };
  c.sharedBus = [bus] { return bus; };
  c.makeActivityLogger = [j, s] { return std::make_unique<Logger>(j, s); };
  c.makeAnalytics = [j] { return std::make_unique<Analytics>(j); };
  c.cleanConfigurationsOnFirstLaunch = [j] { j->add("configurations.clean"); };
  c.cleanReportsOnFirstLaunch = [j] { j->add("reports.clean"); };
  c.networking = std::make_shared<Networking>(j, s);
  c.interfaceProtection = std::make_shared<Protection>(j);
  c.hooks = std::make_shared<Hooks>(j);
  LWEngineCompanions::install(std::move(c));
}

// The reset names no particular set of companions, so two of these objects should not overlap: the
// first to go would take the other's doubles away as well.
RecordingCompanions::~RecordingCompanions() { LWEngineCompanions::reset(); }

namespace sdkDelegate = lw::msg::LanternwayDelegate;

// Adds to the caller's builder the two messages that both delegate classes answer and returns that
// same builder for further chaining. The bodies reach the journal through self, which lets one
// class serve many delegates with separate journals.
static pf::ClassBuilder& withRequired(pf::ClassBuilder& b) {
  return b.native<TestDelegate>()
      .protocol(LanternwayDelegateProtocol())
      .method(sdkDelegate::lanternwayIsReady,
              [](TestDelegate* self, pf::Sel, const pf::Id&) { self->journal->add("ready"); })
      .method(sdkDelegate::authStateChanged,
              [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t s, const std::optional<std::string>&) {
                // Only the state number is recorded; the message that comes with it is dropped.
                self->journal->add("auth:" + std::to_string(s));
              });
}

pf::Class* TestDelegate::fullClass() {
  // Built on the first call and shared from then on, so repeated tests do not define the same
  // class name twice.
  static pf::Class* cls = [] {
    pf::ClassBuilder b("EngineTestDelegate");
    withRequired(b)
        .method(sdkDelegate::logLevelChanged,
                [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t level) {
                  self->journal->add("logLevel:" + std::to_string(level));
                })
        .method(sdkDelegate::pasteboardPolicyChanged,
                [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t v) {
                  self->journal->add("pasteboard:" + std::to_string(v));
                })
        .method(sdkDelegate::applicationDidBecomeActiveFromLanternway,
                [](TestDelegate* self, pf::Sel, const pf::Id&) { self->journal->add("didBecomeActiveFromLanternway"); })
        // Policy state notices.
        .method(sdkDelegate::secureServicesAvailabilityChanged,
                [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t v) {
                  self->journal->add("secureServices:" + std::to_string(v));
                })
        .method(sdkDelegate::copyAttemptedWhenUnauthorized,
                [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t v) {
                  self->journal->add("copyAttempted:" + std::to_string(v));
                })
        .method(sdkDelegate::openInAttemptedWhenBlocked,
                [](TestDelegate* self, pf::Sel, const pf::Id&, std::int64_t v) {
                  self->journal->add("openInAttempted:" + std::to_string(v));
                })
        .method(sdkDelegate::dragAndDropToNonLanternwayApp,
                [](TestDelegate* self, pf::Sel, const pf::Id&) { self->journal->add("dragAndDrop"); });
    return b.build();
  }();
  return cls;
}

// Leaves out the optional messages, so a test can check that the engine copes with a delegate that
// does not respond to them.
pf::Class* TestDelegate::minimalClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder b("EngineTestMinimalDelegate");
    withRequired(b);
    return b.build();
  }();
  return cls;
}

std::shared_ptr<TestDelegate> TestDelegate::make(std::shared_ptr<Journal> journal, bool minimal) {
  // The new object has no journal until the next line sets it, and the method bodies use it
  // without a check, so no message may reach the delegate before then.
  auto object = pf::objectAs<TestDelegate>(pf::msg::NSObject::alloc(minimal ? minimalClass() : fullClass()));
  object->journal = std::move(journal);
  return object;
}

InProcessAppOptions engineAppOptions(bool withResources, std::string principalClass) {
  InProcessAppOptions options;
  options.bundleIdentifier = "com.example.host";
  // The scheme is "lw" followed by the bundle identifier above, so the two have to change
  // together.
  options.urlSchemes = {"lwcom.example.host"};
  options.principalClassName = std::move(principalClass);
  if (withResources) options.bundle.resourceBundles = {"LanternwayResources.bundle"};
  // Lists the client app as installed beside the host. The bus double answers separately, from the
  // script's clientInstalled, so a test for a missing client may have to change both.
  options.otherApps = {{kLWClientAppBundleIdentifier, {"lanternway"}, {}}};
  return options;
}

}  // namespace lwtest
