// The runtime class "Lanternway_impl": each message's body.

#include <mutex>

#include "base/LWInfoPlistHelper.h"
#include "engine/core/LWLibraryVersion.h"
#include "engine/bus/NSBundle+Lanternway.h"
#include "platform/app/Bundle.h"
#include "base/LWLog.h"
#include "base/LanternwayDelegate.h"
#include "engine/logging/LWLogFile.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace ud = pf::msg::NSUserDefaults;
using Self = Lanternway_impl;
using OptS = impl::OptS;

namespace {

// Set-up runs under the class's own lock, apart from every engine lock.
pf::RecursiveMutex& setupLock() {
  // Made once, on first use, and never deleted, so the lock stays valid even while statics are
  // being destroyed at exit.
  static auto* lock = new pf::RecursiveMutex;
  return *lock;
}

}  // namespace

pf::Class* Lanternway_impl::runtimeClass() {
  // The class is built on the first call, and later calls return the same pointer. The language
  // guards this initialization, so threads racing here still get one class.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("Lanternway_impl");
    builder.native<Lanternway_impl>().protocol(LWKeymasterDelegateProtocol());

    // --- Class methods ---
    builder
        .method(impl::setupWithDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, bool watch, OptS wrapper, bool passcode) {
                  warnOffMainThread("+initWithDelegate:");
                  // A cheap way out without the lock once an engine exists. The arguments of a
                  // later call are ignored, its delegate included.
                  if (shared()) return;
                  pf::RecursiveMutexLock lock(setupLock());
                  // Checked again because another thread may have finished while this one waited.
                  // If A and B both find no engine above, A builds one under the lock, and B then
                  // enters, sees it here and returns.
                  if (shared()) return;
                  // Allocated and then set up through construct(), because the init message of
                  // this class is registered below to answer null.
                  auto engine = pf::objectAs<Lanternway_impl>(pf::msg::NSObject::alloc(runtimeClass()));
                  try {
                    engine->construct(delegate, watch, wrapper, passcode);
                  } catch (...) {
                    // A refused set-up leaves nothing that points at the engine.
                    if (auto bus = engine->bus_.lock(); bus && bus->delegate() == engine) bus->setDelegate(nullptr);
                    // The caller sees the failure. setShared() was not reached, so no engine is
                    // shared and a later call can try the set-up again.
                    throw;
                  }
                  // Published last, so no other thread can get a half-built engine from shared().
                  // Code that runs during construct() therefore finds no shared engine yet.
                  setShared(engine);
                })
        .method(impl::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return shared(); })
        .method(impl::version,
                [](pf::Class* cls, pf::Sel) -> std::string {
                  // The version of the library's own bundle, the one that
                  // holds the engine class; a library linked into the app
                  // has none of its own and answers its built-in version.
                  std::shared_ptr<pf::Bundle> own = pf::Bundle::bundleForClass(cls);
                  std::shared_ptr<pf::Bundle> main = pf::Bundle::mainBundle();
                  // Differing paths mean the library has a bundle of its own. When there is no
                  // main bundle to compare with, the library's bundle is taken as its own too.
                  if (own && (!main || own->path() != main->path())) {
                    std::optional<std::string> version = lw::msg::NSBundle::qvlw_versionString(own);
                    // A missing or empty version string falls through to the built-in version, so
                    // the answer does not depend on the bundle's property list being complete.
                    if (version && !version->empty()) return *version;
                  }
                  return LWLibraryVersion();
                })
        .method(impl::isAppScheme, [](pf::Class*, pf::Sel, const pf::URL& url) { return url.scheme() == appScheme(); })
        .method(impl::shouldStartLanternway,
                [](pf::Class*, pf::Sel) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "Checking for Lanternway availability.");
                  const pf::Plist first = ud::objectForKey(pf::UserDefaults::standard(), kLWFirstCheckinKey);
                  // A recorded first ready time settles the question for good. The client app is
                  // not looked for again, so the answer stays true even if that app is removed
                  // later.
                  if (!first.isNull()) {
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "%@", first);
                    return true;
                  }
                  LWLog::lwLogAtLevel(LWLogLevelDebug,
                                      "First time SDK app has queried for Lanternway. Check if F@H is installed.");
                  auto app = pf::Application::shared();
                  // The bare scheme is enough, since the question is only whether some installed
                  // app opens it. Nothing is launched, and without an application object the
                  // answer is false.
                  std::optional<pf::URL> client = pf::URL::parse("lanternway:");
                  return app && client && app->canOpenURL(*client);
                })
        .method(impl::setLanternwayFirstReadyTime, [](pf::Class*, pf::Sel) {
          auto defaults = pf::UserDefaults::standard();
          // Written only when absent, so later calls keep the original time. shouldStartLanternway
          // tests for this same key.
          if (ud::objectForKey(defaults, kLWFirstCheckinKey).isNull()) {
            ud::setObject(defaults, pf::Plist(pf::Date::fromTimeIntervalSince1970(pf::Clock::now())),
                          kLWFirstCheckinKey);
          }
          ud::synchronize(defaults);
        });

    // --- Set-up, start, stop, readiness ---
    builder.method(pf::msg::NSObject::init, [](Self*, pf::Sel) -> pf::Id { return nullptr; })
        .method(impl::startWithLaunchOptions, [](Self* self, pf::Sel, const pf::PlistDictionary& o) { self->start(o); })
        .method(impl::stop, [](Self* self, pf::Sel) { self->stopEngine(); })
        .method(impl::lanternwayDelegate, [](Self* self, pf::Sel) { return self->liveDelegate(); })
        .method(impl::setLanternwayDelegate,
                [](Self* self, pf::Sel, const pf::Id& delegate) { self->checkAndSetDelegate(delegate); })
        .method(impl::isReady, [](Self* self, pf::Sel) { return self->ready_.load(); })
        .method(impl::wasStarted, [](Self* self, pf::Sel) { return self->started_.load(); })
        .method(impl::notifyLanternwayReadyState, [](Self* self, pf::Sel) { self->notifyReady(); })
        .method(impl::lanternwayisReadyCondition, [](Self* self, pf::Sel) { return self->readyCondition_.load(); })
        .method(impl::firstTimeCheckin,
                [](Self*, pf::Sel) { return !ud::boolForKey(pf::UserDefaults::standard(), kLWFirstTimeCheckinKey); })
        .method(impl::setFirstTimeCheckin,
                [](Self*, pf::Sel, bool first) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting first time checkin to: %d",
                                      "-[Lanternway_impl setFirstTimeCheckin:]", first ? 1 : 0);
                  auto defaults = pf::UserDefaults::standard();
                  // Stored inverted. A key that was never written reads as false, which makes
                  // firstTimeCheckin answer true on a fresh install. Setting false stores true,
                  // and the getter then answers false.
                  ud::setBool(defaults, !first, kLWFirstTimeCheckinKey);
                  ud::synchronize(defaults);
                })
        .method(impl::wrapperVersion, [](Self* self, pf::Sel) { return self->wrapperVersion_; })
        .method(impl::isWrappedApp, [](Self* self, pf::Sel) { return self->wrapperVersion_.has_value(); })
        .method(impl::usePasscodeExtension, [](Self* self, pf::Sel) { return self->usePasscodeExtension_; })
        .method(impl::swizzleSelectorsToLWImplementation,
                [](Self* self, pf::Sel) {
                  // Hooked by class name, so this list is the place to add a system class. The
                  // counterpart below takes no list and switches the hooks off as a whole.
                  self->companions_.hooks->swizzleClasses(
                      {"NSURLSessionConfiguration", "UIActivityViewController", "UIDocumentInteractionController",
                       "UIDocumentMenuViewController", "UIDocumentPickerViewController", "UITextView", "UIWebView",
                       "WKWebView", "MFMailComposeViewController", "UITableView", "UICollectionView", "UIPasteboard"});
                  // Drag and drop and the document browser exist from system 11.0.
                  pf::AppProcess* process = pf::AppProcess::current();
                  // If the process cannot be determined, the system is treated as recent enough
                  // and these classes are hooked as well, so an unknown version leads to more
                  // hooks, not fewer.
                  if (!process || process->device().systemVersionAtLeast("11.0"))
                    self->companions_.hooks->swizzleClasses(
                        {"UIDragInteraction", "UIDropInteraction", "UIDocumentBrowserViewController"});
                })
        .method(impl::swizzleSelectorsToOriginalImplementation,
                [](Self* self, pf::Sel) { self->companions_.hooks->disableSwizzling(); });

    // Each helper adds its own group of messages to this same builder. They must all run before
    // build(), which makes the class from what has been added. A new group needs its call here, or
    // its messages will not be part of the class.
    addLifecycleMethods(builder);
    addPolicyGetterMethods(builder);
    addHostNoticeMethods(builder);
    addConfigurationNoteMethods(builder);
    addHostCallMethods(builder);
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
