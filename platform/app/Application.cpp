#include "platform/app/Application.h"

#include "platform/app/AppProcess.h"
#include "platform/app/NotificationCenter.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace pf {
namespace {

using Completion = std::function<void(bool)>;
using OptS = const std::optional<std::string>&;

std::mutex gSharedMutex;
std::shared_ptr<Application> gShared;
int gMailboxObserver;

bool askDelegateBool(const Id& delegate, const Id& app, const char* selector, const PlistDictionary& options) {
  if (!delegate || !respondsToSelector(delegate.get(), sel(selector))) return true;
  return send<bool(const Id&, const PlistDictionary&)>(delegate, selector, app, options);
}

void tellDelegate(const Id& delegate, const Id& app, const char* selector) {
  if (delegate && respondsToSelector(delegate.get(), sel(selector))) send<void(const Id&)>(delegate, selector, app);
}

void postNotification(const char* name, const Id& app) {
  NotificationCenter::defaultCenter()->post(name, app);
}

// Where the URL goes and what happens; answers the owner when it opens.
std::optional<std::string> routeURL(const URL& url) {
  AppProcess& app = AppProcess::require();
  auto owner = app.device().appForScheme(url.scheme().value_or(""));
  if (!owner) return std::nullopt;
  if (app.device().openURLOutcome(url.scheme().value_or("")) != OpenURLOutcome::Opened) return std::nullopt;
  return owner->bundleIdentifier;
}

void reportUndelivered(const Status& status) {
  systemLog(format("UIApplication: a URL could not be handed to its app: %@", status));
}

std::vector<URLDelivery> takePendingURLs(AppProcess& process) {
  auto pending = URLMailbox(process.device().root()).takeAll(process.bundleIdentifier());
  if (pending) return std::move(*pending);
  systemLog(format("UIApplication: the URLs waiting for the app cannot be taken: %@", pending.status()));
  return {};
}

}  // namespace

struct ApplicationAccess {
  static std::shared_ptr<Application> self(Application* app) { return retainAs(app); }
};

Class* Touch::runtimeClass() {
  static Class* cls = ClassBuilder("UITouch")
                          .native<Touch>()
                          .instanceMethod("phase", [](Touch* self, Sel) -> std::int64_t {
                            return static_cast<std::int64_t>(self->phase());
                          })
                          .build();
  return cls;
}

Class* Event::runtimeClass() {
  static Class* cls = ClassBuilder("UIEvent")
                          .native<Event>()
                          .instanceMethod("allTouches", [](Event* self, Sel) -> std::vector<Id> { return self->touches(); })
                          .instanceMethod("type", [](Event*, Sel) -> std::int64_t { return 0; })
                          .build();
  return cls;
}

std::shared_ptr<Application> Application::main(const Id& delegate) {
  AppProcess& process = AppProcess::require();
  std::shared_ptr<Application> app;
  {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (gShared) throw AppProcessError("the application object exists already");
    const std::string& name = process.config().principalClassName;
    Class* cls = lookUpClass(name);
    if (!cls) throw AppProcessError("principal class " + name + " not found");
    if (!classIsSubclassOf(cls, runtimeClass()))
      throw AppProcessError("principal class " + name + " is not a UIApplication");
    const std::string& required = process.config().requiredPrincipalClass;
    if (!required.empty()) {
      Class* requiredClass = lookUpClass(required);
      if (!requiredClass || !classIsSubclassOf(cls, requiredClass))
        throw AppProcessError("principal class " + name + " is not a " + required);
    }
    app = std::dynamic_pointer_cast<Application>(classCreateInstance(cls));
    if (!app) throw AppProcessError("principal class " + name + " made no application object");
    gShared = app;
  }
  AppProcess::addEndHandler([] {
    if (AppProcess* current = AppProcess::current())
      current->device().notifyCenter().removeEveryObserver(&gMailboxObserver);
    std::lock_guard<std::mutex> lock(gSharedMutex);
    gShared.reset();
  });
  // URLs opened in this app by others while it runs.
  std::weak_ptr<Application> weak = app;
  process.device().notifyCenter().addObserver(&gMailboxObserver, URLMailbox::notificationName(process.bundleIdentifier()),
                                              [weak](const std::string&) {
                                                if (auto strong = weak.lock()) strong->deliverPendingURLs();
                                              });
  if (delegate) app->setDelegate(delegate);
  return app;
}

std::shared_ptr<Application> Application::shared() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  return gShared;
}

Id Application::delegate() { return send<Id()>(this, "delegate"); }
void Application::setDelegate(const Id& delegate) { send<void(const Id&)>(this, "setDelegate:", delegate); }
ApplicationState Application::state() {
  return static_cast<ApplicationState>(send<std::int64_t()>(this, "applicationState"));
}
bool Application::canOpenURL(const URL& url) { return send<bool(const URL&)>(this, "canOpenURL:", url); }
void Application::openURL(const URL& url, const PlistDictionary& options, Completion completion) {
  send<void(const URL&, const PlistDictionary&, Completion)>(this, "openURL:options:completionHandler:", url, options,
                                                             std::move(completion));
}

void Application::setState(ApplicationState state, const char* delegateSelector, const char* notification,
                           bool changeFirst) {
  Id self = retain(this);
  auto change = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  };
  if (changeFirst) change();  // "did" calls see the new state, "will" calls the old one
  tellDelegate(delegate(), self, delegateSelector);
  postNotification(notification, self);
  if (!changeFirst) change();
}

bool Application::finishLaunching(PlistDictionary options) {
  Id self = retain(this);
  AppProcess& process = AppProcess::require();
  auto pending = takePendingURLs(process);
  std::optional<URLDelivery> launchURL;
  if (!pending.empty() && !options.contains(UIApplicationLaunchOptionsURLKey)) {
    launchURL = pending.front();
    pending.erase(pending.begin());
    options.set(UIApplicationLaunchOptionsURLKey, launchURL->url);
    options.set(UIApplicationLaunchOptionsSourceApplicationKey, launchURL->sourceApplication);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = ApplicationState::Inactive;
  }
  Id delegate = this->delegate();
  bool will = askDelegateBool(delegate, self, "application:willFinishLaunchingWithOptions:", options);
  bool did = askDelegateBool(this->delegate(), self, "application:didFinishLaunchingWithOptions:", options);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    launched_ = true;
  }
  postNotification(UIApplicationDidFinishLaunchingNotification, self);
  if (launchURL && will && did)
    if (auto url = URL::parse(launchURL->url)) openIncomingURL(*url, launchURL->sourceApplication);
  for (const auto& delivery : pending)
    if (auto url = URL::parse(delivery.url)) openIncomingURL(*url, delivery.sourceApplication);
  return will && did;
}

void Application::becomeActive() {
  setState(ApplicationState::Active, "applicationDidBecomeActive:", UIApplicationDidBecomeActiveNotification, true);
}
void Application::resignActive() {
  setState(ApplicationState::Inactive, "applicationWillResignActive:", UIApplicationWillResignActiveNotification, false);
}
void Application::enterBackground() {
  setState(ApplicationState::Background, "applicationDidEnterBackground:", UIApplicationDidEnterBackgroundNotification, true);
}
void Application::enterForeground() {
  setState(ApplicationState::Inactive, "applicationWillEnterForeground:", UIApplicationWillEnterForegroundNotification, false);
}
void Application::terminate() {
  setState(ApplicationState::Background, "applicationWillTerminate:", UIApplicationWillTerminateNotification, false);
}

bool Application::openIncomingURL(const URL& url, const std::string& sourceApplication, const Plist& annotation) {
  Id self = retain(this);
  Id delegate = this->delegate();
  if (!delegate) return false;
  if (respondsToSelector(delegate.get(), sel("application:openURL:options:"))) {
    PlistDictionary options;
    options.set(UIApplicationOpenURLOptionsSourceApplicationKey, sourceApplication);
    if (!annotation.isNull()) options.set(UIApplicationOpenURLOptionsAnnotationKey, annotation);
    return send<bool(const Id&, const URL&, const PlistDictionary&)>(delegate, "application:openURL:options:", self, url,
                                                                     options);
  }
  if (respondsToSelector(delegate.get(), sel("application:openURL:sourceApplication:annotation:")))
    return send<bool(const Id&, const URL&, OptS, const Plist&)>(
        delegate, "application:openURL:sourceApplication:annotation:", self, url,
        std::optional<std::string>(sourceApplication), annotation);
  if (respondsToSelector(delegate.get(), sel("application:handleOpenURL:")))
    return send<bool(const Id&, const URL&)>(delegate, "application:handleOpenURL:", self, url);
  return false;
}

std::size_t Application::deliverPendingURLs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!launched_) return 0;  // launching takes them
  }
  AppProcess& process = AppProcess::require();
  auto pending = takePendingURLs(process);
  for (const auto& delivery : pending)
    if (auto url = URL::parse(delivery.url)) openIncomingURL(*url, delivery.sourceApplication);
  return pending.size();
}

void Application::sendTouch(TouchPhase phase) {
  auto event = make<Event>(std::vector<Id>{make<Touch>(phase)});
  send<void(const Id&)>(this, "sendEvent:", Id(event));
}

void Application::expireBackgroundTasks() {
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks = tasks_;
  }
  for (auto& [id, handler] : tasks)
    if (handler) handler();
}

std::size_t Application::runningBackgroundTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

std::size_t Application::handledEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handledEvents_;
}

void exitProcess(int status) { AppProcess::require().exit(status); }

Class* Application::runtimeClass() {
  using A = Application;
  static Class* cls =
      ClassBuilder("UIApplication")
          .native<Application>()
          .classMethod("sharedApplication", [](Class*, Sel) -> Id { return Application::shared(); })
          .instanceMethod("delegate", [](A* self, Sel) -> Id {
            std::lock_guard<std::mutex> lock(self->mutex_);
            return self->delegate_.lock();
          })
          .instanceMethod("setDelegate:",
                          [](A* self, Sel, const Id& delegate) {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            self->delegate_ = delegate;
                          })
          .instanceMethod("_setDelegate:assumeOwnership:",
                          [](A* self, Sel, const Id& delegate, bool) {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            self->delegate_ = delegate;
                          })
          .instanceMethod("applicationState", [](A* self, Sel) -> std::int64_t {
            std::lock_guard<std::mutex> lock(self->mutex_);
            return static_cast<std::int64_t>(self->state_);
          })
          .instanceMethod("sendEvent:",
                          [](A* self, Sel, const Id&) {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            ++self->handledEvents_;
                          })
          .instanceMethod("canOpenURL:",
                          [](A*, Sel, const URL& url) -> bool {
                            return AppProcess::require().device().appForScheme(url.scheme().value_or("")).has_value();
                          })
          .instanceMethod("openURL:",
                          [](A*, Sel, const URL& url) -> bool {
                            auto owner = routeURL(url);
                            if (!owner) return false;
                            AppProcess& process = AppProcess::require();
                            Status deposited = URLMailbox(process.device().root())
                                                   .deposit(*owner, {url.absoluteString(), process.bundleIdentifier()});
                            if (!deposited) reportUndelivered(deposited);
                            return deposited.ok();
                          })
          .instanceMethod("openURL:options:completionHandler:",
                          [](A* self, Sel, const URL& url, const PlistDictionary&, Completion completion) {
                            AppProcess& process = AppProcess::require();
                            Device& device = process.device();
                            auto owner = device.appForScheme(url.scheme().value_or(""));
                            OpenURLOutcome outcome = owner ? device.openURLOutcome(url.scheme().value_or("")) : OpenURLOutcome::Refused;
                            auto app = ApplicationAccess::self(self);
                            if (outcome == OpenURLOutcome::Opened) {
                              Status deposited = URLMailbox(device.root())
                                                     .deposit(owner->bundleIdentifier,
                                                              {url.absoluteString(), process.bundleIdentifier()});
                              if (!deposited) {
                                reportUndelivered(deposited);
                                outcome = OpenURLOutcome::Refused;
                              }
                            }
                            mainQueue()->async([app, outcome, completion = std::move(completion)] {
                              if (outcome == OpenURLOutcome::UserCancelled && app->state() == ApplicationState::Active) {
                                app->resignActive();  // the confirmation takes the foreground
                                app->becomeActive();  // and gives it back when cancelled
                              }
                              if (completion) completion(outcome == OpenURLOutcome::Opened);
                            });
                          })
          .instanceMethod("beginBackgroundTaskWithExpirationHandler:",
                          [](A* self, Sel, std::function<void()> handler) -> BackgroundTaskIdentifier {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            BackgroundTaskIdentifier id = self->nextTask_++;
                            self->tasks_[id] = std::move(handler);
                            return id;
                          })
          .instanceMethod("beginBackgroundTaskWithName:expirationHandler:",
                          [](A* self, Sel, OptS, std::function<void()> handler) -> BackgroundTaskIdentifier {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            BackgroundTaskIdentifier id = self->nextTask_++;
                            self->tasks_[id] = std::move(handler);
                            return id;
                          })
          .instanceMethod("endBackgroundTask:",
                          [](A* self, Sel, BackgroundTaskIdentifier id) {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            self->tasks_.erase(id);
                          })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UITouch", &Touch::runtimeClass);
PF_REGISTER_CLASS("UIEvent", &Event::runtimeClass);
PF_REGISTER_CLASS("UIApplication", &Application::runtimeClass);

}  // namespace pf
