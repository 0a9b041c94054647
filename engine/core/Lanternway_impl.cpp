/*
 * Sets up, starts and stops the single engine of an app process. construct builds the stores and
 * joins the shared bus; start checks the app, reads the configurations, handles a launch URL and
 * turns to the check-in timer; notifyReady wakes waiting threads and tells the delegate;
 * stopEngine undoes the wiring and drops the singleton. start, stopEngine and the delegate
 * accessors hold the engine's recursive lock. The bus and the host app's delegate are held weakly,
 * so either may be gone when it is needed.
 */
#include "engine/core/Lanternway_impl.h"


#include "base/LWDirectory.h"
#include "base/LWEngineMessages.h"
#include "engine/core/detail/LWProcessSlot.h"
#include "engine/hooks/LWKeyedSubscript.h"
#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
namespace ud = pf::msg::NSUserDefaults;

namespace {

// Made on first use and never deleted: the slot's end handler keeps a pointer to the slot, which
// must therefore outlive the app process.
LWProcessSlot<Lanternway_impl>& slot() {
  static auto* s = new LWProcessSlot<Lanternway_impl>;
  return *s;
}

pf::Id standardDefaults() { return pf::UserDefaults::standard(); }

[[noreturn]] void refuseStart(pf::FormatString logFormat, const std::string& reason) {
  LWLog::lwLogAtLevel(LWLogLevelError, logFormat, reason);
  throw pf::Exception(kLWUnableToStartException, reason);
}

}  // namespace

std::shared_ptr<Lanternway_impl> Lanternway_impl::shared() { return slot().get(); }

void Lanternway_impl::setShared(std::shared_ptr<Lanternway_impl> engine) { slot().set(std::move(engine)); }

std::string Lanternway_impl::mainBundleIdentifier() { return lw::mainBundleIdentifier(); }

std::string Lanternway_impl::appScheme() { return "lw" + mainBundleIdentifier(); }

std::string Lanternway_impl::lastCheckinAttemptFilePath() {
  std::optional<std::string> folder = Directory::createBackupExcludedSubirectory(kLWAppDataDirectory);
  return folder ? *folder + "/" + kLWLastCheckinAttemptFileName : std::string();
}

// --- Construction ---------------------------------------------------------

void Lanternway_impl::construct(const pf::Id& delegate, bool watchDelegate,
                                const std::optional<std::string>& wrapperVersion, bool usePasscodeExtension) {
  companions_ = LWEngineCompanions::current();
  // The dictionary replacement's load step, when the library was loaded
  // before the app process (still at the load-time log level).
  lwInstallKeyedSubscriptOnMutableDictionary();
  LWLog::setLogLevel(LWLogLevelStatus);
  // No LLCA file, or no folder for it, means legacy serialization. This is read before the
  // first-launch cleanup, which deletes that file.
  const std::string llca = lastCheckinAttemptFilePath();
  usingLegacySerialization_ = llca.empty() || !pf::FileManager::defaultManager()->fileExists(llca);
  if (ud::objectForKey(standardDefaults(), kLWFirstLaunchKey).isNull()) firstLaunchCleanup();

  configurations_ = companions_.makeConfigurationStore();
  installDebugInfoSources();
  reports_ = companions_.makeReportStore();
  wrapperVersion_ = wrapperVersion;
  useCachingForURLRequests_ = false;
  // checkAndSetDelegate picks the required protocol by this flag, so it is set before the delegate
  // is.
  usePasscodeExtension_ = usePasscodeExtension;

  std::shared_ptr<LWAppInterfaceBus> bus = companions_.sharedBus();
  bus_ = bus;
  bus->setDelegate(pf::retain(this));
  activityLogger_ = companions_.makeActivityLogger();
  attachActivityLoggerDelegate();
  activityLogger_->setActivityReader(bus);
  impl::setLanternwayDelegate(this, delegate);
  watchDelegate_ = watchDelegate;
  readyCondition_.store(std::make_shared<pf::Condition>(kLWReadyConditionName));
  registerProtocolClasses();
  impl::swizzleSelectorsToLWImplementation(this);
  analytics_ = companions_.makeAnalytics();
  // Analytics gets a bare pointer it does not own. reports_ is declared before analytics_ and
  // members are destroyed in reverse order, so the store outlives its user.
  analytics_->setReportStore(reports_.get());  // reports: closed sessions go to the store
  LWKeymaster::sharedInstance().setDelegate(pf::retain(this));
}

// Clears what an earlier installation may have left: keychain items can outlive an uninstall,
// while the first-launch marker in the user defaults goes with the app. configurations_ and
// reports_ are still null here, so the cleaning goes through the companions.
void Lanternway_impl::firstLaunchCleanup() {
  LWLog::lwLogAtLevel(LWLogLevelStatus, "App launching for the first time.");
  auto defaults = standardDefaults();
  ud::setObject(defaults, pf::Plist(pf::Date::fromTimeIntervalSince1970(pf::Clock::now())), kLWFirstLaunchKey);
  ud::synchronize(defaults);
  LWKeychain::lw_deleteKeychainDataWithService(kLWLastCheckinAttemptService, mainBundleIdentifier());
  const std::string llca = lastCheckinAttemptFilePath();
  if (!llca.empty()) pf::FileManager::defaultManager()->removeItem(llca);
  companions_.cleanConfigurationsOnFirstLaunch();
  companions_.cleanReportsOnFirstLaunch();
  LWKeymaster::cleanOnFirstLaunch();
  impl::setFirstTimeCheckin(this, true);
}

// Null passes unchecked and clears delegateGiven_, so liveDelegate then reports no loss. A
// delegate that lacks the protocol is logged and refused by an exception before any field changes,
// so the earlier one stays.
void Lanternway_impl::checkAndSetDelegate(const pf::Id& delegate) {
  pf::Synchronized guard(this);
  if (delegate) {
    pf::Protocol* required = usePasscodeExtension_ ? LanternwayDelegatePrivateProtocol() : LanternwayDelegateProtocol();
    if (!pf::msg::NSObject::conformsToProtocol(delegate, required)) {
      const std::string reason =
          pf::format("lanternwayDelegate object class is not conforming to %s protocol.", required->name().c_str());
      LWLog::lwLogAtLevel(LWLogLevelError,
                          "Lanternway is unable to start because lanternwayDelegate object class is not "
                          "conforming to %s protocol.",
                          required->name().c_str());
      throw pf::Exception(kLWUnableToStartException, reason);
    }
  }
  delegate_ = delegate;
  delegateGiven_ = static_cast<bool>(delegate);
  delegateLossReported_ = false;
}

// May return null. Once the app has let its delegate go, the first call logs and sets
// delegateLossReported_, and the second returns null silently. checkAndSetDelegate resets the
// flag, so the loss of a new delegate is reported again.
pf::Id Lanternway_impl::liveDelegate() {
  pf::Synchronized guard(this);
  pf::Id delegate = delegate_.lock();
  if (!delegate && delegateGiven_ && !delegateLossReported_) {
    delegateLossReported_ = true;
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "The lanternwayDelegate is gone: Lanternway holds its delegate weakly and the app did not "
                        "keep it, so lanternwayIsReady: and the policy callbacks reach no one. Keep a strong "
                        "reference to the delegate for as long as Lanternway runs.");
  }
  return delegate;
}

// Unregisters each name before registering it, so that a repeated call does not add a class twice.
// unregisterProtocolClasses walks the same names backwards; a name added here belongs in both
// lists.
void Lanternway_impl::registerProtocolClasses() {
  for (const char* name :
       {"LWClientTLSProtocol", "LWTunnelingURLProtocol", "LWCertURLProtocol", "LWChromiumURLProtocol"}) {
    companions_.networking->unregisterProtocolClass(name);
    companions_.networking->registerProtocolClass(name);
  }
}

void Lanternway_impl::unregisterProtocolClasses() {
  for (const char* name :
       {"LWChromiumURLProtocol", "LWCertURLProtocol", "LWTunnelingURLProtocol", "LWClientTLSProtocol"}) {
    companions_.networking->unregisterProtocolClass(name);
  }
}

// --- Start ------------------------------------------------------------------

void Lanternway_impl::warnOffMainThread(const char* call) {
  if (pf::isMainThread()) return;
  LWLog::lwLogAtLevel(LWLogLevelError,
                      "%s was called on a thread other than the main thread. Set up and start Lanternway on the "
                      "main thread.",
                      call);
}

// A refusal thrown by the checks leaves started_ false, so start can be tried again, and the guard
// releases the lock as the exception passes. A call after a successful start logs an error and
// returns without throwing.
void Lanternway_impl::start(const pf::PlistDictionary& launchOptions) {
  warnOffMainThread("startWithLaunchOptions:");
  pf::Synchronized guard(this);
  if (started_) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "startWithLaunchOptions: has already been called. startWithLaunchOptions: should only be "
                        "called once per app launch.");
    return;
  }
  // With version 4.1, wrapper 2.0 and the passcode extension, the line ends in "4.1 | Wrapper
  // version: 2.0 | Passcode extension: ON". An absent part becomes an empty string, so all three
  // placeholders are filled.
  LWLog::lwLogAtLevel(LWLogLevelStatus, "Starting. Library version: %@%@%@", impl::version(runtimeClass()),
                      wrapperVersion_ ? pf::format(" | Wrapper version: %@", *wrapperVersion_) : std::string(),
                      usePasscodeExtension_ ? " | Passcode extension: ON" : "");
  std::shared_ptr<pf::Application> app = pf::Application::shared();
  pf::Class* required = pf::lookUpClass("LanternwayUIApplication");
  if (watchDelegate_ && !(app && required && pf::msg::NSObject::isKindOfClass(app, required))) {
    refuseStart("Lanternway is unable to start because %@",
                "[UIApplication sharedApplication] is not an instance of LanternwayUIApplication.");
  }
  auto bundle = pf::Bundle::mainBundle();
  std::optional<std::string> resources =
      bundle ? pf::msg::NSBundle::pathForResource(bundle, kLWResourceBundleName, std::string("bundle")) : std::nullopt;
  if (!resources || !pf::FileManager::defaultManager()->fileExists(*resources)) {
    refuseStart("Lanternway is unable to start because %@", "LanternwayResources.bundle was not found in the app.");
  }
  // Set once the checks are passed, so that later calls return early and do not decorate the app
  // delegate a second time.
  started_ = true;
  if (app) {
    warnWithoutOwnScheme(*app);
    pf::Id decorated = companions_.hooks->decorateObject(app->delegate());
    // Cleared before it is set again, so that the application sees a change of delegate even if
    // decorateObject hands back the same object.
    pf::msg::UIApplication::setDelegate(app, nullptr);
    pf::msg::UIApplication::setDelegate(app, decorated);
  }
  // The configurations are read first because the next step passes the stored passcode policy on.
  // The launch URL is handled before updateCheckinTimer runs, so whatever it changes is already in
  // place by then.
  if (auto bus = bus_.lock()) bus->readConfigurations();
  passcodeConfigToLogger();
  handleLaunchURL(launchOptions);
  updateCheckinTimer();
}

// The client app answers every check-in on the app's own scheme; when the
// system routes that scheme nowhere, the answer is lost and the app waits.
void Lanternway_impl::warnWithoutOwnScheme(pf::Application& app) {
  const std::string scheme = "lw" + mainBundleIdentifier();
  // The trailing colon turns the bare scheme into a URL that can be asked about: the bundle
  // identifier com.example.app gives "lwcom.example.app:". Text that does not parse ends the check
  // without a warning.
  std::optional<pf::URL> own = pf::URL::parse(scheme + ":");
  if (!own || app.canOpenURL(*own)) return;
  LWLog::lwLogAtLevel(LWLogLevelError,
                      "No app on the device answers the URL scheme \"%@\", so the client app's check-in answers "
                      "cannot reach this app and it never becomes ready. Give the app this URL scheme when it is "
                      "installed on the device (the installed app's URL schemes).",
                      scheme);
}

// Sorts the bus's verdict on the URL that launched the app. Without both a source application and
// a URL, each a string, nothing happens. Only a bad answer from the client app, before any
// successful check-in, costs the app its authorization.
void Lanternway_impl::handleLaunchURL(const pf::PlistDictionary& launchOptions) {
  const pf::Plist* source = launchOptions.find(pf::UIApplicationLaunchOptionsSourceApplicationKey);
  const pf::Plist* text = launchOptions.find(pf::UIApplicationLaunchOptionsURLKey);
  if (!source || !text || !source->asString() || !text->asString()) return;
  std::optional<pf::URL> url = pf::URL::parse(*text->asString());
  auto bus = bus_.lock();
  if (!url || !bus) return;
  const LWBusURLOutcome outcome = bus->handleURL(*url, *source->asString());
  const int code = outcome.errorCode.value_or(0);
  // A sound answer is no bad first check-in URL, even while its
  // configurations (the pasteboard item) are still to come.
  if (outcome.taken && !outcome.errorCode) return;
  if (outcome.taken && code != LWHandleURLErrorNoBusKey) {
    // Zero means that no check-in has ever succeeded. With a stored time such as 1700000000 the
    // bad URL is dropped here and the app keeps its authorization; with 0 the sender is examined
    // next.
    if (configurations_->lastSuccessfulCheckinSSE() != 0) return;
    if (!outcome.fromClientApp) {
      // Only the client app's answer may cost the app its authorization.
      LWLog::lwLogAtLevel(LWLogLevelInfo, "Ignoring a bad checkin URL from %@, which is not the client app.",
                          *source->asString());
      return;
    }
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "Lanternway has never successfully checked in, and we got a bad checkin URL. Unauthorizing "
                        "app due to bad first checkin URL. (Error: %@)",
                        outcome.errorDescription);
    configurations_->unauthorizeDueToBadFirstCheckinURL();
  } else if (outcome.taken) {
    // This branch and those below only log; the check-in is left to updateCheckinTimer, which
    // start calls next.
    LWLog::lwLogAtLevel(LWLogLevelInfo, "No bus key setup. Re-doing checkin.");
  } else if (code == LWHandleURLErrorInvalidScheme) {
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Application launched by non-Lanternway URL scheme: %@",
                        url->scheme().value_or(""));
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Re-doing Lanternway checkin.");
  }
}

// --- Readiness --------------------------------------------------------------

void Lanternway_impl::notifyReady() {
  {
    // The test and the change happen under one lock, so of several callers at once a single one
    // goes on to queue the notice.
    pf::Synchronized guard(this);
    if (ready_.load()) return;
    ready_.store(true);
  }
  std::shared_ptr<pf::Condition> condition = readyCondition_.load();
  // The queued blocks hold the engine, so it survives a stop that comes before they have run.
  pf::Id self = pf::retain(this);
  pf::globalQueue(pf::QueuePriority::Background)->async([condition, self] {
    if (condition) {
      condition->lock();
      condition->broadcast();
      condition->unlock();
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Signaled waiting threads that Lanternway library is ready.",
                        "-[Lanternway_impl notifyLanternwayReadyState]");
    // The app process may have ended meanwhile: then there are no defaults
    // to write and no delegate to tell.
    if (!pf::AppProcess::current()) return;
    try {
      impl::setLanternwayFirstReadyTime(runtimeClass());
    } catch (const std::exception& e) {
      LWLog::lwLogAtLevel(LWLogLevelWarning, "Could not record the first ready time: %s", e.what());
      return;
    }
    pf::mainQueue()->async([self] {
      // The delegate is looked up when the block runs, not when it is queued, so one replaced or
      // released in between is not called.
      pf::Id delegate = impl::lanternwayDelegate(self);
      if (delegate &&
          pf::msg::NSObject::respondsToSelector(delegate, lw::msg::LanternwayDelegate::lanternwayIsReady.sel())) {
        lw::msg::LanternwayDelegate::lanternwayIsReady(delegate, lw::facadeInstance());
      }
    });
  });
}

// --- Stop -------------------------------------------------------------------

void Lanternway_impl::stopEngine() {
  // The singleton is dropped in step 8; this reference keeps the engine
  // alive until the last step has ended.
  std::shared_ptr<Lanternway_impl> self = pf::retainAs(this);
  // Declared after self on purpose: locals are destroyed in reverse order, so the engine's monitor
  // is released before the reference that may be the last one goes.
  pf::Synchronized guard(this);
  LWLog::lwLogAtLevel(LWLogLevelStatus, "Stopping...");
  impl::cancelUpdateLogLevelTimer(this);
  // A pending save is written now: no timer of this engine's store may
  // outlive it and overwrite what a later engine saves.
  configurations_->willExit();
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  if (!keymaster.isLocked()) keymaster.lock();
  activityLogger_->stop();
  stopCheckinRoad();
  unregisterProtocolClasses();
  // Taking the pointer out first means that a later load finds null, which notifyReady allows for;
  // threads already waiting on the old condition are woken.
  if (std::shared_ptr<pf::Condition> condition = readyCondition_.exchange(nullptr)) {
    condition->lock();
    condition->broadcast();
    condition->unlock();
  }
  impl::swizzleSelectorsToOriginalImplementation(this);
  impl::setLanternwayDelegate(this, nullptr);
  if (auto bus = bus_.lock()) {
    bus->stop();
    // The bus is shared, so its delegate is cleared only while it is still this engine. clearIf
    // below treats the singleton slot the same way.
    if (bus->delegate().get() == this) bus->setDelegate(nullptr);
  }
  LWLog::setLogLevel(LWLogLevelStatus);
  slot().clearIf(this);
  if (auto app = pf::Application::shared()) {
    // Takes back the decoration made in start, again by way of null so that the restored delegate
    // is set as a change.
    pf::Id restored = companions_.hooks->restoreObject(app->delegate());
    pf::msg::UIApplication::setDelegate(app, nullptr);
    pf::msg::UIApplication::setDelegate(app, restored);
  }
  impl::unblurScreen(this);
}

// Logged when the last reference goes, which can be after stopEngine has returned, for instance
// while a block queued by notifyReady still holds the engine.
Lanternway_impl::~Lanternway_impl() { LWLog::lwLogAtLevel(LWLogLevelStatus, "Stopped."); }
