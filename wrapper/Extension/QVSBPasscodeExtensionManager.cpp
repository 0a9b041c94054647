/*
 * Runs the passcode overlay's life: start takes a snapshot of the app's details and queues the
 * set-up, setUp shows a window above the app's own, and stop undoes it. While the overlay is up,
 * two window notifications let the manager lower app windows that rise above it and take the key
 * state back, recording what stop must restore. The extension's result comes in through
 * postPasscodeExtensionResult, which stops the overlay and then passes the result to the utility.
 * isExtensionActive_ and generation_ tie these steps together, so a queued set-up can tell whether
 * its start still holds.
 */
#include "wrapper/Extension/QVSBPasscodeExtensionManager.h"

#include "platform/app/Application.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/PerProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/ViewControllerOrientation.h"
#include "platform/uikit/Window.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/QVSBDelegateMessages.h"
#include "wrapper/SBLog.h"
#include "wrapper/SBSystemVersion.h"

namespace {

namespace passcodeManager = cloistra::msg::QVSBPasscodeExtensionManager;
namespace util = cloistra::msg::LanternwayUtil;
namespace window = pf::msg::UIWindow;
namespace center = pf::msg::NSNotificationCenter;
using Manager = QVSBPasscodeExtensionManager;

// Gives a null Plist both when info is not a dictionary and when the key is missing, so callers
// need only one isNull check.
pf::Plist entry(const pf::Plist& info, const char* key) {
  const pf::Plist* value = info.isDictionary() ? info.asDictionary()->find(key) : nullptr;
  return value ? *value : pf::Plist();
}

// The answer depends on the system version and on the selectors the share sheet class has. Below
// 8.0 it is false; 8.0 up to 8.3 needs the first two selectors; from 8.3 on the third is needed as
// well. If the class cannot be found, responds is false for each selector and so is the result.
bool canDisplay() {
  if (SBSystemVersionBelow("8.0")) return false;
  pf::Class* sheet = pf::lookUpClass("UIActivityViewController");
  auto responds = [sheet](const char* selector) {
    return sheet && pf::msg::NSObject::instancesRespondToSelector(sheet, pf::sel(selector));
  };
  if (!responds("_availableActivities") || !responds("_performActivity:")) return false;
  if (SBSystemVersionBelow("8.3")) return true;
  return responds("setShouldMatchOnlyUserElectedExtensions:");
}

// The class is looked up by name at run time, so nothing links against it. On a system without
// that class the answer is simply false.
bool isKindOfNamedClass(const pf::Id& object, const char* name) {
  pf::Class* cls = pf::lookUpClass(name);
  return cls && pf::msg::NSObject::isKindOfClass(object, cls);
}

}  // namespace

struct PasscodeManagerAccess {
  static void start(Manager* self) {
    constexpr const char* kName = "-[QVSBPasscodeExtensionManager start]";
    pf::Synchronized guard(self);
    // A refused start only logs and returns; it leaves the running overlay and its snapshot as
    // they are.
    if (self->isExtensionActive_) {
      sbLog(SBLogError, "%s: Extension is already being displayed.", kName);
      return;
    }
    auto application = pf::Application::shared();
    if (!application || application->state() != pf::ApplicationState::Active) {
      sbLog(SBLogError, "%s: Application is not in active state.", kName);
      return;
    }
    // Set before the set-up is queued, so a second start is refused while the first still waits
    // for the main queue. The zero mask tells the window controller that no app orientation is
    // known yet, and it then uses its own default.
    self->isExtensionActive_ = true;
    self->supportedInterfaceOrientations_ = 0;
    self->shouldAutorotate_ = false;
    // The app's details are read once per start, so the getters that serve the extension answer
    // from the same snapshot for the whole attempt.
    self->appInfo_ = util::getAppInfo(LanternwayUtil::instance());
    // The number ties the queued block to this start. If start gives 1, stop follows and another
    // start gives 2, the first block finds 2 where it expects 1 and does nothing, though the
    // overlay is active again.
    const std::uint64_t generation = ++self->generation_;
    pf::mainQueue()->async([keep = pf::retainAs(self), generation] { setUp(keep.get(), generation); });
  }

  // The overlay's set-up on the main queue; nothing when a stop (or a new
  // start) came in between, so no overlay outlives its stop.
  static void setUp(Manager* self, std::uint64_t generation) {
    {
      // The lock covers only this check and is released before the UIKit calls below, which can
      // run other code of the overlay, stop included.
      pf::Synchronized guard(self);
      if (!self->isExtensionActive_ || self->generation_ != generation) return;
    }
    // The window is made once and kept: stop hides it and the next set-up uses it again with a
    // fresh root controller.
    if (!self->extensionWindow_) {
      self->extensionWindow_ = pf::Window::make();
      self->appVisibleWindows_.clear();
    }
    pf::Id me = pf::retain(self);
    auto notifications = pf::NotificationCenter::defaultCenter();
    center::addObserver(notifications, me, passcodeManager::windowDidBecomeVisible.sel(),
                        std::string(UIWindowDidBecomeVisibleNotification), nullptr);
    center::addObserver(notifications, me, passcodeManager::windowDidBecomeKey.sel(),
                        std::string(UIWindowDidBecomeKeyNotification), nullptr);
    // Must be read before the overlay is made key below, or the stored window would be the overlay
    // itself and stop would have no app window to give the key state back to.
    self->appKeyWindow_ = pf::msg::UIApplication::keyWindow(pf::Application::shared());
    pf::Id root = self->appKeyWindow_ ? window::rootViewController(self->appKeyWindow_) : nullptr;
    pf::Id top = root ? cloistra::msg::QVLanternwayDelegate::getCurrentViewController(
                            pf::lookUpClass("QVLanternwayDelegate"), root)
                      : nullptr;
    // The overlay turns the way the app's topmost controller does. This has to be settled before
    // the root controller is shown, since that controller asks the manager for both values. With
    // no key window or root, the mask stays 0.
    if (top) {
      self->supportedInterfaceOrientations_ = pf::msg::UIViewController::supportedInterfaceOrientations(top);
      self->shouldAutorotate_ = pf::msg::UIViewController::shouldAutorotate(top);
    }
    self->appVisibleWindows_.clear();
    window::setWindowLevel(self->extensionWindow_, pf::UIWindowLevelAlert);
    // A new controller for each overlay, so its extension host is unset and its first appearance
    // starts a new attempt.
    self->windowViewController_ = pf::ViewController::make(QVSBPasscodeExtensionWindowViewController::runtimeClass());
    window::setRootViewController(self->extensionWindow_, self->windowViewController_);
    // Showing the window makes the root controller appear, and that appearance starts the
    // extension.
    window::makeKeyAndVisible(self->extensionWindow_);
    // An attempt that fails at once (no key material, no extension) stops the
    // overlay while it is being shown, before the tail of makeKeyAndVisible
    // makes it key: the app's window is made key again here.
    bool stoppedMeanwhile = false;
    {
      pf::Synchronized guard(self);
      stoppedMeanwhile = !self->isExtensionActive_ || self->generation_ != generation;
    }
    if (stoppedMeanwhile) giveTheKeyWindowBack(self);
  }

  // The app's window that was key is key again (stop's last step).
  static void giveTheKeyWindowBack(Manager* self) {
    if (self->appKeyWindow_) window::makeKeyWindow(self->appKeyWindow_);
    // Asks UIKit to turn the interface to the device's current position, as the app may allow
    // orientations that the overlay did not.
    pf::msg::UIViewController::attemptRotationToDeviceOrientation(pf::ViewController::runtimeClass());
  }

  static void stop(Manager* self) {
    pf::Synchronized guard(self);
    // A second stop ends here, so a result that arrives after an explicit stop does not restore
    // windows twice.
    if (!self->isExtensionActive_) return;
    if (pf::Id controller = self->windowViewController_) {
      // The first call takes down what the root presents: the extension host and whatever lies
      // above it. The second is for a root that is itself presented by another controller and so
      // needs its own dismissal.
      pf::msg::UIViewController::dismissViewController(controller, false, nullptr);
      if (pf::msg::UIViewController::presentingViewController(controller))
        pf::msg::UIViewController::dismissViewController(controller, false, nullptr);
    }
    auto notifications = pf::NotificationCenter::defaultCenter();
    pf::Id me = pf::retain(self);
    // The observers go before the windows are touched. Otherwise the level and key changes below
    // would reach the handlers, which would lower the app's windows again or replace
    // appKeyWindow_.
    center::removeObserverNameObject(notifications, me, std::string(UIWindowDidBecomeVisibleNotification), nullptr);
    center::removeObserverNameObject(notifications, me, std::string(UIWindowDidBecomeKeyNotification), nullptr);
    const std::vector<pf::Id> windows = pf::msg::UIApplication::windows(pf::Application::shared());
    // Only a window that still exists and is still among the application's windows gets its level
    // back. Records are applied in order, so if one window was lowered at 2001 and later at 2005,
    // it ends at 2005.
    for (const auto& info : self->appVisibleWindows_) {
      pf::Id lowered = info->appWindow.lock();
      if (lowered && std::find(windows.begin(), windows.end(), lowered) != windows.end())
        window::setWindowLevel(lowered, info->appWindowLevel);
    }
    if (self->extensionWindow_) {
      pf::msg::UIView::setHidden(self->extensionWindow_, true);
      // Dropping the root here and the field below lets go of the controller, while the hidden
      // window stays for the next start.
      window::setRootViewController(self->extensionWindow_, nullptr);
    }
    self->windowViewController_ = nullptr;
    self->isExtensionActive_ = false;
    giveTheKeyWindowBack(self);
  }

  // The overlay's own window is left out because the handlers show it and make it key themselves;
  // reacting to that would make them call each other without end.
  static bool ignores(Manager* self, const pf::Id& shown) {
    return !self->isExtensionActive_ || !shown || shown == self->extensionWindow_;
  }

  static void windowDidBecomeVisible(Manager* self, const pf::Id& notification) {
    pf::Id shown = pf::msg::NSNotification::object(notification);
    // The text effects window is left at its own level, even when that is above the overlay.
    if (ignores(self, shown) || isKindOfNamedClass(shown, "UITextEffectsWindow")) return;
    const double level = window::windowLevel(shown);
    const double overlay = window::windowLevel(self->extensionWindow_);
    // With the overlay at 2000, a window at 2001 is recorded with that level, lowered to normal
    // and covered again. One at 2000 keeps its level, and the overlay is only brought back to the
    // front. One below 2000 needs nothing.
    if (level > overlay) {
      auto info = pf::objectAs<AppWindowInfo>(pf::msg::NSObject::new_(AppWindowInfo::runtimeClass()));
      info->appWindow = shown;
      info->appWindowLevel = level;
      self->appVisibleWindows_.push_back(info);
      window::setWindowLevel(shown, pf::UIWindowLevelNormal);
      window::makeKeyAndVisible(self->extensionWindow_);
    } else if (level == overlay) {
      window::makeKeyAndVisible(self->extensionWindow_);
    }
  }

  static void windowDidBecomeKey(Manager* self, const pf::Id& notification) {
    pf::Id key = pf::msg::NSNotification::object(notification);
    if (ignores(self, key) || isKindOfNamedClass(key, "_UIAlertControllerShimPresenterWindow")) return;
    // The app window that became key last replaces the stored one, so stop returns the key state
    // to it and not to the window that was key at set-up.
    self->appKeyWindow_ = key;
    window::makeKeyWindow(self->extensionWindow_);
  }

  // Reads the snapshot under the lock because start replaces it. The result is null before the
  // first start or when the key is missing.
  static pf::Plist info(Manager* self, const char* key) {
    pf::Synchronized guard(self);
    return entry(self->appInfo_, key);
  }
};

namespace {
using ManagerAccess = PasscodeManagerAccess;
}

pf::Class* AppWindowInfo::runtimeClass() {
  static pf::Class* cls = pf::ClassBuilder("AppWindowInfo").native<AppWindowInfo>().build();
  return cls;
}
PF_REGISTER_CLASS("AppWindowInfo", &AppWindowInfo::runtimeClass);

std::shared_ptr<QVSBPasscodeExtensionManager> QVSBPasscodeExtensionManager::sharedInstance() {
  return pf::objectAs<Manager>(passcodeManager::sharedInstance(runtimeClass()));
}

pf::Class* QVSBPasscodeExtensionManager::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("QVSBPasscodeExtensionManager")
          .native<Manager>()
          // One per app process, made by the private path; init answers nil.
          .method(passcodeManager::sharedInstance,
                  [](pf::Class* cls, pf::Sel) -> pf::Id {
                    // The object is allocated without init, since init answers nil for this class
                    // and would leave the process with no instance.
                    static auto* shared = new pf::PerProcess<pf::Object>();
                    return shared->get([cls] { return pf::msg::NSObject::alloc(cls); });
                  })
          .method(pf::msg::NSObject::init, [](Manager*, pf::Sel) -> pf::Id { return nullptr; })
          .method(passcodeManager::start, [](Manager* self, pf::Sel) { ManagerAccess::start(self); })
          .method(passcodeManager::stop, [](Manager* self, pf::Sel) { ManagerAccess::stop(self); })
          .method(passcodeManager::isPasscodeExtensionActive,
                  [](Manager* self, pf::Sel) {
                    pf::Synchronized guard(self);
                    return self->isExtensionActive_;
                  })
          .method(passcodeManager::canAppDisplayPasscodeExtension, [](Manager*, pf::Sel) { return canDisplay(); })
          .method(passcodeManager::postPasscodeExtensionResult,
                  [](Manager* self, pf::Sel, const pf::Plist& result) {
                    // The overlay is stopped first, so the app's windows and key window are back
                    // before the utility receives the result. The result is passed on even if the
                    // overlay was already stopped.
                    passcodeManager::stop(self);
                    util::postPasscodeExtensionResult(LanternwayUtil::instance(), result);
                  })
          .method(passcodeManager::getActivityPasteboardKey,
                  [](Manager* self, pf::Sel) { return ManagerAccess::info(self, "ActivityPasteboardKey"); })
          .method(passcodeManager::getAppIconData,
                  [](Manager* self, pf::Sel) { return ManagerAccess::info(self, "AppIconData"); })
          .method(passcodeManager::getPasscodeExtensionBundleId,
                  [](Manager* self, pf::Sel) { return ManagerAccess::info(self, "PasscodeExtensionBundleId"); })
          .method(passcodeManager::getPasscodeExtensionFK,
                  [](Manager* self, pf::Sel) { return ManagerAccess::info(self, "PasscodeExtFKData"); })
          .method(passcodeManager::appInfo,
                  [](Manager* self, pf::Sel) {
                    pf::Synchronized guard(self);
                    return self->appInfo_;
                  })
          .method(passcodeManager::shouldAutorotate, [](Manager* self, pf::Sel) { return self->shouldAutorotate_; })
          .method(passcodeManager::supportedInterfaceOrientations,
                  [](Manager* self, pf::Sel) { return self->supportedInterfaceOrientations_; })
          .method(passcodeManager::windowDidBecomeVisible,
                  [](Manager* self, pf::Sel, const pf::Id& note) { ManagerAccess::windowDidBecomeVisible(self, note); })
          .method(passcodeManager::windowDidBecomeKey,
                  [](Manager* self, pf::Sel, const pf::Id& note) { ManagerAccess::windowDidBecomeKey(self, note); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("QVSBPasscodeExtensionManager", &QVSBPasscodeExtensionManager::runtimeClass);
