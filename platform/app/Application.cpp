/*
 * Models the app's single application object and the life cycle around it. Application::main comes
 * first, inside a running AppProcess: it makes the object from the configured principal class and
 * listens for URLs that other apps leave in the device's mailbox. finishLaunching then questions
 * the delegate and hands over the waiting URLs, and the later state steps tell the delegate and
 * post notifications. Many C++ methods only send messages whose bodies sit in the class built near
 * the end, so both routes reach the same fields. mutex_ guards those fields and is released before
 * delegate or handler code runs.
 */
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

namespace pf {
namespace {

using Completion = std::function<void(bool)>;
using OptS = const std::optional<std::string>&;

Mutex gSharedMutex;
// Set by main and cleared by the end handler that main registers, so each app process gets its own
// application object.
std::shared_ptr<Application> gShared PF_GUARDED_BY(gSharedMutex);
// Only its address matters: it is the key under which main adds the mailbox observer and the end
// handler removes it.
int gMailboxObserver;

// A missing delegate, or one that does not implement the question, counts as a yes, so an app
// without these methods still launches and still gets its launch URL.
bool askDelegateBool(const Id& delegate, const Id& app,
                     const Message<msg::UIApplicationDelegate::LaunchQuestion>& question,
                     const PlistDictionary& options) {
  if (!delegate || !respondsToSelector(delegate.get(), question)) return true;
  return question(delegate, app, options);
}

void tellDelegate(const Id& delegate, const Id& app, const Message<msg::UIApplicationDelegate::LifeCycleStep>& step) {
  if (delegate && respondsToSelector(delegate.get(), step)) step(delegate, app);
}

void postNotification(const char* name, const Id& app) { NotificationCenter::defaultCenter()->post(name, app); }

// Where the URL goes and what happens; answers the owner when it opens.
std::optional<std::string> routeURL(const URL& url) {
  // No owner, a refusal and a cancelled confirmation all become nullopt here, which is enough for
  // the old openURL. openURLOptions asks the device itself because it must tell a cancellation
  // from the rest.
  AppProcess& app = AppProcess::require();
  auto owner = app.device().appForScheme(url.scheme().value_or(""));
  if (!owner) return std::nullopt;
  if (app.device().openURLOutcome(url.scheme().value_or("")) != OpenURLOutcome::Opened) return std::nullopt;
  return owner->bundleIdentifier;
}

// Another app came to the front with a URL this app handed over: as on the
// device, this one resigns and goes to the background. A URL of its own
// scheme leaves it where it is.
void leaveForTheOpenedApp(const std::shared_ptr<Application>& app, const std::string& owner) {
  if (owner == AppProcess::require().bundleIdentifier()) return;
  // The state is read again after resigning, so an active app passes through Inactive on its way
  // to Background, an inactive one takes only the second step, and one already in the background
  // takes neither.
  if (app->state() == ApplicationState::Active) app->resignActive();
  if (app->state() == ApplicationState::Inactive) app->enterBackground();
}

void reportUndelivered(const Status& status) {
  systemLog(format("UIApplication: a URL could not be handed to its app: %@", status));
}

// A mailbox that cannot be read is logged and answered as an empty list, so a launch goes on as if
// no URL were waiting.
std::vector<URLDelivery> takePendingURLs(AppProcess& process) {
  auto pending = URLMailbox(process.device().root()).takeAll(process.bundleIdentifier());
  if (pending) return std::move(*pending);
  systemLog(format("UIApplication: the URLs waiting for the app cannot be taken: %@", pending.status()));
  return {};
}

}  // namespace

// Gives the openURLOptions method a typed shared_ptr to its receiver, which the block it queues
// needs to keep the application alive until it has run.
struct ApplicationAccess {
  static std::shared_ptr<Application> self(Application* app) { return retainAs(app); }
};

Class* Touch::runtimeClass() {
  static Class* cls =
      ClassBuilder("UITouch")
          .native<Touch>()
          .method(msg::UITouch::phase,
                  [](Touch* self, Sel) -> std::int64_t { return static_cast<std::int64_t>(self->phase()); })
          .build();
  return cls;
}

Class* Event::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIEvent")
          .native<Event>()
          .method(msg::UIEvent::allTouches, [](Event* self, Sel) -> std::vector<Id> { return self->touches(); })
          .method(msg::UIEvent::type, [](Event*, Sel) -> std::int64_t { return 0; })
          .build();
  return cls;
}

// Needs a running app process and throws AppProcessError when an application object exists
// already. The configured class must be UIApplication or a subclass, and also fit
// requiredPrincipalClass when that is set. gSharedMutex stays held from the first check to the
// assignment, so two callers cannot both create one; code run while the instance is made must
// therefore not ask for sharedApplication, which takes the same mutex.
std::shared_ptr<Application> Application::main(const Id& delegate) {
  AppProcess& process = AppProcess::require();
  std::shared_ptr<Application> app;
  {
    MutexLock lock(gSharedMutex);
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
  // AppProcess::end runs its handlers while the process is still current, so the device can still
  // be reached to remove the observer. Each handler is dropped once it has run, which is why every
  // call of main registers a new one.
  AppProcess::addEndHandler([] {
    if (AppProcess* current = AppProcess::current())
      current->device().notifyCenter().removeEveryObserver(&gMailboxObserver);
    MutexLock lock(gSharedMutex);
    gShared.reset();
  });
  // URLs opened in this app by others while it runs.
  std::weak_ptr<Application> weak = app;
  // The device connection made in AppProcess::start sends these callbacks to the main queue, so
  // delivery happens later and not inside the poster's call. The weak pointer keeps the observer
  // from prolonging the application's life.
  process.device().notifyCenter().addObserver(
      &gMailboxObserver, URLMailbox::notificationName(process.bundleIdentifier()), [weak](const std::string&) {
        if (auto strong = weak.lock()) strong->deliverPendingURLs();
      });
  if (delegate) app->setDelegate(delegate);
  return app;
}

std::shared_ptr<Application> Application::shared() {
  return objectAs<Application>(msg::UIApplication::sharedApplication(runtimeClass()));
}

// This and the next wrappers send the message instead of touching the field, so they take the same
// path as code that messages the object.
Id Application::delegate() { return msg::UIApplication::delegate(this); }
void Application::setDelegate(const Id& delegate) { msg::UIApplication::setDelegate(this, delegate); }
ApplicationState Application::state() {
  return static_cast<ApplicationState>(msg::UIApplication::applicationState(this));
}
bool Application::canOpenURL(const URL& url) { return msg::UIApplication::canOpenURL(this, url); }
void Application::openURL(const URL& url, const PlistDictionary& options, Completion completion) {
  msg::UIApplication::openURLOptions(this, url, options, std::move(completion));
}

// Does not check the present state; callers choose the order of the steps. The delegate hears of
// the change before the notification's observers do. For example, becomeActive passes true and its
// delegate call already reads Active, while resignActive passes false and the state turns Inactive
// only after the delegate and the observers have run. The lock covers just the assignment, because
// a delegate that asks for applicationState takes the same mutex.
void Application::setState(ApplicationState state, const Message<void(const Id&)>& delegateMessage,
                           const char* notification, bool changeFirst) {
  Id self = retain(this);
  auto change = [&] {
    MutexLock lock(mutex_);
    state_ = state;
  };
  if (changeFirst) change();  // "did" calls see the new state, "will" calls the old one
  tellDelegate(delegate(), self, delegateMessage);
  postNotification(notification, self);
  if (!changeFirst) change();
}

bool Application::finishLaunching(PlistDictionary options) {
  Id self = retain(this);
  AppProcess& process = AppProcess::require();
  auto pending = takePendingURLs(process);
  std::optional<URLDelivery> launchURL;
  // With A and B waiting, A becomes the launch URL and goes into the options, while B stays in the
  // list for delivery after launch. When the caller's options already name a URL, that one is kept
  // and both A and B are delivered afterwards.
  if (!pending.empty() && !options.contains(UIApplicationLaunchOptionsURLKey)) {
    launchURL = pending.front();
    pending.erase(pending.begin());
    options.set(UIApplicationLaunchOptionsURLKey, launchURL->url);
    options.set(UIApplicationLaunchOptionsSourceApplicationKey, launchURL->sourceApplication);
  }
  {
    MutexLock lock(mutex_);
    state_ = ApplicationState::Inactive;
  }
  Id delegate = this->delegate();
  bool will = askDelegateBool(delegate, self, msg::UIApplicationDelegate::applicationWillFinishLaunching, options);
  // The delegate is fetched again because the first question may have led the app to set another
  // one.
  bool did =
      askDelegateBool(this->delegate(), self, msg::UIApplicationDelegate::applicationDidFinishLaunching, options);
  {
    MutexLock lock(mutex_);
    // Until this is set, deliverPendingURLs answers 0 and leaves the mailbox alone, so a URL is
    // not handed over before both launch questions are answered.
    launched_ = true;
  }
  postNotification(UIApplicationDidFinishLaunchingNotification, self);
  // A no to either launch question means the delegate has dealt with the launch URL or does not
  // want it, so it is not opened again. The other waiting URLs are delivered whatever the answers
  // were. Text that does not parse as a URL is skipped.
  if (launchURL && will && did)
    if (auto url = URL::parse(launchURL->url)) openIncomingURL(*url, launchURL->sourceApplication);
  for (const auto& delivery : pending)
    if (auto url = URL::parse(delivery.url)) openIncomingURL(*url, delivery.sourceApplication);
  return will && did;
}

void Application::becomeActive() {
  setState(ApplicationState::Active, msg::UIApplicationDelegate::applicationDidBecomeActive,
           UIApplicationDidBecomeActiveNotification, true);
}
void Application::resignActive() {
  setState(ApplicationState::Inactive, msg::UIApplicationDelegate::applicationWillResignActive,
           UIApplicationWillResignActiveNotification, false);
}
void Application::enterBackground() {
  setState(ApplicationState::Background, msg::UIApplicationDelegate::applicationDidEnterBackground,
           UIApplicationDidEnterBackgroundNotification, true);
}
void Application::enterForeground() {
  setState(ApplicationState::Inactive, msg::UIApplicationDelegate::applicationWillEnterForeground,
           UIApplicationWillEnterForegroundNotification, false);
}
// Only announces the end: the state turns Background after the delegate and observers have run,
// and the OS process goes on until something calls exitProcess.
void Application::terminate() {
  setState(ApplicationState::Background, msg::UIApplicationDelegate::applicationWillTerminate,
           UIApplicationWillTerminateNotification, false);
}

namespace {

// The URL to the delegate's first URL handler.
bool handOverURL(Application* application, const URL& url, const std::string& sourceApplication,
                 const Plist& annotation) {
  Id self = retain(application);
  Id delegate = application->delegate();
  if (!delegate) return false;
  namespace app = msg::UIApplicationDelegate;
  // The handlers are tried from the options form down to the plainest, and the first one
  // implemented decides: if it answers false, the older ones are not asked. A null annotation is
  // left out of the options here but passed as it is to the source-application form.
  if (respondsToSelector(delegate.get(), app::applicationOpenURLOptions)) {
    PlistDictionary options;
    options.set(UIApplicationOpenURLOptionsSourceApplicationKey, sourceApplication);
    if (!annotation.isNull()) options.set(UIApplicationOpenURLOptionsAnnotationKey, annotation);
    return app::applicationOpenURLOptions(delegate, self, url, options);
  }
  if (respondsToSelector(delegate.get(), app::applicationOpenURLSourceApplication))
    return app::applicationOpenURLSourceApplication(delegate, self, url, sourceApplication, annotation);
  if (respondsToSelector(delegate.get(), app::applicationHandleOpenURL))
    return app::applicationHandleOpenURL(delegate, self, url);
  return false;
}

}  // namespace

// As on the device, a URL brings an app in the background to the front: it
// enters the foreground, takes the URL and becomes active.
bool Application::openIncomingURL(const URL& url, const std::string& sourceApplication, const Plist& annotation) {
  Id self = retain(this);
  // An inactive app gets the URL with no transitions, which is the case for URLs delivered during
  // finishLaunching. From the background, the handler runs while the state is Inactive, and the
  // app becomes active even if the handler refuses the URL.
  if (state() != ApplicationState::Background) return handOverURL(this, url, sourceApplication, annotation);
  enterForeground();
  const bool handled = handOverURL(this, url, sourceApplication, annotation);
  becomeActive();
  return handled;
}

// The count is of URLs taken from the mailbox, including those that do not parse or that the
// delegate refuses.
std::size_t Application::deliverPendingURLs() {
  {
    MutexLock lock(mutex_);
    if (!launched_) return 0;  // launching takes them
  }
  AppProcess& process = AppProcess::require();
  auto pending = takePendingURLs(process);
  for (const auto& delivery : pending)
    if (auto url = URL::parse(delivery.url)) openIncomingURL(*url, delivery.sourceApplication);
  return pending.size();
}

// Goes through the sendEvent message, so a principal class with its own sendEvent sees the touch;
// the base method only counts it.
void Application::sendTouch(TouchPhase phase) {
  auto event = make<Event>(std::vector<Id>{make<Touch>(phase)});
  msg::UIApplication::sendEvent(this, event);
}

void Application::expireBackgroundTasks() {
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
  {
    MutexLock lock(mutex_);
    // The handlers run on a copy and without the lock, since a handler normally calls
    // endBackgroundTask, which takes mutex_ and erases from tasks_. Expiry itself removes nothing:
    // a task whose handler does not end it is still counted by runningBackgroundTasks.
    tasks = tasks_;
  }
  for (auto& [id, handler] : tasks)
    if (handler) handler();
}

std::size_t Application::runningBackgroundTasks() const {
  MutexLock lock(mutex_);
  return tasks_.size();
}

std::size_t Application::handledEvents() const {
  MutexLock lock(mutex_);
  return handledEvents_;
}

// Custom keyboards are allowed unless the delegate implements the question and answers no.
bool Application::userPicksCustomKeyboard() {
  namespace app = msg::UIApplicationDelegate;
  Id delegate = msg::UIApplication::delegate(this);
  if (!delegate || !respondsToSelector(delegate.get(), app::applicationShouldAllowExtensionPointIdentifier))
    return true;
  return app::applicationShouldAllowExtensionPointIdentifier(
      delegate, retain(this), std::string(UIApplicationKeyboardExtensionPointIdentifier));
}

// Can return: when an exit hook is set, AppProcess::exit calls it and comes back instead of ending
// the OS process.
void exitProcess(int status) { AppProcess::require().exit(status); }

Class* Application::runtimeClass() {
  using A = Application;
  static Class* cls =
      ClassBuilder("UIApplication")
          .native<Application>()
          .method(msg::UIApplication::sharedApplication,
                  [](Class*, Sel) -> Id {
                    MutexLock lock(gSharedMutex);
                    return gShared;
                  })
          .method(msg::UIApplication::delegate,
                  [](A* self, Sel) -> Id {
                    MutexLock lock(self->mutex_);
                    // The delegate is held weakly, so whoever sets it must keep it alive; once it
                    // is gone this answers null and the life cycle steps skip the delegate calls.
                    return self->delegate_.lock();
                  })
          .method(msg::UIApplication::setDelegate,
                  [](A* self, Sel, const Id& delegate) {
                    MutexLock lock(self->mutex_);
                    self->delegate_ = delegate;
                  })
          .method(msg::UIApplication::setDelegateAssumeOwnership,
                  [](A* self, Sel, const Id& delegate, bool) {
                    MutexLock lock(self->mutex_);
                    self->delegate_ = delegate;
                  })
          .method(msg::UIApplication::applicationState,
                  [](A* self, Sel) -> std::int64_t {
                    MutexLock lock(self->mutex_);
                    return static_cast<std::int64_t>(self->state_);
                  })
          .method(msg::UIApplication::sendEvent,
                  [](A* self, Sel, const Id&) {
                    MutexLock lock(self->mutex_);
                    ++self->handledEvents_;
                  })
          .method(msg::UIApplication::canOpenURL,
                  [](A*, Sel, const URL& url) -> bool {
                    // Asks only whether some app owns the scheme, not what opening would lead to,
                    // so a yes here can still be followed by a refused or cancelled open.
                    return AppProcess::require().device().appForScheme(url.scheme().value_or("")).has_value();
                  })
          .method(msg::UIApplication::openURL,
                  // The old call answers at once and leaves the app where it is:
                  // on the systems that had only it, a confirmation could come
                  // first, and the caller follows the transitions itself.
                  [](A*, Sel, const URL& url) -> bool {
                    auto owner = routeURL(url);
                    if (!owner) return false;
                    AppProcess& process = AppProcess::require();
                    Status deposited = URLMailbox(process.device().root())
                                           .deposit(*owner, {url.absoluteString(), process.bundleIdentifier()});
                    if (!deposited) reportUndelivered(deposited);
                    return deposited.ok();
                  })
          .method(msg::UIApplication::openURLOptions,
                  [](A* self, Sel, const URL& url, const PlistDictionary&, Completion completion) {
                    AppProcess& process = AppProcess::require();
                    Device& device = process.device();
                    auto owner = device.appForScheme(url.scheme().value_or(""));
                    // A scheme that no app owns is treated as Refused, so the completion still
                    // runs, with false.
                    OpenURLOutcome outcome =
                        owner ? device.openURLOutcome(url.scheme().value_or("")) : OpenURLOutcome::Refused;
                    auto app = ApplicationAccess::self(self);
                    if (outcome == OpenURLOutcome::Opened) {
                      Status deposited =
                          URLMailbox(device.root())
                              .deposit(owner->bundleIdentifier, {url.absoluteString(), process.bundleIdentifier()});
                      if (!deposited) {
                        reportUndelivered(deposited);
                        // The other app would never see the URL, so the open counts as refused:
                        // this app stays in front and the completion gets false.
                        outcome = OpenURLOutcome::Refused;
                      }
                    }
                    std::string ownerID = owner ? owner->bundleIdentifier : std::string();
                    // Runs after the caller has returned, and makes the state changes before the
                    // completion, which therefore sees the app where the open left it. ownerID is
                    // empty only when there is no owner, and then the outcome is not Opened and it
                    // goes unused.
                    mainQueue()->async([app, outcome, ownerID, completion = std::move(completion)] {
                      if (outcome == OpenURLOutcome::UserCancelled && app->state() == ApplicationState::Active) {
                        app->resignActive();  // the confirmation takes the foreground
                        app->becomeActive();  // and gives it back when cancelled
                      }
                      if (outcome == OpenURLOutcome::Opened) leaveForTheOpenedApp(app, ownerID);
                      if (completion) completion(outcome == OpenURLOutcome::Opened);
                    });
                  })
          .method(msg::UIApplication::beginBackgroundTask,
                  [](A* self, Sel, std::function<void()> handler) -> BackgroundTaskIdentifier {
                    MutexLock lock(self->mutex_);
                    // Identifiers come from one counter shared with the named variant and are not
                    // handed out again when a task ends. An empty handler is accepted;
                    // expireBackgroundTasks passes over it.
                    BackgroundTaskIdentifier id = self->nextTask_++;
                    self->tasks_[id] = std::move(handler);
                    return id;
                  })
          .method(msg::UIApplication::beginBackgroundTaskWithName,
                  [](A* self, Sel, OptS, std::function<void()> handler) -> BackgroundTaskIdentifier {
                    MutexLock lock(self->mutex_);
                    BackgroundTaskIdentifier id = self->nextTask_++;
                    self->tasks_[id] = std::move(handler);
                    return id;
                  })
          .method(msg::UIApplication::endBackgroundTask,
                  [](A* self, Sel, BackgroundTaskIdentifier id) {
                    MutexLock lock(self->mutex_);
                    // Ending an unknown or already ended task changes nothing.
                    self->tasks_.erase(id);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UITouch", &Touch::runtimeClass);
PF_REGISTER_CLASS("UIEvent", &Event::runtimeClass);
// Registration by name is what lets main find the class through lookUpClass when the configuration
// keeps the default principal class.
PF_REGISTER_CLASS("UIApplication", &Application::runtimeClass);

}  // namespace pf
