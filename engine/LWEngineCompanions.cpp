/*
 * Holds the process-wide set of factories and shared objects from which the engine takes its
 * parts. A complete default set is built first, and an installation lays the caller's entries over
 * a fresh copy of it, so no entry is left empty. Readers get their own copy of the set under a
 * lock and use it without holding that lock. Most defaults do nothing, but the activity logger and
 * the runtime hooks are working implementations.
 */
#include "engine/LWEngineCompanions.h"

#include <atomic>
#include <mutex>

#include "engine/LWAppDelegateDecorator.h"
#include "engine/LWDecorator.h"
#include "engine/LWActivityLoggerImpl.h"
#include "engine/LWLog.h"
#include "engine/LWMethodSwizzleUtil.h"
#include "engine/Lanternway_impl.h"
#include "platform/app/PerProcess.h"

// The least companions: what the engine needs of each so that every step of
// set-up, start and stop runs before the real one is built. They store
// nothing, import nothing and never check in.
namespace {

class LeastConfigurationStore final : public LWConfigurationStore {
 public:
  std::uint64_t lastSuccessfulCheckinSSE() override { return 0; }
  void unauthorizeDueToBadFirstCheckinURL() override {}
  pf::Plist internalAppConfig() override { return pf::Plist(); }
  pf::Plist appConfig() override { return pf::Plist(); }
  // The answer is 0 whichever policy is asked for. The policy enums in Lanternway.h put their
  // unauthorized, optional or unknown value at 0.
  std::int64_t policyValue(LWPolicyValue) override { return 0; }
  std::optional<std::string> authMessage() override { return std::nullopt; }
  std::set<std::string> openInWhitelist() override { return {}; }
  std::vector<std::string> excludedAppleActivityTypes() override { return {}; }
  std::optional<bool> passcodeRequirement() override { return std::nullopt; }
  void setState(std::int64_t, const std::optional<std::string>&, int) override {}
  void willExit() override {}
};

class LeastReportStore final : public LWReportStore {
 public:
  void saveReports() override {}
  pf::Bytes generateReports() override { return {}; }
};

// Without a check-in request no bus key exists, so every answer on the SDK's
// scheme from the client app fails with -4; other senders fail with -1.
class LeastBus final : public LWAppInterfaceBus {
 public:
  // The delegate is held weakly, so the bus does not keep it alive. Once it is gone, delegate()
  // answers null.
  void setDelegate(const pf::Id& delegate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
  }
  pf::Id delegate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
  }
  void stop() override {}
  void readConfigurations() override {}
  LWBusURLOutcome handleURL(const pf::URL& url, const std::optional<std::string>& source) override {
    LWBusURLOutcome outcome;
    // The scheme is checked before the sender, so a URL on another scheme is reported as invalid
    // without either taken or fromClientApp being set here.
    if (url.scheme() != Lanternway_impl::appScheme()) {
      outcome.errorCode = LWHandleURLErrorInvalidScheme;
      outcome.errorDescription = "URL scheme is not valid.";
      return outcome;
    }
    // An absent source compares unequal to the identifier, so a URL that names no sender is
    // handled like one from another app.
    outcome.fromClientApp = source == kLWClientAppBundleIdentifier;
    if (!outcome.fromClientApp) {
      // A URL from another sender is marked as taken whatever its path, and the path is not looked
      // at.
      outcome.taken = true;
      outcome.errorCode = LWHandleURLErrorInvalidURL;
      outcome.errorDescription = "Handle failed because of invalid URL.";
      return outcome;
    }
    // Only these two paths are taken from the client app. "/logs" comes back taken with the
    // no-bus-key error, while "/other" comes back with fromClientApp true and no error set here.
    if (url.path() != "/appConfigurationsUpdated" && url.path() != "/logs") return outcome;
    outcome.taken = true;
    outcome.errorCode = LWHandleURLErrorNoBusKey;
    outcome.errorDescription = "App was killed during checkin.";
    return outcome;
  }
  void didEnterBackground() override {}
  void didEnterForeground() override {}
  bool isReadyToTerminate() override { return false; }
  bool isCheckInPending() override { return false; }
  void writeReports(const pf::Bytes&) override {}
  void displayMessage(const std::string&) override {}

 private:
  std::mutex mutex_;
  pf::WeakId delegate_;
};

class LeastAnalytics final : public LWAppAnalytics {
 public:
  void beginSession() override {}
  void endSession() override {}
};

class LeastNetworking final : public LWNetworking {
 public:
  void registerProtocolClass(const std::string&) override {}
  void unregisterProtocolClass(const std::string&) override {}
  void setLogLevel(int) override {}
  void cleanup() override {}
  bool isChromiumEnabled() override { return enabled_; }
  // This flag is the one setting the default networking remembers. It is atomic, so it can be set
  // and read from different threads without a lock.
  void setChromiumEnabled(bool enabled) override { enabled_ = enabled; }
  void enableCache(bool) override {}
  void clearCookies() override {}
  bool URLIsAllowed(const pf::URL&) override { return false; }

 private:
  std::atomic<bool> enabled_{false};
};

class LeastInterfaceProtection final : public LWInterfaceProtection {
 public:
  void injectBlurredViews() override { LWLog::lwLogAtLevel(LWLogLevelDebug, "Blurring is not enabled."); }
  void removeBlurredViews() override {}
  void flushToPasteboard() override {}
  void enableAccessControl() override {}
  void updateAccessControlState() override {}
};

// The method-exchange registry and the app-delegate decorator.
class RuntimeHooks final : public LWEngineHooks {
 public:
  void swizzleClasses(const std::vector<std::string>& classNames) override {
    lw::msg::LWMethodSwizzleUtil::swizzleClasses(LWMethodSwizzleUtil::runtimeClass(), classNames);
  }
  void disableSwizzling() override {
    lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(LWMethodSwizzleUtil::runtimeClass(), std::nullopt);
  }
  pf::Id decorateObject(const pf::Id& appDelegate) override {
    // A null delegate is answered with null here and never reaches the decorator; restoreObject
    // keeps the same rule.
    return appDelegate ? lw::msg::LWDecorator::decorateObject(LWAppDelegateDecorator::runtimeClass(), appDelegate)
                       : nullptr;
  }
  pf::Id restoreObject(const pf::Id& appDelegate) override {
    return appDelegate ? lw::msg::LWDecorator::restoreObject(LWAppDelegateDecorator::runtimeClass(), appDelegate)
                       : nullptr;
  }
};

// The mutex is allocated once and never deleted, so code that runs while the process exits can
// still lock it. The installed set below lives on for the same reason.
std::mutex& companionsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Callers must hold companionsMutex, because the reference gives direct access to the shared set.
// The first use builds the defaults inside that lock, which works because least() does not take
// it.
LWEngineCompanions& installed() {
  static auto* companions = new LWEngineCompanions(LWEngineCompanions::least());
  return *companions;
}

}  // namespace

LWEngineCompanions LWEngineCompanions::least() {
  LWEngineCompanions c;
  c.makeConfigurationStore = [] { return std::make_unique<LeastConfigurationStore>(); };
  c.makeReportStore = [] { return std::make_unique<LeastReportStore>(); };
  // Unlike the make functions, which build a new object on each call, this one hands out a shared
  // bus. The inner lambda only supplies one when the holder has none.
  c.sharedBus = [] {
    static auto* bus = new pf::PerProcess<LeastBus>();
    return std::shared_ptr<LWAppInterfaceBus>(bus->get([] { return std::make_shared<LeastBus>(); }));
  };
  c.makeActivityLogger = [] { return std::make_unique<LWActivityLoggerImpl>(); };
  c.makeAnalytics = [] { return std::make_unique<LeastAnalytics>(); };
  // These are callables that do nothing rather than empty ones, so a caller can invoke them
  // without a test.
  c.cleanConfigurationsOnFirstLaunch = [] {};
  c.cleanReportsOnFirstLaunch = [] {};
  // This object and the two below are created per call of least() and shared by all copies of the
  // resulting set. An installation that brings no networking of its own therefore starts with a
  // new one, its Chromium flag false again.
  c.networking = std::make_shared<LeastNetworking>();
  c.interfaceProtection = std::make_shared<LeastInterfaceProtection>();
  c.hooks = std::make_shared<RuntimeHooks>();
  return c;
}

// The result is a copy: a later install does not change it, and the shared objects in it stay
// alive as long as the caller keeps it.
LWEngineCompanions LWEngineCompanions::current() {
  std::lock_guard<std::mutex> lock(companionsMutex());
  return installed();
}

void LWEngineCompanions::install(LWEngineCompanions companions) {
  // Merging starts from the defaults, not from what is installed, so installations do not add up.
  // Installing only a report store and then only a bus leaves the default report store in place.
  LWEngineCompanions merged = least();
  auto keep = [](auto& into, auto& from) {
    // An empty entry means "not supplied" and leaves the default, so an installation cannot remove
    // a companion, only replace it.
    if (from) into = std::move(from);
  };
  keep(merged.makeConfigurationStore, companions.makeConfigurationStore);
  keep(merged.makeReportStore, companions.makeReportStore);
  keep(merged.sharedBus, companions.sharedBus);
  keep(merged.makeActivityLogger, companions.makeActivityLogger);
  keep(merged.makeAnalytics, companions.makeAnalytics);
  keep(merged.cleanConfigurationsOnFirstLaunch, companions.cleanConfigurationsOnFirstLaunch);
  keep(merged.cleanReportsOnFirstLaunch, companions.cleanReportsOnFirstLaunch);
  keep(merged.networking, companions.networking);
  keep(merged.interfaceProtection, companions.interfaceProtection);
  keep(merged.hooks, companions.hooks);
  // The lock is taken only for the final assignment, so a reader sees either the old set or the
  // complete new one.
  std::lock_guard<std::mutex> lock(companionsMutex());
  installed() = std::move(merged);
}

// With every entry empty, the merge keeps all the defaults.
void LWEngineCompanions::reset() { install({}); }
