/*
 * Connects a wrapped app to the Lanternway SDK: it starts the SDK at launch, acts on the SDK's
 * callbacks and acknowledges policies back to it. The runtime class built near the end maps
 * selectors to short lambdas, and the longer handlers live as static functions in one access
 * struct. Those ask the SDK and the configuration helper for current values, so the object itself
 * keeps little: a weak reference to the SDK, the window, the last state told to the app and a log
 * flag. Launch has to come before the SDK's callbacks, because it sets that reference and the
 * delegate link.
 */
#include "wrapper/QVLanternwayDelegate.h"

#include "base/LanternwayDelegate.h"
#include "base/LWPolicyValues.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/ProcessInfo.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Responder.h"
#include "platform/uikit/TextInputMode.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/QVSBDelegateMessages.h"
#include "wrapper/SBLog.h"
#include "wrapper/SBLogHelper.h"
#include "wrapper/SBRedaction.h"
#include "wrapper/SBSystemVersion.h"

namespace {

namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace sdkDelegatePrivate = lw::msg::LanternwayDelegatePrivate;
namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
namespace util = cloistra::msg::LanternwayUtil;
namespace qv = cloistra::msg::QVLanternwayDelegate;
namespace win = cloistra::msg::AppDelegateWindow;
using Self = QVLanternwayDelegate;
using OptS = std::optional<std::string>;

// The wrapped app delegate's optional interface.
namespace app {
// The answer is an error text: no value is acknowledged to the SDK as LWPOLICY_APPLIED, while a
// text such as "bad server" goes back with LWPOLICY_ERROR.
inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> lanternwayConfigIs{"lanternwayConfigIs:"};
inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> lanternwayConfigChangedTo{
    "lanternwayConfigChangedTo:"};
// Carries 1 when the SDK is ready, authorized and managed, and 0 otherwise.
inline constinit const pf::Message<void(std::int64_t)> lanternwayStateChangedTo{"lanternwayStateChangedTo:"};
}  // namespace app

inline constinit const pf::Message<void(const pf::Id&)> kDidChangeKeyboardMode{"didChangeKeyboardMode:"};

// Null while there is no application object. Callers ask respondsToSelector before sending the
// optional messages above.
pf::Id appDelegate() {
  auto application = pf::Application::shared();
  return application ? pf::msg::UIApplication::delegate(application) : nullptr;
}

// Keeps the flag in LanternwayUtil in step with the notification center. Callers check the flag
// first, because an observer added twice would be notified twice for one change.
void registerPasteboardObserver(bool registering) {
  auto util = LanternwayUtil::instance();
  auto center = pf::NotificationCenter::defaultCenter();
  util::setRegisteredForPasteboardChangeNotification(util, registering);
  // The real general pasteboard: the notification names it, never a proxy.
  if (registering) {
    pf::msg::NSNotificationCenter::addObserver(center, util, util::pasteboardContentChanged.sel(),
                                               std::string(pf::UIPasteboardChangedNotification),
                                               pf::Pasteboard::general());
  } else {
    // Name and object must match those given at registration, or the observer would stay
    // registered.
    pf::msg::NSNotificationCenter::removeObserverNameObject(
        center, util, std::string(pf::UIPasteboardChangedNotification), pf::Pasteboard::general());
  }
}

}  // namespace

// A friend of the class, so the handler bodies can reach its private fields without being declared
// in the header.
struct QVLanternwayDelegateAccess {
  // Null before launch and again once the SDK object is gone, so callers test the result before
  // relying on the SDK's state.
  static pf::Id sdk(Self* self) { return self->qvLanternway_.lock(); }

  static void didFinishLaunching(Self* self, const pf::PlistDictionary& options) {
    sbLog(SBLogInfo, "%s", "-[QVLanternwayDelegate applicationDidFinishLaunchingWithOptions:]");
    sbLog(SBLogDebug, "%@", SBRedactedOptions(options));
    // A repeated launch callback stops here while the SDK object lives, so the SDK is not started
    // twice.
    if (sdk(self)) return;
    pf::Id shared = facade::sharedInstance(Lanternway::runtimeClass());
    // The reference and the delegate link are set before the start, so a callback that arrives
    // during startWithLaunchOptions already finds both.
    self->qvLanternway_ = shared;
    facade::setLanternwayDelegate(shared, pf::retain(self));
    facade::startWithLaunchOptions(shared, options);
    util::setLanternway(LanternwayUtil::instance(), shared);
  }

  // The process ends on the main queue; a retired app's wiped container
  // gets no pending configuration save from the SDK.
  static void terminate(Self* self, bool afterWipe) {
    // The block holds a strong reference to the delegate, since it runs after the caller has
    // returned. Until then the caller's remaining steps still run, such as updateWrappedState
    // after an authorization change.
    auto block = [keep = pf::retainAs(self), afterWipe] {
      sbLog(SBLogStatus, "exiting application");
      // Sent as a message to the delegate itself, so an exit requested here restores the snapshot
      // just as a termination reported by the app does. It has to come before exitProcess, after
      // which nothing more runs.
      qv::applicationWillTerminate(keep);
      if (!afterWipe) wrapperPrivate::willExit(sdk(keep.get()));
      pf::exitProcess(0);
    };
    (SBSystemVersionBelow("6.0") ? pf::Queue::global(pf::QueuePriority::High) : pf::mainQueue())->async(block);
  }

  // Ends an app that is not authorized once the SDK is ready and agrees to termination. It runs
  // when the SDK becomes ready and again on each activation, so an exit that was held back the
  // first time is tried again when the app next becomes active.
  static void checkIfReadyAndTerminate(Self* self) {
    pf::Id sdk = QVLanternwayDelegateAccess::sdk(self);
    if (sdk && facade::isReady(sdk) && wrapperPrivate::isReadyToTerminate(sdk) &&
        facade::authState(sdk) != LWAUTHSTATE_AUTHORIZED)
      terminate(self, false);
  }

  // Reduces three SDK values to one number and tells the app delegate when it changes. For
  // example, ready and authorized but not managed gives 0; when the managed policy then changes to
  // managed, the next call gives 1 and sends it. The values are read afresh from the SDK, so
  // callers pass none.
  static void updateWrappedState(Self* self) {
    pf::Id sdk = QVLanternwayDelegateAccess::sdk(self);
    const bool authorizedAndManaged = sdk && facade::isReady(sdk) && facade::authState(sdk) == LWAUTHSTATE_AUTHORIZED &&
                                      facade::managedPolicy(sdk) == LWMANAGEDPOLICY_MANAGED;
    const std::int64_t state = authorizedAndManaged ? 1 : 0;
    // The field starts at -1, which equals neither 0 nor 1, so the first call gets past this test
    // even when the state is 0.
    if (state == self->wrappedLanternwayState_) return;
    // Stored before the message is sent, so a nested call made from the app's handler sees the new
    // state and does not repeat it.
    self->wrappedLanternwayState_ = state;
    pf::Id delegate = appDelegate();
    if (pf::respondsToSelector(delegate.get(), app::lanternwayStateChangedTo))
      app::lanternwayStateChangedTo(delegate, state);
  }

  // Brings the capture in line with the configuration, and does nothing when the two already
  // agree. It can therefore be called after any configuration change.
  static void triggerLogsInterception(Self* self) {
    const bool enabled = SBLanternwayConfigHelper::isLogCapturingEnabled();
    const bool started = SBLogHelper::isLogInterceptionStarted();
    if (enabled && !started) {
      SBLogHelper::startInterceptingLogs();
    } else if (!enabled && started) {
      // The flag is false on the first run of this function and true afterwards. A capture already
      // running at the first check, such as one begun earlier in the launch, is thus stopped with
      // false, and one stopped by a later change with true.
      SBLogHelper::stopInterceptingLogsPreservingFile(self->triggeredLog_);
    }
    self->triggeredLog_ = true;
  }

  static void isReady(Self* self, const pf::Id& sdk) {
    // This may queue the end of the process but does not wait for it, so the steps below run in
    // either case.
    checkIfReadyAndTerminate(self);
    triggerLogsInterception(self);
    pf::Id delegate = appDelegate();
    if (pf::respondsToSelector(delegate.get(), app::lanternwayConfigIs)) {
      // A missing configuration is passed as an empty dictionary, so the delegate gets this first
      // call even when there are no settings for it.
      const OptS answer = app::lanternwayConfigIs(
          delegate, SBLanternwayConfigHelper::filteredLanternwayConfig().value_or(pf::PlistDictionary{}));
      facade::configApplied(sdk, answer ? LWPOLICY_ERROR : LWPOLICY_APPLIED, answer);
    }
    updateWrappedState(self);
    // Covers a policy that is already unauthorized when the SDK becomes ready; later changes come
    // through pasteboardPolicyChanged. The flag keeps the two paths from registering twice.
    if (facade::pasteboardPolicy(sdk) == LWPASTEBOARDPOLICY_UNAUTHORIZED &&
        !util::registeredForPasteboardChangeNotification(LanternwayUtil::instance()))
      registerPasteboardObserver(true);
  }

  // The switch settles what happens to the process, and the app's simple state is updated after it
  // in every case. Both ending cases show the message first and then queue the exit.
  static void authStateChanged(Self* self, const pf::Id& sdk, std::int64_t state, const OptS& message) {
    sbLog(SBLogInfo, "Auth state changed: %@", SBUtil::stringForAuthState(state));
    switch (state) {
      case LWAUTHSTATE_UNAUTHORIZED:
        sbLog(SBLogStatus, "App is not authorized. Message: '%@'", sbTextArg(message));
        facade::authStateApplied(sdk, LWPOLICY_APPLIED, message);
        // The break skips both the message and the exit, so the process stays alive for the
        // requested check-in. The state has already been acknowledged above.
        if (wrapperPrivate::isCheckInRequested(QVLanternwayDelegateAccess::sdk(self))) {
          sbLog(SBLogStatus, "App is not authorized but check-in is requested hence not aborting the process.");
          break;
        }
        facade::displayMessage(sdk, message);
        sbLog(SBLogStatus, "App is not authorized so shutting down.");
        terminate(self, false);
        break;
      case LWAUTHSTATE_RETIRED:
        sbLog(SBLogStatus, "App has been requested to retire... '%@'", sbTextArg(message));
        // The wipe is called before the message and the exit, so it does not depend on the message
        // being shown.
        util::wipeApplication(LanternwayUtil::instance());
        facade::displayMessage(sdk, message);
        // True leaves out willExit, so the SDK is not told of the exit and saves nothing into the
        // wiped container.
        terminate(self, true);
        break;
      case LWAUTHSTATE_AUTHORIZED: facade::authStateApplied(sdk, LWPOLICY_APPLIED, message); break;
      default:
        sbLog(SBLogInfo, "Ignoring state change... (%d)", state);
        facade::authStateApplied(sdk, LWPOLICY_UNSUPPORTED, message);
        break;
    }
    updateWrappedState(self);
  }

  // Passes a changed configuration to the app delegate and reports its answer to the SDK.
  static void configChanged(Self* self, const pf::Id& sdk, const pf::Plist& config) {
    // Runs before the early return below, so a configuration that holds the wrapper's own keys and
    // no others can still switch the log capture.
    triggerLogsInterception(self);
    std::optional<pf::PlistDictionary> filtered = SBLanternwayConfigHelper::filteredConfigFromConfig(config);
    if (!filtered || filtered->empty()) return;
    pf::Id delegate = appDelegate();
    const bool changedTo = pf::respondsToSelector(delegate.get(), app::lanternwayConfigChangedTo);
    const bool configIs = pf::respondsToSelector(delegate.get(), app::lanternwayConfigIs);
    if (!changedTo && !configIs) {
      // With neither method on the delegate, nothing could have applied the settings, so the SDK
      // is told they are unsupported.
      facade::configApplied(sdk, LWPOLICY_UNSUPPORTED, std::nullopt);
      return;
    }
    OptS answer;
    if (changedTo) answer = app::lanternwayConfigChangedTo(delegate, *filtered);
    // A delegate with both methods receives both messages, and the answer to this later one is
    // what gets acknowledged.
    if (configIs) answer = app::lanternwayConfigIs(delegate, *filtered);
    facade::configApplied(sdk, answer ? LWPOLICY_ERROR : LWPOLICY_APPLIED, answer);
  }

  // Observes the pasteboard exactly while the policy is unauthorized. Comparing with the flag
  // makes a repeat harmless: a second unauthorized notice finds registered true and adds nothing.
  static void pasteboardPolicyChanged(const pf::Id& sdk, std::int64_t policy) {
    sbLog(SBLogInfo, "pasteboard policy changed to '%@'", SBUtil::stringForPasteboardPolicy(policy));
    facade::pasteboardPolicyApplied(sdk, LWPOLICY_APPLIED, std::nullopt);
    const bool registered = util::registeredForPasteboardChangeNotification(LanternwayUtil::instance());
    if (policy == LWPASTEBOARDPOLICY_UNAUTHORIZED && !registered) registerPasteboardObserver(true);
    if (policy != LWPASTEBOARDPOLICY_UNAUTHORIZED && registered) registerPasteboardObserver(false);
  }

  // Runs on a change of input mode and closes the keyboard if the new mode is dictation and the
  // configuration does not allow it. Without a window or a current input mode there is nothing to
  // check.
  static void didChangeKeyboardMode(Self*) {
    pf::Id window = win::window(appDelegate());
    pf::Id mode = window ? pf::msg::UIResponder::textInputMode(window) : nullptr;
    if (SBLanternwayConfigHelper::isKeyboardDictationAllowed() || !mode) return;
    // The identifier is optional on the mode object, so it is asked for before it is read.
    if (!pf::respondsToSelector(mode.get(), pf::msg::UITextInputMode::identifier)) return;
    if (pf::msg::UITextInputMode::identifier(mode) != pf::TextInputMode::kDictation) return;
    // True forces the first responder to resign even if it would refuse.
    pf::msg::UIView::endEditing(window, true);
    sbLog(SBLogStatus, "Attempting to start Dictation. Dismissing the keyboard.");
  }

  // Backs the window property for an app delegate that does not declare one. The storyboard check
  // logs an error but does not stop the window from being stored.
  static void setWindow(Self* self, const pf::Id& window) {
    pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
    if (bundle && pf::msg::NSBundle::infoDictionary(bundle).find("UIMainStoryboardFile"))
      sbLog(SBLogError,
            "(%s) The App's Info.plist contains UIMainStoryboardFile but the App's delegate does not declare "
            "UIApplicationDelegate.window property. App's behavior is undefined and it may even crash.",
            "-[QVLanternwayDelegate setWindow:]");
    self->window_ = window;
  }

  static void init(Self* self) {
    self->wrappedLanternwayState_ = -1;
    self->triggeredLog_ = false;
    // The selector must be the one registered in runtimeClass, where the handler is found. The
    // null object accepts the notification from any sender.
    pf::msg::NSNotificationCenter::addObserver(pf::NotificationCenter::defaultCenter(), pf::retain(self),
                                               kDidChangeKeyboardMode.sel(),
                                               std::string(UITextInputCurrentInputModeDidChangeNotification), nullptr);
  }
};

namespace {
using A = QVLanternwayDelegateAccess;

// Follows presented controllers upwards until one presents nothing. A presented navigation
// controller is replaced by the last controller on its stack: if A presents a navigation
// controller holding B and C, the walk goes on from C. The starting controller is not unwrapped
// this way.
pf::Id topViewController(const pf::Id& controller) {
  pf::Id current = controller;
  while (current) {
    pf::Id presented = pf::msg::UIViewController::presentedViewController(current);
    if (!presented) return current;
    if (pf::msg::NSObject::isKindOfClass(presented, pf::NavigationController::runtimeClass())) {
      std::vector<pf::Id> stack = pf::msg::UINavigationController::viewControllers(presented);
      // An empty stack has no last element, so the navigation controller itself is used.
      current = stack.empty() ? presented : stack.back();
    } else {
      current = presented;
    }
  }
  // Reached with a null controller, which is handed back as null.
  return current;
}
}  // namespace

namespace {
struct StandInSlot {
  pf::Mutex mutex;
  QVLanternwayDelegate::StandIn standIn PF_GUARDED_BY(mutex);
};
// Created on first use and not deleted, so code that still runs during process exit finds a valid
// mutex.
StandInSlot& standInSlot() {
  static auto* slot = new StandInSlot;
  return *slot;
}
}  // namespace

void QVLanternwayDelegate::setPasscodeExtensionStandIn(StandIn standIn) {
  StandInSlot& slot = standInSlot();
  pf::MutexLock lock(slot.mutex);
  slot.standIn = std::move(standIn);
}

QVLanternwayDelegate::StandIn QVLanternwayDelegate::passcodeExtensionStandIn() {
  StandInSlot& slot = standInSlot();
  pf::MutexLock lock(slot.mutex);
  // Returns a copy made under the lock, so the caller can run it without holding the mutex, and a
  // later replacement does not affect it.
  return slot.standIn;
}

// Goes through the init message rather than the constructor alone, because that handler also
// registers the keyboard observer.
std::shared_ptr<QVLanternwayDelegate> QVLanternwayDelegate::make() {
  return pf::objectAs<QVLanternwayDelegate>(pf::msg::NSObject::init(pf::msg::NSObject::alloc(runtimeClass())));
}

// The static local builds the class once, and later calls return the same pointer.
pf::Class* QVLanternwayDelegate::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("QVLanternwayDelegate")
          .native<Self>()
          .protocol(LanternwayDelegatePrivateProtocol())
          .method(pf::msg::NSObject::init,
                  [](Self* self, pf::Sel) -> pf::Id {
                    A::init(self);
                    return pf::retain(self);
                  })
          .method(qv::applicationDidFinishLaunchingWithOptions,
                  [](Self* self, pf::Sel, const pf::PlistDictionary& options) { A::didFinishLaunching(self, options); })
          .method(sdkDelegate::lanternwayIsReady, [](Self* self, pf::Sel, const pf::Id& sdk) { A::isReady(self, sdk); })
          .method(sdkDelegate::authStateChanged,
                  [](Self* self, pf::Sel, const pf::Id& sdk, std::int64_t state, const OptS& message) {
                    A::authStateChanged(self, sdk, state, message);
                  })
          .method(sdkDelegate::configChanged, [](Self* self, pf::Sel, const pf::Id& sdk,
                                                 const pf::Plist& config) { A::configChanged(self, sdk, config); })
          .method(sdkDelegate::managedPolicyChanged,
                  [](Self* self, pf::Sel, const pf::Id&, std::int64_t) { A::updateWrappedState(self); })
          .method(sdkDelegate::openInPolicyChanged,
                  [](Self*, pf::Sel, const pf::Id& sdk, std::int64_t policy, const std::set<std::string>&) {
                    sbLog(SBLogInfo, "open-in policy changed to '%@'", SBUtil::stringForOpenInPolicy(policy));
                    // Acknowledged without the app delegate being asked, as the print policy is
                    // below.
                    facade::openInPolicyApplied(sdk, LWPOLICY_APPLIED, std::nullopt);
                  })
          .method(
              sdkDelegate::pasteboardPolicyChanged,
              [](Self*, pf::Sel, const pf::Id& sdk, std::int64_t policy) { A::pasteboardPolicyChanged(sdk, policy); })
          .method(sdkDelegate::printPolicyChanged,
                  [](Self*, pf::Sel, const pf::Id& sdk, std::int64_t policy) {
                    sbLog(SBLogInfo, "print policy changed to '%@'", SBUtil::stringForPrintPolicy(policy));
                    facade::printPolicyApplied(sdk, LWPOLICY_APPLIED, std::nullopt);
                  })
          .method(sdkDelegatePrivate::authenticateUser,
                  [](Self*, pf::Sel) { util::startPasscodeExtension(LanternwayUtil::instance()); })
          .method(sdkDelegatePrivate::canAppDisplayPasscodeExtension,
                  [](Self*, pf::Sel) { return util::canAppDisplayPasscodeExtension(LanternwayUtil::instance()); })
          .method(sdkDelegatePrivate::isPasscodeExtensionActive,
                  [](Self*, pf::Sel) { return util::isPasscodeExtensionActive(LanternwayUtil::instance()); })
          .method(kDidChangeKeyboardMode, [](Self* self, pf::Sel, const pf::Id&) { A::didChangeKeyboardMode(self); })
          .method(win::window, [](Self* self, pf::Sel) { return self->window_; })
          .method(win::setWindow, [](Self* self, pf::Sel, const pf::Id& window) { A::setWindow(self, window); })
          .method(qv::applicationDidBecomeActive,
                  [](Self* self, pf::Sel) {
                    sbLog(SBLogInfo, "%s", "-[QVLanternwayDelegate applicationDidBecomeActive]");
                    // Paired with restoreSnapshot, which runs when the app resigns active and when
                    // it terminates.
                    util::takeSnapshot(LanternwayUtil::instance());
                    A::checkIfReadyAndTerminate(self);
                  })
          .method(qv::applicationWillResignActive,
                  [](Self*, pf::Sel) {
                    sbLog(SBLogInfo, "%s", "-[QVLanternwayDelegate applicationWillResignActive]");
                    util::restoreSnapshot(LanternwayUtil::instance());
                  })
          .method(qv::applicationDidEnterBackground,
                  [](Self*, pf::Sel) {
                    sbLog(SBLogInfo, "(%s) ", "-[QVLanternwayDelegate applicationDidEnterBackground]");
                    util::stopPasscodeExtension(LanternwayUtil::instance());
                  })
          .method(qv::applicationWillEnterForeground,
                  [](Self*, pf::Sel) {
                    sbLog(SBLogInfo, "(%s) ", "-[QVLanternwayDelegate applicationWillEnterForeground]");
                  })
          .method(qv::applicationWillTerminate,
                  [](Self*, pf::Sel) {
                    sbLog(SBLogInfo, "%s", "-[QVLanternwayDelegate applicationWillTerminate]");
                    // Also reached from terminate, which sends this message before it ends the
                    // process.
                    util::restoreSnapshot(LanternwayUtil::instance());
                  })
          .method(qv::getCurrentViewController,
                  [](pf::Class*, pf::Sel, const pf::Id& controller) { return topViewController(controller); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("QVLanternwayDelegate", &QVLanternwayDelegate::runtimeClass);
