/*
 * Keeps the process-wide set of engine companions behind one mutex. Makers registered at load are
 * only stored; the first current() or install() builds the set in force from them, with the least
 * classes filling the gaps. install() lays the given parts over a fresh default set and swaps it
 * in. current() hands out a copy whose objects are shared with the set in force, so callers use
 * them without the lock. A maker registered after the set was built takes effect at the next
 * install() or reset().
 */
#include "engine/interfaces/LWEngineCompanions.h"

#include <atomic>
#include <mutex>

#include "engine/hooks/LWAppDelegateDecorator.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/hooks/LWDecorator.h"
#include "engine/activity/LWActivityLoggerImpl.h"
#include "engine/interfaces/LWPasteboardStaging.h"
// Reports: the report store and the analytics recorder.
#include "engine/reports/LWAppAnalyticsImpl.h"
#include "engine/reports/LWAppReports.h"
#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/app/PerProcess.h"
#include "policy/store/LWAppConfigurations.h"

// The least companions: what the engine needs of each so that every step of
// set-up, start and stop runs before the real one is built. They store
// nothing, import nothing and never check in. The configuration store, the
// report store and the analytics recorder are the real ones; the networking
// is the real one whenever network/ is linked in (it registers at load).
namespace {

// In force when no networking maker was provided. It refuses every URL and remembers the Chromium
// switch; its other overrides do nothing.
class LeastNetworking final : public LWNetworking {
 public:
  void registerProtocolClass(const std::string&) override {}
  void unregisterProtocolClass(const std::string&) override {}
  void setLogLevel(int) override {}
  void cleanup() override {}
  bool isChromiumEnabled() override { return enabled_; }
  void setChromiumEnabled(bool enabled) override { enabled_ = enabled; }
  void enableCache(bool) override {}
  void clearCookies() override {}
  bool URLIsAllowed(const pf::URL&) override { return false; }

 private:
  // Atomic because callers reach this object through copies of the companions, without the mutex
  // held.
  std::atomic<bool> enabled_{false};
};

class LeastInterfaceProtection final : public LWInterfaceProtection {
 public:
  void injectBlurredViews() override { LWLog::lwLogAtLevel(LWLogLevelDebug, "Blurring is not enabled."); }
  void removeBlurredViews() override {}
  // Unlike its empty neighbours this one has work to do: with an empty body, a flush requested
  // through this object would leave the staged items unwritten.
  void flushToPasteboard() override { LWPasteboardStaging::shared().flushToPasteboard(); }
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
    // A null delegate gives null back without any message being sent.
    return appDelegate ? lw::msg::LWDecorator::decorateObject(LWAppDelegateDecorator::runtimeClass(), appDelegate)
                       : nullptr;
  }
  pf::Id restoreObject(const pf::Id& appDelegate) override {
    return appDelegate ? lw::msg::LWDecorator::restoreObject(LWAppDelegateDecorator::runtimeClass(), appDelegate)
                       : nullptr;
  }
};

pf::Mutex& companionsMutex() {
  // Never deleted, so it stays usable during static destruction. Being local to the function, it
  // is also ready for load-time code that runs before this file's own statics are set up.
  static auto* mutex = new pf::Mutex;
  return *mutex;
}

// Every tunnelling policy that arrives goes to the networking in force.
[[maybe_unused]] const bool kTunnelingPolicyReceiverInstalled = [] {
  // The networking is looked up for each policy, not once at registration, so one installed later
  // gets the next policy. current() has released the mutex by the time setupPolicy() runs.
  LWSetTunnelingPolicyReceiver(
      [](pf::ByteView policy) { LWEngineCompanions::current().networking->setupPolicy(pf::Bytes(policy)); });
  // The value itself is not needed; initializing the constant is what makes the lambda run.
  return true;
}();

// What the networking registered when the library loaded.
std::function<std::shared_ptr<LWNetworking>()>& providedNetworking() PF_REQUIRES(companionsMutex()) {
  // Holds an empty function until provideNetworking() is called, which leastWith() takes as the
  // sign to use LeastNetworking.
  static auto* made = new std::function<std::shared_ptr<LWNetworking>()>;
  return *made;
}

// What the user-interface protections registered when the library loaded.
std::function<std::shared_ptr<LWInterfaceProtection>()>& providedInterfaceProtection() PF_REQUIRES(companionsMutex()) {
  static auto* made = new std::function<std::shared_ptr<LWInterfaceProtection>()>;
  return *made;
}

// The least companions, with the networking and protections the libraries
// provided (their makers read under the mutex).
LWEngineCompanions leastWith(const std::function<std::shared_ptr<LWNetworking>()>& networking,
                             const std::function<std::shared_ptr<LWInterfaceProtection>()>& interfaceProtection) {
  // The stores, the logger and the analytics are given as callables and built when one is called.
  // Networking, protection and hooks are built right here, and copies of the set share them.
  LWEngineCompanions c;
  c.makeConfigurationStore = [] { return std::make_unique<LWAppConfigurations>(); };
  c.makeReportStore = [] { return std::make_unique<LWAppReports>(); };
  c.sharedBus = [] { return std::shared_ptr<LWAppInterfaceBus>(LWAppInterfaceBusImpl::sharedInstance()); };
  c.makeActivityLogger = [] { return std::make_unique<LWActivityLoggerImpl>(); };
  c.makeAnalytics = [] { return std::make_unique<LWAppAnalyticsImpl>(); };
  c.cleanConfigurationsOnFirstLaunch = [] { LWAppConfigurations::cleanOnFirstLaunch(); };
  c.cleanReportsOnFirstLaunch = [] { LWAppReports::cleanOnFirstLaunch(); };
  c.networking = networking ? networking() : std::make_shared<LeastNetworking>();
  c.interfaceProtection = interfaceProtection ? interfaceProtection() : std::make_shared<LeastInterfaceProtection>();
  c.hooks = std::make_shared<RuntimeHooks>();
  return c;
}

LWEngineCompanions& installed() PF_REQUIRES(companionsMutex()) {
  // Runs the provided makers on first use with the mutex held. A maker must not call current()
  // from here, as that would enter this same initialization again.
  static auto* companions = new LWEngineCompanions(leastWith(providedNetworking(), providedInterfaceProtection()));
  return *companions;
}

}  // namespace

void LWActivityLogger::adoptPasscodeConfiguration(const LWActivityPasscodeConfig& config) {
  // Of the configuration, just the passcodeRequired flag is passed on.
  setPasscodeConfig(config.passcodeRequired);
}

LWEngineCompanions LWEngineCompanions::least() {
  std::function<std::shared_ptr<LWNetworking>()> networking;
  std::function<std::shared_ptr<LWInterfaceProtection>()> interfaceProtection;
  {
    // The makers are copied under the lock and run after it is released, so on this path a slow
    // maker does not hold up other threads.
    pf::MutexLock lock(companionsMutex());
    networking = providedNetworking();
    interfaceProtection = providedInterfaceProtection();
  }
  return leastWith(networking, interfaceProtection);
}

LWEngineCompanions LWEngineCompanions::current() {
  // The copy is made before the lock is released, so a later install() cannot take away objects
  // that the caller still holds.
  pf::MutexLock lock(companionsMutex());
  return installed();
}

// A part left empty falls back to the default, not to what was installed before. Installing only
// hooks and then only networking therefore ends with the default hooks.
void LWEngineCompanions::install(LWEngineCompanions companions) {
  // Has to come before the lock below, because least() takes the same mutex.
  LWEngineCompanions merged = least();
  // Serves callables and shared pointers alike, since an empty one of either tests false and
  // leaves the default in place.
  auto keep = [](auto& into, auto& from) {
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
  pf::MutexLock lock(companionsMutex());
  // If this is the first use, installed() builds a default set that is replaced at once, so a
  // provided maker runs twice: in least() and here. Objects of the old set with no other owner are
  // destroyed while the mutex is held.
  installed() = std::move(merged);
}

// With every part empty, the whole set returns to the defaults; the provided makers are kept and
// run again.
void LWEngineCompanions::reset() { install({}); }

// Replaces any earlier maker. Passing an empty function brings LeastInterfaceProtection back when
// the next set is built.
void LWEngineCompanions::provideInterfaceProtection(std::function<std::shared_ptr<LWInterfaceProtection>()> make) {
  pf::MutexLock lock(companionsMutex());
  providedInterfaceProtection() = std::move(make);
}

// Stores the maker without running it. It must be fit to run more than once, since each new
// default set calls it again.
void LWEngineCompanions::provideNetworking(std::function<std::shared_ptr<LWNetworking>()> make) {
  pf::MutexLock lock(companionsMutex());
  providedNetworking() = std::move(make);
}
