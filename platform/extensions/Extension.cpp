/*
 * Carries app extension requests between a host and an extension, on both sides. On the host side,
 * a request either gets the answer scripted in the device's store or is left on the device for the
 * extension's own process. Either way the reply ends in one delivery step, which drops cancelled
 * requests and calls the host's blocks. On the extension side, a single context per process holds
 * the input items and passes its first completion or cancellation back to the host. The context
 * must be filled and made current before the principal controller is created, and end handlers
 * settle what is still open when the process ends.
 */
#include "platform/extensions/Extension.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/ProcessInfo.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/extensions/detail/ExtensionRequests.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace pf {
namespace item = msg::NSExtensionItem;
namespace ext = msg::NSExtension;
namespace ctx = msg::NSExtensionContext;
namespace vc = msg::UIViewController;
namespace root = msg::NSObject;

constexpr std::int64_t kNotFound = 4;  // NSFileNoSuchFileError, as the OS's look-up answers

Class* ExtensionItem::runtimeClass() {
  static Class* cls = ClassBuilder("NSExtensionItem", "NSObject")
                          .native<ExtensionItem>()
                          .method(item::userInfo,
                                  [](ExtensionItem* self, Sel) {
                                    MutexLock lock(self->mutex_);
                                    // The return value is copied before the lock is released, so
                                    // the caller holds its own reference even if another thread
                                    // replaces the user info right after.
                                    return self->userInfo_;
                                  })
                          .method(item::setUserInfo,
                                  [](ExtensionItem* self, Sel, const Id& info) {
                                    MutexLock lock(self->mutex_);
                                    self->userInfo_ = info;
                                  })
                          .method(item::attachments,
                                  [](ExtensionItem* self, Sel) {
                                    MutexLock lock(self->mutex_);
                                    return self->attachments_;
                                  })
                          .method(item::setAttachments,
                                  [](ExtensionItem* self, Sel, const std::vector<Id>& attachments) {
                                    MutexLock lock(self->mutex_);
                                    self->attachments_ = attachments;
                                  })
                          .build();
  return cls;
}

Id ExtensionItem::make(const Id& userInfo, const std::vector<Id>& attachments) {
  Id made = root::init(root::alloc(runtimeClass()));
  item::setUserInfo(made, userInfo);
  item::setAttachments(made, attachments);
  return made;
}

// The host side's steps for one request: begin picks the road, scripted or sendToProcess finds the
// reply, and deliver hands it over. Each step passes the extension and request on as Ids, so both
// stay alive across the asynchronous parts.
struct ExtensionAccess {
  // Hands the answer to the block set for it, on a global queue, unless the
  // request was cancelled meanwhile.
  static void deliver(const Id& extension, const Id& request, detail::ExtensionReplyRecord reply) {
    auto* self = objectAs<Extension>(extension.get());
    if (!self) return;
    // The captured extension Id keeps the raw self pointer valid until the block has run. Going
    // through the queue also means that the host's blocks never run inside the call that led here.
    Queue::global()->async([extension, self, request, reply = std::move(reply)] {
      MutexLock lock(self->mutex_);
      const std::string* id = stringText(request.get());
      // The check is made at the last moment, under the mutex that cancel uses to add the id. A
      // request cancelled after its answer was queued here is therefore still dropped; one
      // cancelled after this lock is released is not.
      if (id && std::find(self->cancelled_.begin(), self->cancelled_.end(), *id) != self->cancelled_.end()) return;
      auto completion = self->completion_;
      auto cancellation = self->cancellation_;
      auto interruption = self->interruption_;
      // The blocks are called from copies with the mutex released, because a block may well
      // message the same extension, for instance to set another block or cancel a request, and
      // those methods take this mutex.
      lock.unlock();
      switch (reply.kind) {
        case detail::ExtensionReply::Completed:
          if (completion) completion(request, reply.items);
          break;
        case detail::ExtensionReply::Cancelled:
          if (cancellation) cancellation(request, reply.error);
          break;
        case detail::ExtensionReply::Interrupted:
          if (interruption) interruption(request);
          break;
      }
    });
  }

  // Turns the answer stored for the extension into the same record a process would leave, so that
  // deliver needs no second path. Each returned property list becomes the user info of one item
  // without attachments: two lists give two items. An interruption carries neither items nor an
  // error.
  static detail::ExtensionReplyRecord scripted(const ExtensionAnswer& answer) {
    detail::ExtensionReplyRecord reply;
    switch (answer.outcome) {
      case ExtensionOutcome::Complete:
        reply.kind = detail::ExtensionReply::Completed;
        for (const auto& info : answer.returnedItems) reply.items.push_back(ExtensionItem::make(objectFromPlist(info)));
        break;
      case ExtensionOutcome::Cancel:
        reply.kind = detail::ExtensionReply::Cancelled;
        reply.error = Error(answer.errorDomain, answer.errorCode);
        break;
      case ExtensionOutcome::Interrupt: reply.kind = detail::ExtensionReply::Interrupted; break;
    }
    return reply;
  }

  // Leaves the request for the extension's process; its answer, announced by
  // a Darwin notification, is delivered once. Once a process has taken the
  // request, its end settles it too: a process that ended without answering
  // (killed, crashed, or gone before it answered) interrupts the request at
  // once. The observers keep the extension object alive until then.
  static void sendToProcess(const Id& extension, const Id& request, const InstalledExtension& installed,
                            const std::vector<Id>& items) {
    AppProcess& app = AppProcess::require();
    const std::string* id = stringText(request.get());
    if (!id) return;
    detail::ExtensionRequest record{installed.identifier, *id, app.bundleIdentifier()};
    std::shared_ptr<Device> device = app.sharedDevice();
    const std::string answered = detail::extensionAnswerNotification(*id);
    const std::string taken = detail::extensionTakenNotification(*id);
    // The extension's address serves as the observer key. Since both notification names contain
    // the request id, removing the observers of one request leaves those of another request on the
    // same extension in place.
    const void* observer = extension.get();
    // The answer is delivered once, by whichever of the two roads settles it first.
    struct Pending {
      Mutex mutex;
      bool settled PF_GUARDED_BY(mutex) = false;
    };
    auto pending = std::make_shared<Pending>();
    // Called with false when an answer is announced and with true when the serving process has
    // ended. If a process answers and ends at once, either call may come first: a first call with
    // true still finds the answer and delivers it as completed, and the later call sees settled
    // and returns. Only an end with no answer to take becomes an interruption.
    auto settle = [extension, request, record, device, answered, taken, pending](bool processEnded) {
      MutexLock lock(pending->mutex);
      if (pending->settled) return;
      // Taking the answer consumes its record, so it happens under the pending lock: the two roads
      // can't both try, with the loser mistaking the missing record for a process that never
      // answered.
      auto reply = detail::takeExtensionAnswer(*device, record);
      // An announcement with nothing to take leaves the request open and both observers in place,
      // so a later answer or the end of the process can still settle it.
      if (!reply && !processEnded) return;
      pending->settled = true;
      lock.unlock();
      device->notifyCenter().removeObserver(extension.get(), answered);
      device->notifyCenter().removeObserver(extension.get(), taken);
      if (!reply) {
        systemLog(format("Extension %@ ended without answering its request", record.extension).c_str());
        reply.emplace();  // interrupted
      }
      deliver(extension, request, std::move(*reply));
    };
    // Both observers are added before the request is posted. A process already looking for work
    // could take and answer the request at once, and a notification sent before the observer
    // exists would be missed.
    device->notifyCenter().addObserver(observer, answered, [settle](const std::string&) { settle(false); });
    // The process is watched only from the moment it announces the taking. Until then nobody
    // serves the request, so there is no process whose end could mean an interruption.
    device->notifyCenter().addObserver(observer, taken, [device, record, settle](const std::string&) {
      detail::watchExtensionProcess(device, record, [settle] { settle(true); });
    });
    // An extension installed without a containing app stands in for it with its own identifier.
    // The name is used when deciding which representations of the attachments may cross from the
    // host app to the extension.
    std::string containing = installed.containingApp.empty() ? installed.identifier : installed.containingApp;
    Status posted = detail::postExtensionRequest(*device, record, containing, items);
    if (posted.ok()) return;
    systemLog(format("The request to extension %@ could not be left on the device", installed.identifier).c_str());
    // With no record posted, no process can take the request, so nothing would ever settle it. The
    // observers, which also keep the extension alive, are removed here and the host hears of an
    // interruption instead.
    device->notifyCenter().removeObserver(observer, answered);
    device->notifyCenter().removeObserver(observer, taken);
    deliver(extension, request, {detail::ExtensionReply::Interrupted});
  }

  static void begin(const Id& extension, const Id& request, const std::vector<Id>& items) {
    auto* self = objectAs<Extension>(extension.get());
    AppProcess* app = AppProcess::current();
    if (!self || !app) return;
    // The store is asked again for each request, so the road and the scripted answer are those
    // installed now, not those found when the extension object was made.
    auto installed = ExtensionStore::find(app->device(), self->identifier_);
    if (!installed) return;
    if (installed->runsProcess) return sendToProcess(extension, request, *installed, items);
    deliver(extension, request, scripted(installed->answer));
  }

  // Marks the request as cancelled first and then withdraws its record. If a process has already
  // taken the request, there is nothing left to withdraw and that process carries on, but deliver
  // finds the id in the list and calls no block.
  static void cancel(Extension* self, const Id& request) {
    const std::string* id = stringText(request.get());
    if (!id) return;
    {
      MutexLock lock(self->mutex_);
      self->cancelled_.push_back(*id);
    }
    if (AppProcess* app = AppProcess::current())
      detail::withdrawExtensionRequest(app->device(), {self->identifier_, *id, app->bundleIdentifier()});
  }
};

namespace {

// The host's view of the extension's interface: appearing begins the request.
class RemoteViewController : public ViewController {
 public:
  static Class* runtimeClass() {
    static Class* cls = [] {
      ClassBuilder builder("NSExtensionRemoteViewController", ViewController::runtimeClass());
      // The class is fetched while it is still being built so that the method below can name its
      // own superclass. Starting from the receiver's class instead would make a subclass's super
      // call arrive at this same method again.
      Class* self = builder.cls();
      return builder.native<RemoteViewController>()
          .method(vc::viewDidAppear,
                  [self](RemoteViewController* me, Sel, bool animated) {
                    vc::viewDidAppear.sendSuper(self->superclass(), retain(me), animated);
                    // A controller can appear more than once, for example after another one that
                    // covered it goes away; only the first appearance begins a request. One made
                    // without instantiateViewController has no extension and begins none.
                    if (me->started_ || !me->extension_) return;
                    me->started_ = true;
                    ext::beginExtensionRequest(me->extension_, me->items_, nullptr);
                  })
          .build();
    }();
    return cls;
  }
  // A strong reference: the controller keeps the extension alive while it waits to appear.
  Id extension_;
  std::vector<Id> items_;
  bool started_ = false;
};

PF_REGISTER_CLASS("NSExtensionRemoteViewController", &RemoteViewController::runtimeClass);

}  // namespace

Class* Extension::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSExtension", "NSObject")
          .native<Extension>()
          .method(ext::extensionWithIdentifier,
                  [](Class* cls, Sel, const std::string& identifier, ErrorOut error) -> Id {
                    AppProcess* app = AppProcess::current();
                    // The identifier is checked before anything is allocated. Without a running
                    // app process there is no device to look on, which is reported as the same
                    // not-found error.
                    if (!app || !ExtensionStore::find(app->device(), identifier)) {
                      if (error) *error = Error(NSCocoaErrorDomain, kNotFound);
                      return nullptr;
                    }
                    // Allocates from the class that received the message, so a subclass of
                    // NSExtension gets an instance of itself.
                    Id made = root::init(root::alloc(cls));
                    // Written before the object is handed out and not changed afterwards, which is
                    // why identifier reads it without the mutex.
                    if (auto* self = objectAs<Extension>(made.get())) self->identifier_ = identifier;
                    return made;
                  })
          .method(ext::identifier, [](Extension* self, Sel) { return self->identifier_; })
          .method(ext::setRequestCompletionBlock,
                  [](Extension* self, Sel, ext::Completion block) {
                    MutexLock lock(self->mutex_);
                    self->completion_ = std::move(block);
                  })
          .method(ext::setRequestCancellationBlock,
                  [](Extension* self, Sel, ext::Cancellation block) {
                    MutexLock lock(self->mutex_);
                    self->cancellation_ = std::move(block);
                  })
          .method(ext::setRequestInterruptionBlock,
                  [](Extension* self, Sel, ext::Interruption block) {
                    MutexLock lock(self->mutex_);
                    self->interruption_ = std::move(block);
                  })
          .method(ext::beginExtensionRequest,
                  [](Extension* self, Sel, const std::vector<Id>& items, std::function<void(const Id&)> begun) {
                    // The text of this string identifies the request everywhere: it names the
                    // record on the device and the notifications, and it is what cancel and
                    // deliver compare.
                    Id request = makeString(msg::NSProcessInfo::globallyUniqueString(ProcessInfo::processInfo()));
                    // The host learns the id before the request starts, so it can record it before
                    // any answer arrives. If it cancels right inside this block, the id is already
                    // in the cancelled list when deliver looks.
                    if (begun) begun(request);
                    ExtensionAccess::begin(retain(self), request, items);
                  })
          .method(ext::cancelExtensionRequest,
                  [](Extension* self, Sel, const Id& request) { ExtensionAccess::cancel(self, request); })
          .method(ext::instantiateViewController,
                  [](Extension* self, Sel, const std::vector<Id>& items, ext::Connection connected) {
                    Id controller = ViewController::make(RemoteViewController::runtimeClass());
                    if (auto* remote = objectAs<RemoteViewController>(controller.get())) {
                      // The extension and items are set before the connection handler runs, since
                      // the handler may put the controller on screen at once and its appearance
                      // needs them.
                      remote->extension_ = retain(self);
                      remote->items_ = items;
                    }
                    // Called before this method returns, with no request id, because the request
                    // only begins once the controller appears.
                    if (connected) connected(controller, nullptr, std::nullopt);
                  })
          .build();
  return cls;
}

ExtensionContext::Outcome ExtensionContext::outcome() {
  MutexLock lock(mutex_);
  return outcome_;
}

struct ExtensionContextAccess {
  // The context of this process, nil while it serves none. The holder is allocated once and never
  // freed, so it stays usable for code that runs late in the process's exit.
  static Id& current() {
    static Id* context = new Id();
    return *context;
  }
  static void setInputItems(const Id& context, const std::vector<Id>& items) {
    auto* self = objectAs<ExtensionContext>(context.get());
    MutexLock lock(self->mutex_);
    self->inputItems_ = items;
  }

  // Makes the context one that answers a host. It has to come before start, because the principal
  // controller may complete the request as soon as it is created, and without a request answerHost
  // does nothing.
  static void setRequest(const Id& context, const detail::ExtensionRequest& request, const std::string& extensionApp) {
    auto* self = objectAs<ExtensionContext>(context.get());
    MutexLock lock(self->mutex_);
    self->request_ = std::make_shared<detail::ExtensionRequest>(request);
    self->extensionApp_ = extensionApp;
  }

  // Answers the host's request once, when the context serves one.
  static void answerHost(ExtensionContext* self, detail::ExtensionReplyRecord reply) {
    MutexLock lock(self->mutex_);
    // The first answer wins. After a completion, a later cancellation or the interruption sent by
    // the end handler returns here, and the host gets the completion alone. A context made by
    // extensionMain has no request and also stops here.
    if (!self->request_ || self->answered_) return;
    self->answered_ = true;
    auto request = self->request_;
    std::string extensionApp = self->extensionApp_;
    // What is needed has been copied, so the record is written without the lock; encoding the
    // items sends messages to them and writes files, which should not hold up other users of the
    // context.
    lock.unlock();
    AppProcess* app = AppProcess::current();
    if (!app) return;
    if (Status s = detail::answerExtensionRequest(app->device(), *request, extensionApp, reply); !s.ok())
      systemLog(format("The answer of extension %@ could not be left on the device", request->extension).c_str());
  }

  // The context of this process, its principal controller shown as the root
  // of a key window.
  static Id start(Class* principal, const Id& context) {
    // Set before the controller is made, so its initializer and view loading already find the
    // context through extensionContext. The end handler clears it again, which also drops this
    // reference to the context.
    current() = context;
    AppProcess::addEndHandler([] { current() = nullptr; });
    Id controller = ViewController::make(principal);
    auto window = Window::make();
    msg::UIWindow::setRootViewController(window, controller);
    msg::UIWindow::makeKeyAndVisible(window);
    return controller;
  }
};

Class* ExtensionContext::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSExtensionContext", "NSObject")
          .native<ExtensionContext>()
          .method(ctx::inputItems,
                  [](ExtensionContext* self, Sel) {
                    MutexLock lock(self->mutex_);
                    return self->inputItems_;
                  })
          .method(ctx::completeRequest,
                  [](ExtensionContext* self, Sel, const std::vector<Id>& items, std::function<void(bool)> done) {
                    {
                      // The lock ends with this block because answerHost takes the same mutex. The
                      // outcome is overwritten by every answer, whereas the host gets only the
                      // first: completing and then cancelling leaves a cancelled outcome here and
                      // a completed one at the host.
                      MutexLock lock(self->mutex_);
                      self->outcome_ = Outcome{true, false, items, std::nullopt};
                    }
                    ExtensionContextAccess::answerHost(self, {detail::ExtensionReply::Completed, items, std::nullopt});
                    // The handler runs later on the main queue, not inside this message, and is
                    // told false whether or not a host's request was answered.
                    if (done) Queue::main()->async([done] { done(false); });
                  })
          .method(ctx::cancelRequest,
                  [](ExtensionContext* self, Sel, const std::optional<Error>& error) {
                    {
                      MutexLock lock(self->mutex_);
                      self->outcome_ = Outcome{false, true, {}, error};
                    }
                    ExtensionContextAccess::answerHost(self, {detail::ExtensionReply::Cancelled, {}, error});
                  })
          .method(ctx::openURL,
                  [](ExtensionContext*, Sel, const URL& url, std::function<void(bool)> done) {
                    msg::UIApplication::openURLOptions(
                        msg::UIApplication::sharedApplication(Application::runtimeClass()), url, PlistDictionary{},
                        std::move(done));
                  })
          .build();
  return cls;
}

Id extensionMain(const std::string& principalClassName, const std::vector<Id>& inputItems) {
  Class* principal = lookUpClass(principalClassName);
  if (!principal) return nullptr;
  Id context = root::init(root::alloc(ExtensionContext::runtimeClass()));
  ExtensionContextAccess::setInputItems(context, inputItems);
  return ExtensionContextAccess::start(principal, context);
}

// Looks up the class before taking a request, so an unknown class leaves the request waiting on
// the device for a later attempt.
Id serveExtensionRequest(const std::string& principalClassName) {
  Class* principal = lookUpClass(principalClassName);
  AppProcess& app = AppProcess::require();
  if (!principal) return nullptr;
  auto taken = detail::takeExtensionRequest(app.device(), app.bundleIdentifier());
  if (!taken) return nullptr;
  Id context = root::init(root::alloc(ExtensionContext::runtimeClass()));
  auto installed = ExtensionStore::find(app.device(), app.bundleIdentifier());
  ExtensionContextAccess::setInputItems(context, taken->second);
  ExtensionContextAccess::setRequest(
      context, taken->first,
      installed && !installed->containingApp.empty() ? installed->containingApp : app.bundleIdentifier());
  // A process that ends without answering interrupts the host's request.
  AppProcess::addEndHandler([context] {
    // The captured Id keeps the context alive until the process ends. If the request was answered
    // by then, answerHost ignores this call. The handler is added after the one
    // takeExtensionRequest adds for its serving lock, which is meant to be released last, so the
    // interruption is on the device before the host can see the lock go.
    ExtensionContextAccess::answerHost(objectAs<ExtensionContext>(context.get()),
                                       {detail::ExtensionReply::Interrupted});
  });
  return ExtensionContextAccess::start(principal, context);
}

// Takes and answers the request without a context, controller or window, so extensionContext stays
// as it was.
bool declineExtensionRequest(const Error& error) {
  AppProcess& app = AppProcess::require();
  auto taken = detail::takeExtensionRequest(app.device(), app.bundleIdentifier());
  if (!taken) return false;
  auto installed = ExtensionStore::find(app.device(), app.bundleIdentifier());
  const std::string extensionApp =
      installed && !installed->containingApp.empty() ? installed->containingApp : app.bundleIdentifier();
  if (Status s = detail::answerExtensionRequest(app.device(), taken->first, extensionApp,
                                                {detail::ExtensionReply::Cancelled, {}, error});
      !s.ok())
    systemLog(format("The answer of extension %@ could not be left on the device", taken->first.extension).c_str());
  // True means that a request was taken, even if its answer could not be written; that failure is
  // only logged.
  return true;
}

// Added to the base view controller class, so subclasses inherit it. The receiver is ignored:
// whichever controller is asked, the answer is the one context of the process, or nil when there
// is none.
PF_LOAD_CODE(viewControllerExtensionContext) {
  addMethod(ViewController::runtimeClass(), vc::extensionContext,
            [](Object*, Sel) { return ExtensionContextAccess::current(); });
}

PF_REGISTER_CLASS("NSExtensionItem", &ExtensionItem::runtimeClass);
PF_REGISTER_CLASS("NSExtension", &Extension::runtimeClass);
PF_REGISTER_CLASS("NSExtensionContext", &ExtensionContext::runtimeClass);

}  // namespace pf
