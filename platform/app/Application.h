#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

enum class ApplicationState : std::int64_t { Active = 0, Inactive = 1, Background = 2 };
using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// Launch-option and URL-option keys. In launch options the URL is its
// absolute string.
inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* UIApplicationLaunchOptionsSourceApplicationKey =
    "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationLaunchOptionsAnnotationKey = "UIApplicationLaunchOptionsAnnotationKey";
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey =
    "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationOpenURLOptionsAnnotationKey = "UIApplicationOpenURLOptionsAnnotationKey";
inline constexpr const char* UIApplicationOpenURLOptionUniversalLinksOnly =
    "UIApplicationOpenURLOptionUniversalLinksOnly";
inline constexpr const char* UIApplicationKeyboardExtensionPointIdentifier = "com.apple.keyboard-service";

enum class TouchPhase : std::int64_t { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

// The runtime class "UITouch".
class PF_EXPORT Touch : public Object {
 public:
  Touch() = default;
  explicit Touch(TouchPhase phase) : phase_(phase) {}
  static Class* runtimeClass();
  TouchPhase phase() const { return phase_; }

 private:
  TouchPhase phase_ = TouchPhase::Began;
};

// The runtime class "UIEvent" (type 0: touches).
class PF_EXPORT Event : public Object {
 public:
  Event() = default;
  explicit Event(std::vector<Id> touches) : touches_(std::move(touches)) {}
  static Class* runtimeClass();
  const std::vector<Id>& touches() const { return touches_; }

 private:
  std::vector<Id> touches_;
};

// The runtime class "UIApplication", the app's application object. Its class
// is the principal class the app names (the class or a subclass of it). The
// test drives the life cycle; each step sends the delegate's method through
// the runtime (when the delegate responds) and posts the notification. Its
// messages and its delegate's are below.
//
// Opening a URL goes to the present app that owns the scheme on the device,
// with the outcome the device has scripted for the scheme: opened (the URL
// waits in the owner's mailbox and reaches it, with this app's bundle
// identifier as the source application, now if it runs, else when it
// launches), refused, or cancelled by the user (an active app resigns and
// becomes active again around the confirmation). Completion handlers run on
// the main queue.
class PF_EXPORT Application : public Object {
 public:
  static Class* runtimeClass();

  // UIApplicationMain: makes the shared application object of the running
  // app's principal class and gives it the delegate (through "setDelegate:").
  // AppProcessError when the class is unknown, not a UIApplication, or not
  // the required class; or when the application object exists already.
  static std::shared_ptr<Application> main(const Id& delegate = nullptr);
  // The shared application object, nullptr before main().
  static std::shared_ptr<Application> shared();

  // Life cycle, driven by the test.
  bool finishLaunching(PlistDictionary options = {});
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();
  // A URL that another app opened in this app, as the system hands it over.
  bool openIncomingURL(const URL& url, const std::string& sourceApplication, const Plist& annotation = Plist());
  // Hands over the URLs waiting in the device's mailbox; answers how many.
  std::size_t deliverPendingURLs();
  // Sends an event with one touch of the phase through "sendEvent:".
  void sendTouch(TouchPhase phase);
  // Runs the expiration handlers of the background tasks still running.
  void expireBackgroundTasks();
  std::size_t runningBackgroundTasks() const;
  // Events that reached UIApplication's own sendEvent:.
  std::size_t handledEvents() const;
  // The user picks a custom keyboard: the application asks its delegate
  // "application:shouldAllowExtensionPointIdentifier:" with
  // UIApplicationKeyboardExtensionPointIdentifier (when it responds) and
  // answers whether the keyboard may be used (YES without an answer).
  bool userPicksCustomKeyboard();

  // C++ entry points that send through the runtime.
  Id delegate();
  void setDelegate(const Id& delegate);
  ApplicationState state();
  bool canOpenURL(const URL& url);
  void openURL(const URL& url, const PlistDictionary& options, std::function<void(bool)> completion);

 private:
  friend struct ApplicationAccess;
  void setState(ApplicationState state, const Message<void(const Id&)>& delegateMessage, const char* notification,
                bool changeFirst);

  mutable Mutex mutex_;
  WeakId delegate_ PF_GUARDED_BY(mutex_);
  ApplicationState state_ PF_GUARDED_BY(mutex_) = ApplicationState::Inactive;
  bool launched_ PF_GUARDED_BY(mutex_) = false;
  BackgroundTaskIdentifier nextTask_ PF_GUARDED_BY(mutex_) = 1;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
  std::size_t handledEvents_ PF_GUARDED_BY(mutex_) = 0;
};

// There is no "terminateWithSuccess": code that ends the process calls
// exitProcess(), which a test intercepts with the app process's exit hook.
// What the process's exit() does (the app process's exit hook, when set).
PF_EXPORT void exitProcess(int status);

}  // namespace pf

namespace pf::msg::UITouch {
inline constinit const Message<std::int64_t()> phase{"phase"};  // a TouchPhase
}  // namespace pf::msg::UITouch

namespace pf::msg::UIEvent {
inline constinit const Message<std::vector<Id>()> allTouches{"allTouches"};
inline constinit const Message<std::int64_t()> type{"type"};
}  // namespace pf::msg::UIEvent

namespace pf::msg::UIApplication {
using OptS = const std::optional<std::string>&;
inline constinit const ClassMessage<Id()> sharedApplication{"sharedApplication"};
// The delegate is not retained.
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
// The same as setDelegate:: the OS's private setter.
inline constinit const Message<void(const Id&, bool)> setDelegateAssumeOwnership{"_setDelegate:assumeOwnership:"};
inline constinit const Message<std::int64_t()> applicationState{"applicationState"};  // an ApplicationState
inline constinit const Message<void(const Id& event)> sendEvent{"sendEvent:"};
inline constinit const Message<bool(const URL&)> canOpenURL{"canOpenURL:"};
inline constinit const Message<bool(const URL&)> openURL{"openURL:"};
inline constinit const Message<void(const URL&, const PlistDictionary&, std::function<void(bool)>)> openURLOptions{
    "openURL:options:completionHandler:"};
inline constinit const Message<BackgroundTaskIdentifier(std::function<void()>)> beginBackgroundTask{
    "beginBackgroundTaskWithExpirationHandler:"};
inline constinit const Message<BackgroundTaskIdentifier(OptS, std::function<void()>)> beginBackgroundTaskWithName{
    "beginBackgroundTaskWithName:expirationHandler:"};
inline constinit const Message<void(BackgroundTaskIdentifier)> endBackgroundTask{"endBackgroundTask:"};
}  // namespace pf::msg::UIApplication

// What the application object sends its delegate (when it responds).
namespace pf::msg::UIApplicationDelegate {
using LaunchQuestion = bool(const Id& app, const PlistDictionary& options);
using LifeCycleStep = void(const Id& app);
inline constinit const Message<LaunchQuestion> applicationWillFinishLaunching{
    "application:willFinishLaunchingWithOptions:"};
inline constinit const Message<LaunchQuestion> applicationDidFinishLaunching{
    "application:didFinishLaunchingWithOptions:"};
inline constinit const Message<LifeCycleStep> applicationDidBecomeActive{"applicationDidBecomeActive:"};
inline constinit const Message<LifeCycleStep> applicationWillResignActive{"applicationWillResignActive:"};
inline constinit const Message<LifeCycleStep> applicationDidEnterBackground{"applicationDidEnterBackground:"};
inline constinit const Message<LifeCycleStep> applicationWillEnterForeground{"applicationWillEnterForeground:"};
inline constinit const Message<LifeCycleStep> applicationWillTerminate{"applicationWillTerminate:"};
inline constinit const Message<bool(const Id& app, const URL&, const PlistDictionary&)> applicationOpenURLOptions{
    "application:openURL:options:"};
inline constinit const Message<bool(const Id& app, const URL&, const std::optional<std::string>&, const Plist&)>
    applicationOpenURLSourceApplication{"application:openURL:sourceApplication:annotation:"};
inline constinit const Message<bool(const Id& app, const URL&)> applicationHandleOpenURL{"application:handleOpenURL:"};
inline constinit const Message<bool(const Id& app, const std::string& extensionPointIdentifier)>
    applicationShouldAllowExtensionPointIdentifier{"application:shouldAllowExtensionPointIdentifier:"};
}  // namespace pf::msg::UIApplicationDelegate
