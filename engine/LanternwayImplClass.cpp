// The runtime class "Lanternway_impl": each message's body.

#include <mutex>

#include "engine/LWInfoPlistHelper.h"
#include "engine/LWLibraryVersion.h"
#include "engine/NSBundle+Lanternway.h"
#include "platform/app/Bundle.h"
#include "engine/LWLog.h"
#include "engine/LWLogFile.h"
#include "engine/Lanternway.h"
#include "engine/Lanternway_impl.h"
#include "keys/LWKeymaster.h"
#include "keys/LWKeymasterDelegate.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace m = lw::msg::Lanternway_impl;
namespace d = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = m::OptS;

namespace {

// Set-up runs under the class's own lock, apart from every engine lock.
std::recursive_mutex& setupLock() {
  // The mutex is allocated once and never deleted, so a set-up call that arrives while static
  // objects are being torn down still finds a live lock. Being recursive, it does not block the
  // thread that already holds it.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

void logMethod(const char* name) { LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", name); }

}  // namespace

// Builds the runtime class the first time it is called and returns the same pointer afterwards.
// The language makes other threads wait while the static is being initialised. The message bodies
// below may call runtimeClass() themselves, because they run only when a message is sent. A call
// made directly while the builder is at work would re-enter the unfinished initialisation.
pf::Class* Lanternway_impl::runtimeClass() {
  static pf::Class* cls = [] {
    // The name has to match the string given to PF_REGISTER_CLASS at the end, since lookups by
    // name go through that registration.
    pf::ClassBuilder builder("Lanternway_impl");
    // Declares the key master's delegate protocol on the class; its lock-change message is
    // answered further down, among the notices to the host app.
    builder.native<Lanternway_impl>().protocol(LWKeymasterDelegateProtocol());

    // --- Class methods ---
    builder
        .method(m::setupWithDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, bool watch, OptS wrapper, bool passcode) {
                  // A cheap look before the lock. Once an engine is shared, later calls return
                  // here and their delegate, wrapper and passcode arguments are ignored.
                  if (shared()) return;
                  std::lock_guard<std::recursive_mutex> lock(setupLock());
                  // The second look is needed because two threads can both pass the first one. The
                  // loser waits for the lock, finds the winner's engine here and leaves without
                  // building another.
                  if (shared()) return;
                  // The object comes from alloc and is filled by construct(), not by init, which
                  // answers null for this class. Set-up is therefore the way to a usable engine.
                  auto engine = pf::objectAs<Lanternway_impl>(pf::msg::NSObject::alloc(runtimeClass()));
                  try {
                    engine->construct(delegate, watch, wrapper, passcode);
                  } catch (...) {
                    // A refused set-up leaves nothing that points at the engine.
                    if (auto bus = engine->bus_.lock(); bus && bus->delegate() == engine) bus->setDelegate(nullptr);
                    // Rethrowing skips setShared, so shared() stays empty and a later set-up call
                    // may try again. The caller sees the original exception.
                    throw;
                  }
                  // The engine is published only after construct() has returned. Until then
                  // sharedInstance answers null, so other threads cannot reach a half-built engine
                  // through it.
                  setShared(engine);
                })
        .method(m::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return shared(); })
        .method(m::version,
                [](pf::Class* cls, pf::Sel) -> std::string {
                  // The version of the library's own bundle, the one that
                  // holds the engine class; a library linked into the app
                  // has none of its own and answers its built-in version.
                  std::shared_ptr<pf::Bundle> own = pf::Bundle::bundleForClass(cls);
                  std::shared_ptr<pf::Bundle> main = pf::Bundle::mainBundle();
                  // Equal paths mean that the engine class was linked into the app, so the app's
                  // own version must not be reported as the library's. With own at
                  // "Host.app/Frameworks/LW.framework" and main at "Host.app" the paths differ and
                  // the bundle's version is read. If there is no main bundle, the class's bundle
                  // is accepted as it is.
                  if (own && (!main || own->path() != main->path())) {
                    std::optional<std::string> version = lw::msg::NSBundle::qvlw_versionString(own);
                    // An empty version string is treated like a missing one, and both fall through
                    // to the built-in version.
                    if (version && !version->empty()) return *version;
                  }
                  return LWLibraryVersion();
                })
        .method(m::isAppScheme,
                [](pf::Class*, pf::Sel, const pf::URL& url) { return url.scheme() == appScheme(); })
        .method(m::shouldStartLanternway,
                [](pf::Class*, pf::Sel) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "Checking for Lanternway availability.");
                  // The stored first check-in date decides first. Once it exists the answer is
                  // true without asking whether the client is installed, so an app that has been
                  // ready before still starts the engine after the client is removed.
                  const pf::Plist first = ud::objectForKey(pf::UserDefaults::standard(), kLWFirstCheckinKey);
                  if (!first.isNull()) {
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "%@", first);
                    return true;
                  }
                  LWLog::lwLogAtLevel(LWLogLevelDebug,
                                      "First time SDK app has queried for Lanternway. Check if F@H is installed.");
                  auto app = pf::Application::shared();
                  std::optional<pf::URL> client = pf::URL::parse("lanternway:");
                  // With no date stored, the answer depends on whether some installed app opens
                  // the client's scheme. A missing application object or an unparsed URL gives
                  // false instead of a null access.
                  return app && client && app->canOpenURL(*client);
                })
        .method(m::setLanternwayFirstReadyTime, [](pf::Class*, pf::Sel) {
          auto defaults = pf::UserDefaults::standard();
          // The date is written only while the key is empty, so it keeps the first readiness and
          // repeated calls do not move it. shouldStartLanternway tests this same key.
          if (ud::objectForKey(defaults, kLWFirstCheckinKey).isNull()) {
            ud::setObject(defaults, pf::Plist(pf::Date::fromTimeIntervalSince1970(pf::Clock::now())),
                          kLWFirstCheckinKey);
          }
          // Runs whether or not a date was just written.
          ud::synchronize(defaults);
        });

    // --- Set-up, start, stop, readiness ---
    builder.method(pf::msg::NSObject::init, [](Self*, pf::Sel) -> pf::Id { return nullptr; })
        .method(m::startWithLaunchOptions, [](Self* self, pf::Sel, const pf::PlistDictionary& o) { self->start(o); })
        .method(m::stop, [](Self* self, pf::Sel) { self->stopEngine(); })
        .method(m::lanternwayDelegate,
                [](Self* self, pf::Sel) {
                  // The delegate is held weakly. The guard keeps a setter on another thread from
                  // changing the pointer during the read, and lock() gives a strong reference, or
                  // null once the host app has released its delegate.
                  pf::Synchronized guard(self);
                  return self->delegate_.lock();
                })
        .method(m::setLanternwayDelegate, [](Self* self, pf::Sel, const pf::Id& delegate) {
          // Goes through checkAndSetDelegate and does not assign delegate_ here, so any new path
          // that changes the delegate should use the same call.
          self->checkAndSetDelegate(delegate);
        })
        .method(m::isReady, [](Self* self, pf::Sel) { return self->ready_.load(); })
        .method(m::notifyLanternwayReadyState, [](Self* self, pf::Sel) { self->notifyReady(); })
        .method(m::lanternwayisReadyCondition, [](Self* self, pf::Sel) { return self->readyCondition_.load(); })
        .method(m::firstTimeCheckin,
                [](Self*, pf::Sel) { return !ud::boolForKey(pf::UserDefaults::standard(), kLWFirstTimeCheckinKey); })
        .method(m::setFirstTimeCheckin,
                [](Self*, pf::Sel, bool first) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting first time checkin to: %d",
                                      "-[Lanternway_impl setFirstTimeCheckin:]", first ? 1 : 0);
                  auto defaults = pf::UserDefaults::standard();
                  // The value is stored inverted, because an absent boolean reads as NO. On a
                  // fresh install the key reads NO and firstTimeCheckin answers true.
                  // setFirstTimeCheckin(false) stores YES, and from then on the getter answers
                  // false. Both sides must keep the negation.
                  ud::setBool(defaults, !first, kLWFirstTimeCheckinKey);
                  ud::synchronize(defaults);
                })
        .method(m::wrapperVersion, [](Self* self, pf::Sel) { return self->wrapperVersion_; })
        .method(m::isWrappedApp, [](Self* self, pf::Sel) { return self->wrapperVersion_.has_value(); })
        .method(m::usePasscodeExtension, [](Self* self, pf::Sel) { return self->usePasscodeExtension_; })
        .method(m::swizzleSelectorsToLWImplementation,
                [](Self* self, pf::Sel) {
                  // Classes are passed by name, so this source needs no link to the frameworks
                  // that define them. swizzleSelectorsToOriginalImplementation is the counterpart
                  // and switches the hooks off through the same companion object.
                  self->companions_.hooks->swizzleClasses(
                      {"NSURLSessionConfiguration", "UIActivityViewController", "UIDocumentInteractionController",
                       "UIDocumentMenuViewController", "UIDocumentPickerViewController", "UITextView", "UIWebView",
                       "WKWebView", "MFMailComposeViewController", "UITableView", "UICollectionView", "UIPasteboard"});
                  // Every system version the platform plays is 11.0 or later.
                  self->companions_.hooks->swizzleClasses(
                      {"UIDragInteraction", "UIDropInteraction", "UIDocumentBrowserViewController"});
                })
        .method(m::swizzleSelectorsToOriginalImplementation,
                [](Self* self, pf::Sel) { self->companions_.hooks->disableSwizzling(); });

    // --- Life cycle, URLs, events ---
    builder
        .method(m::applicationDidBecomeActive,
                [](Self* self, pf::Sel, const pf::Id&) {
                  logMethod("-[Lanternway_impl applicationDidBecomeActive:]");
                  // The work is in didBecomeActive(). cleanupAfterLateInit sends this same
                  // message, so an engine set up after the app became active goes through the same
                  // steps.
                  self->didBecomeActive();
                })
        .method(m::applicationWillResignActive,
                [](Self* self, pf::Sel, const pf::Id& app) {
                  logMethod("-[Lanternway_impl applicationWillResignActive:]");
                  self->willResignActive(app);
                })
        .method(m::applicationDidEnterBackground,
                [](Self* self, pf::Sel, const pf::Id&) {
                  logMethod("-[Lanternway_impl applicationDidEnterBackground:]");
                  pf::Synchronized guard(self);
                  // The bus is held weakly and may already be gone; the rest of the background
                  // work must happen without it.
                  if (auto bus = self->bus_.lock()) bus->didEnterBackground();
                  // Clears the mark on each move to the background, so a prompt shown before it
                  // does not count as shown after the app returns.
                  self->promptedForAuthentication_ = false;
                  // The app may end in the background: policies received
                  // at check-in reach the disk now, not after the debounce.
                  self->configurations_->willExit();
                })
        .method(m::applicationWillEnterForeground,
                [](Self* self, pf::Sel, const pf::Id&) {
                  logMethod("-[Lanternway_impl applicationWillEnterForeground:]");
                  pf::Synchronized guard(self);
                  // Only the bus is told here. The work of becoming active waits for
                  // applicationDidBecomeActive, which the system sends after this message.
                  if (auto bus = self->bus_.lock()) bus->didEnterForeground();
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "Application will enter foreground.");
                })
        .method(m::applicationWillTerminate,
                [](Self* self, pf::Sel, const pf::Id& app) {
                  logMethod("-[Lanternway_impl applicationWillTerminate:]");
                  // Termination first runs the whole resign-active path, as a message, so its log
                  // line and handler are the usual ones. This happens before the guard below is
                  // taken.
                  m::applicationWillResignActive(self, app);
                  {
                    pf::Synchronized guard(self);
                    self->configurations_->willExit();  // a pending save is written before the end
                  }
                  // Networking is cleaned up last and outside the engine lock, so a thread that
                  // needs that lock is not held up by the clean-up.
                  self->companions_.networking->cleanup();
                })
        .method(m::applicationOpenURL,
                [](Self* self, pf::Sel, const pf::Id&, const pf::URL& url, OptS source, const pf::Plist& annotation) {
                  // The handler's result is passed back unchanged as the answer to the host app's
                  // open-URL call.
                  return self->openURL(url, source, annotation);
                })
        .method(m::sendEvent, [](Self* self, pf::Sel, const pf::Id& event) { self->handleEvent(event); })
        .method(m::isReadyToTerminate,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  auto bus = self->bus_.lock();
                  // Without a bus the answer is false, so a caller waiting for leave to terminate
                  // is not told yes merely because the bus has gone.
                  return bus && bus->isReadyToTerminate();
                })
        .method(m::willExit,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  self->configurations_->willExit();
                })
        .method(m::cleanupAfterLateInit,
                [](Self* self, pf::Sel) { m::applicationDidBecomeActive(self, pf::Application::shared()); })
        .method(m::applicationWillResignActiveForLanternway,
                [](Self* self, pf::Sel) { self->noticeToDelegate(d::applicationWillResignActiveForLanternway); })
        .method(m::applicationDidBecomeActiveFromLanternway,
                [](Self* self, pf::Sel) { self->noticeToDelegate(d::applicationDidBecomeActiveFromLanternway); })
        .method(m::blurScreen, [](Self* self, pf::Sel) { self->blur(); })
        .method(m::unblurScreen, [](Self* self, pf::Sel) { self->unblur(); });

    // --- Policies ---
    builder
        .method(m::managedPolicy,
                [](Self* self, pf::Sel) {
                  // This getter and the five like it throw LWPropertyAccessException until the
                  // engine is ready. The text names the message, so the exception shows the host
                  // app which property it read too early.
                  return self->policy(LWPolicyValue::Managed, "-[Lanternway_impl managedPolicy]");
                })
        .method(m::authState,
                [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::AuthState, "-[Lanternway_impl authState]"); })
        .method(m::openInPolicy,
                [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::OpenIn, "-[Lanternway_impl openInPolicy]"); })
        .method(m::pasteboardPolicy,
                [](Self* self, pf::Sel) {
                  return self->policy(LWPolicyValue::Pasteboard, "-[Lanternway_impl pasteboardPolicy]");
                })
        .method(m::printPolicy,
                [](Self* self, pf::Sel) { return self->policy(LWPolicyValue::Print, "-[Lanternway_impl printPolicy]"); })
        .method(m::secureFileIOPolicy,
                [](Self* self, pf::Sel) {
                  return self->policy(LWPolicyValue::SecureFileIO, "-[Lanternway_impl secureFileIOPolicy]");
                })
        .method(m::authMessage,
                [](Self* self, pf::Sel) {
                  // The guard covers both the readiness check and the read, so no other holder of
                  // the engine lock can change the configurations between them. The three getters
                  // that follow keep the same order.
                  pf::Synchronized guard(self);
                  self->checkFirstUnlock("-[Lanternway_impl authMessage]");
                  return self->configurations_->authMessage();
                })
        .method(m::config,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  self->checkFirstUnlock("-[Lanternway_impl config]");
                  return self->configurations_->appConfig();
                })
        .method(m::openInWhitelist,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  self->checkFirstUnlock("-[Lanternway_impl openInWhitelist]");
                  return self->configurations_->openInWhitelist();
                })
        .method(m::excludedAppleActivityTypes,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  self->checkFirstUnlock("-[Lanternway_impl excludedAppleActivityTypes]");
                  return self->configurations_->excludedAppleActivityTypes();
                })
        .method(m::internalConfig,
                [](Self* self, pf::Sel) {
                  // No first-unlock check is made here, so unlike config this read does not throw
                  // before the engine is ready.
                  pf::Synchronized guard(self);
                  return self->configurations_->internalAppConfig();
                })
        .method(m::secureServicesAvailability,
                [](Self* self, pf::Sel) -> std::int64_t {
                  pf::Synchronized guard(self);
                  // Answers 1 while the key master is unlocked and 0 while it is locked. The
                  // lock-change notice to the delegate uses the same two numbers, and they must
                  // stay in step.
                  return LWKeymaster::sharedInstance().isLocked() ? 0 : 1;
                })
        .method(m::authStateApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                  // An app may not decline an authorisation state. The call is logged as an error
                  // and dropped, so no acknowledgement is recorded for it. The other
                  // acknowledgements do accept this value.
                  if (state == LWPOLICY_UNSUPPORTED) {
                    LWLog::lwLogAtLevel(LWLogLevelError,
                                        "Application called -authStateApplied:message: with LWPOLICY_UNSUPPORTED. All "
                                        "applications must support all authStates.");
                    return;
                  }
                  // The last argument is the configuration type under which the state is recorded.
                  // The acknowledgements in this group use 100 for open-in, 101 for pasteboard,
                  // 102 for print, 103 for authorisation, 105 for app configuration and 108 for
                  // secure file IO. A wrong number would record the app's answer against another
                  // policy.
                  self->acknowledge(state, message, 103);
                })
        .method(m::configApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 105); })
        .method(m::openInPolicyApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) {
                  std::optional<std::string> text = message;
                  // When the developer has switched enforcement off, the recorded text says so
                  // ahead of the app's own words. A message "done" becomes "Lanternway SDK: App
                  // developer has disabled SDK enforcement. done", and a missing message leaves
                  // the prefix alone. The state itself is not altered.
                  if (m::isOpenInDisabledByDeveloper(self)) {
                    text = "Lanternway SDK: App developer has disabled SDK enforcement. " + message.value_or("");
                  }
                  self->acknowledge(state, text, 100);
                })
        .method(m::pasteboardPolicyApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 101); })
        .method(m::printPolicyApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 102); })
        .method(m::secureFileIOPolicyApplied,
                [](Self* self, pf::Sel, std::int64_t state, OptS message) { self->acknowledge(state, message, 108); })
        .method(m::derivedAppKeyWithIdentifier,
                [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
                  // The flag selects the app key; the message below passes true for the shared
                  // key. Both share the checks and error codes in deriveKey().
                  return self->deriveKey(false, identifier, error);
                })
        .method(m::derivedSharedKeyWithIdentifier, [](Self* self, pf::Sel, OptS identifier, pf::ErrorOut error) {
          return self->deriveKey(true, identifier, error);
        });

    // --- Notices to the host app ---
    builder
        .method(lw::msg::LWKeymasterDelegate::lwkeymasterIsLockedChangedTo,
                [](Self* self, pf::Sel, bool locked) {
                  // Arrives under the key master's lock: no engine lock here.
                  self->tellDelegate(d::secureServicesAvailabilityChanged.sel(),
                                     [locked](const pf::Id& delegate, const pf::Id& facade) {
                                       // The Boolean turns into the availability number, 0 for
                                       // locked and 1 for unlocked. It is captured by value, so
                                       // the delegate hears the state of this change even if the
                                       // lock moves again before the block runs.
                                       d::secureServicesAvailabilityChanged(delegate, facade, locked ? 0 : 1);
                                     });
                })
        .method(m::notifyOpenURLOperationFailedWithURL,
                [](Self* self, pf::Sel, const pf::URL& url) {
                  // The selector is passed beside the block that makes the call, and the two must
                  // name the same delegate message. The URL is copied into the block because the
                  // parameter is only a reference.
                  self->tellDelegate(d::openURLAttemptedWhenUnauthorized.sel(),
                                     [url](const pf::Id& delegate, const pf::Id& facade) {
                                       d::openURLAttemptedWhenUnauthorized(delegate, facade, url);
                                     });
                })
        .method(m::notifyPasteboardOperationFailed,
                [](Self* self, pf::Sel) {
                  self->tellDelegate(d::copyAttemptedWhenUnauthorized.sel(),
                                     [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                       d::copyAttemptedWhenUnauthorized(delegate, facade, self->storedPolicy(LWPolicyValue::Pasteboard));
                                     });
                })
        .method(m::notifyOpenInOperationFailed,
                [](Self* self, pf::Sel) {
                  // The block keeps a retained reference to the engine, so the engine outlives the
                  // block even if the last outside reference is dropped first.
                  self->tellDelegate(d::openInAttemptedWhenBlocked.sel(),
                                     [self = pf::retainAs(self)](const pf::Id& delegate, const pf::Id& facade) {
                                       // The lock is taken inside the block, for the moment the
                                       // policy is read, and it stays held while the delegate
                                       // runs. A delegate that waits for another thread which
                                       // needs the engine would therefore block both.
                                       pf::Synchronized guard(self.get());
                                       d::openInAttemptedWhenBlocked(delegate, facade, self->storedPolicy(LWPolicyValue::OpenIn));
                                     });
                })
        .method(m::notifyDragnDropOperationFailed,
                [](Self* self, pf::Sel) {
                  self->tellDelegate(d::dragAndDropToNonLanternwayApp.sel(),
                                     [](const pf::Id& delegate, const pf::Id& facade) {
                                       d::dragAndDropToNonLanternwayApp(delegate, facade);
                                     });
                })
        .method(m::networkingDelegate,
                [](Self* self, pf::Sel) {
                  pf::Synchronized guard(self);
                  return self->networkingDelegate_.lock();
                })
        .method(m::setNetworkingDelegate,
                [](Self* self, pf::Sel, const pf::Id& delegate) {
                  pf::Synchronized guard(self);
                  self->networkingDelegate_ = delegate;
                })
        .method(m::useCachingForURLRequests, [](Self* self, pf::Sel) { return self->useCachingForURLRequests_.load(); })
        .method(m::useCachingForSecureURLRequests,
                [](Self* self, pf::Sel, bool use) {
                  pf::Synchronized guard(self);
                  // The flag and the networking cache change under one guard, so two callers
                  // cannot leave them disagreeing. useCachingForURLRequests reads the flag without
                  // the lock, which is why it is loaded atomically.
                  self->useCachingForURLRequests_ = use;
                  self->companions_.networking->enableCache(use);
                })
        .method(m::isChromiumStackEnabled,
                [](Self* self, pf::Sel) { return self->companions_.networking->isChromiumEnabled(); })
        .method(m::enableChromiumHTTPStack,
                [](Self* self, pf::Sel, bool enable) {
                  pf::Synchronized guard(self);
                  // The engine keeps the wish in its own field and also passes it on.
                  // isChromiumStackEnabled asks the networking object and not this field, so the
                  // second call is what callers see.
                  self->enableChromium_ = enable;
                  self->companions_.networking->setChromiumEnabled(enable);
                })
        .method(m::clearCookies, [](Self* self, pf::Sel) { self->companions_.networking->clearCookies(); })
        .method(m::URLIsAllowed,
                [](Self* self, pf::Sel, const pf::URL& url) { return self->companions_.networking->URLIsAllowed(url); });

    // --- Notes from the configuration classes ---
    builder
        .method(m::setStateAppliedInternallyForPolicyClass,
                [](Self* self, pf::Sel, pf::Class* configurationClass) {
                  namespace c = lw::msg::LWConfigurationClass;
                  // The type number and policy name come from messages to the class object. The
                  // type is fetched before the engine lock is taken and then serves twice, in the
                  // text and as the key for the state.
                  const std::int32_t type = c::typeID(configurationClass);
                  pf::Synchronized guard(self);
                  // Records the policy as applied by the library itself, without waiting for the
                  // host app. For a class with name "Print" and type 102 the text reads
                  // "Lanternway will enforce Print (102) for" and the app's bundle identifier.
                  self->configurations_->setState(
                      LWPOLICY_APPLIED,
                      pf::format("Lanternway will enforce %@ (%i) for %@", c::policyName(configurationClass), type,
                                 mainBundleIdentifier()),
                      type);
                })
        .method(m::setStateUnsupportedForConfigurationOfType,
                [](Self* self, pf::Sel, std::int32_t type) {
                  pf::Synchronized guard(self);
                  self->configurations_->setState(
                      LWPOLICY_UNSUPPORTED, std::string("The application does not support this configuration."), type);
                })
        .method(m::authConfigChangedTo,
                [](Self* self, pf::Sel, const pf::Id& authConfig) {
                  const std::int64_t state = m::authState(authConfig);
                  // Only the unauthorised and retired states remove keys. Any other state leaves
                  // the keys, the lock and the logs as they are.
                  if (state != LWAUTHSTATE_UNAUTHORIZED && state != LWAUTHSTATE_RETIRED) return;
                  // The order here is engine lock first, key master second. The key master's
                  // lock-change notice arrives under its own lock, so it must not ask for the
                  // engine lock, or two threads could each wait for the other.
                  pf::Synchronized guard(self);
                  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                  // The key master is locked before its stored keys are removed. One that is
                  // already locked is not locked again, but the removal below still runs.
                  if (!keymaster.isLocked()) keymaster.lock();
                  keymaster.removeSecureServicesKeysFromKeychain();
                  // A retired app leaves no log lines behind.
                  if (state == LWAUTHSTATE_RETIRED) {
                    // File logging stops before the files are deleted. In the other order a line
                    // written in between could create a log file again.
                    LWLogFile::disableLoggingToFile();
                    LWLogFile::deleteLogFilesOfSharedInstance();
                  }
                })
        .method(m::appConfigChangedTo,
                [](Self* self, pf::Sel, const pf::Id&) {
                  self->companions_.interfaceProtection->updateAccessControlState();
                })
        .method(m::isOpenInDisabledByDeveloper,
                [](Self* self, pf::Sel) {
                  const pf::Plist settings = LWInfoPlistHelper::lanternwayControlInfoPlist();
                  const pf::Plist* provide =
                      settings.isDictionary() ? settings.asDictionary()->find("QV_LW_PROVIDE_SECURE_OPEN_IN") : nullptr;
                  // A missing setting counts as the library providing secure open-in, so only an
                  // explicit NO goes further. No key gives false and YES gives false.
                  if (!provide || LWPlistBoolValue(*provide)) return false;
                  // An explicit NO counts only in an app that was not wrapped. With a wrapper
                  // version set the answer is false, and open-in stays enforced whatever the
                  // setting says.
                  return !self->wrapperVersion_.has_value();
                })
        .method(m::checkOpenInPolicyState, [](Self* self, pf::Sel) {
          // Reports an error state for open-in when enforcement is switched off. No text is
          // needed, since openInPolicyApplied runs the same test and adds the explanation.
          if (m::isOpenInDisabledByDeveloper(self)) m::openInPolicyApplied(self, LWPOLICY_ERROR, std::nullopt);
        });

    // --- Host-app and wrapper calls ---
    builder
        .method(m::displayMessage,
                [](Self* self, pf::Sel, OptS message) {
                  pf::Synchronized guard(self);
                  auto bus = self->bus_.lock();
                  // A null message or a bus that has gone makes the call do nothing, and the
                  // caller is not told.
                  if (message && bus) bus->displayMessage(*message);
                })
        .method(m::enableAppExtensionSupport,
                [](Self* self, pf::Sel) {
                  // Throws before the engine is ready, so access control for extensions is not
                  // switched on before the first unlock.
                  self->checkFirstUnlock("-[Lanternway_impl enableAppExtensionSupport]");
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "Enable extension access control requested.");
                  self->companions_.interfaceProtection->enableAccessControl();
                })
        .method(m::isCheckInRequested, [](Self* self, pf::Sel) {
          auto bus = self->bus_.lock();
          // Without a bus there can be no pending check-in, so the answer is false.
          return bus && bus->isCheckInPending();
        });
    // Each helper adds its messages to the same builder by reference, so all of them have to run
    // before build(). A new group of messages belongs above that call.
    addWrapperMethods(builder);
    // --- Check-in road ---
    addCheckinMethods(builder);
    // Local authentication and the passcode extension.
    addAuthenticationMethods(builder);
    // Policy state and the settings from the server app configuration.
    addPolicyStateMethods(builder);
    addSettingsMethods(builder);
    return builder.build();
  }();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("Lanternway_impl", &Lanternway_impl::runtimeClass);
