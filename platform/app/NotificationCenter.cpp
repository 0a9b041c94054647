/*
 * Keeps a list of observer registrations and hands each posted notification to those whose name
 * and object match. Every way of posting ends in NotificationCenter::deliver, which picks the
 * targets under the mutex and calls them after letting go of it. The public C++ methods send
 * runtime messages; the lambdas in runtimeClass build the registrations and change the list
 * through NotificationCenterAccess. An observer added with a selector is held weakly and dropped
 * once it is gone, while one added with a block lives through a token that the center itself holds
 * until it is removed.
 */
#include "platform/app/NotificationCenter.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/dispatch/MainThread.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace pf {
namespace {

using OptName = const std::optional<std::string>&;

// The token that addObserverForName:... answers.
class ObserverToken : public Object {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFNotificationObserverToken").native<ObserverToken>().build();
    return cls;
  }
};

// +defaultCenter's instance.
Id sharedCenter() {
  // The PerProcess holder stays for the whole OS process, but the center inside it is dropped when
  // the app process ends, and its registrations go with it.
  static auto* shared = new PerProcess<NotificationCenter>();
  return shared->get([] { return make<NotificationCenter>(); });
}

// Compares ownership, not addresses: two handles are the same when neither orders before the
// other. This needs no lock() and still works when the weak one has expired, so a new object
// placed at a dead one's address does not match it.
bool sameObject(const WeakId& weak, const Id& object) {
  return !weak.owner_before(object) && !object.owner_before(weak);
}

}  // namespace

struct NotificationCenterAccess {
  static void add(NotificationCenter* c, NotificationCenter::Registration r) {
    MutexLock lock(c->mutex_);
    // Registrations are not checked for duplicates: an observer added twice for the same name is
    // called twice for one post. Appending also makes delivery follow the order of registration.
    c->registrations_.push_back(std::move(r));
  }
  // Removes the observer's registrations that fit the name and object given; an absent name or a
  // null object fits them all.
  static void remove(NotificationCenter* c, const Id& observer, bool anyName, OptName name, const Id& object) {
    if (!observer) return;
    MutexLock lock(c->mutex_);
    std::erase_if(c->registrations_, [&](const NotificationCenter::Registration& r) {
      if (!sameObject(r.observer, observer)) return false;
      // Removing by name "A" takes the registrations made for "A" but leaves one made for every
      // name, since an absent name differs from "A".
      if (!anyName && name && r.name != name) return false;
      // In the same way, a given object leaves the registrations that were made for any object.
      if (object && !(r.hasObject && sameObject(r.object, object))) return false;
      return true;
    });
  }
  static void deliver(NotificationCenter* c, const Id& notification) { c->deliver(notification); }
};

Class* Notification::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSNotification")
          .native<Notification>()
          .method(msg::NSNotification::name, [](Notification* self, Sel) -> std::string { return self->name(); })
          .method(msg::NSNotification::object, [](Notification* self, Sel) -> Id { return self->object(); })
          .method(msg::NSNotification::userInfo,
                  [](Notification* self, Sel) -> PlistDictionary { return self->userInfo(); })
          .build();
  return cls;
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  return objectAs<NotificationCenter>(msg::NSNotificationCenter::defaultCenter(runtimeClass()));
}

// Calls the matching observers of one notification. Anything that is not a Notification, null
// included, is ignored.
void NotificationCenter::deliver(const Id& notification) {
  auto* note = dynamic_cast<Notification*>(notification.get());
  if (!note) return;
  // The targets are copied so that the mutex is free while observers run; a handler may then add,
  // remove or post on this same center without waiting for a lock its own thread holds.
  std::vector<Registration> targets;
  {
    MutexLock lock(mutex_);
    // This clears out selector observers that are gone. Block registrations do not expire here,
    // because keepAlive holds their token.
    std::erase_if(registrations_, [](const Registration& r) { return r.observer.expired(); });
    for (const auto& r : registrations_) {
      if (r.name && *r.name != note->name()) continue;
      // hasObject tells "any object" from "this object". The weak reference alone could not, as an
      // empty one would match only posts without an object.
      if (r.hasObject && !sameObject(r.object, note->object())) continue;
      targets.push_back(r);
    }
  }
  for (auto& r : targets) {
    // A selector observer may have been destroyed since the copy was made and is then skipped. A
    // block observer removed meanwhile by an earlier handler is still called in this round, since
    // the copy holds its token too.
    Id observer = r.observer.lock();
    if (!observer) continue;
    if (r.selector) {
      send<void(const Id&)>(observer, r.selector, notification);
    } else if (!r.queue || (r.queue == mainQueue() && isMainThread())) {
      r.block(notification);
    } else {
      // The queued block owns the notification and the observer, so both outlive this call and
      // last until the block has run.
      r.queue->async([block = r.block, notification, observer] {
        (void)observer;
        block(notification);
      });
    }
  }
}

void NotificationCenter::addObserver(const Id& observer, Sel selector, OptName name, const Id& object) {
  msg::NSNotificationCenter::addObserver(this, observer, selector, name, object);
}
Id NotificationCenter::addObserver(OptName name, const Id& object, const QueueRef& queue, Block block) {
  return msg::NSNotificationCenter::addObserverForName(this, name, object, queue, std::move(block));
}
void NotificationCenter::removeObserver(const Id& observer) {
  msg::NSNotificationCenter::removeObserver(this, observer);
}
void NotificationCenter::removeObserver(const Id& observer, OptName name, const Id& object) {
  msg::NSNotificationCenter::removeObserverNameObject(this, observer, name, object);
}
void NotificationCenter::post(const std::string& name, const Id& object, const PlistDictionary& userInfo) {
  msg::NSNotificationCenter::postNotificationNameUserInfo(this, name, object, userInfo);
}

Class* NotificationCenter::runtimeClass() {
  using NC = NotificationCenter;
  static Class* cls =
      ClassBuilder("NSNotificationCenter")
          .native<NotificationCenter>()
          .method(msg::NSNotificationCenter::defaultCenter, [](Class*, Sel) { return sharedCenter(); })
          .method(msg::NSNotificationCenter::addObserver,
                  [](NC* self, Sel, const Id& observer, Sel selector, OptName name, const Id& object) {
                    // Without an observer or a selector there is nothing to call, so the request
                    // is dropped silently.
                    if (!observer || !selector) return;
                    Registration r;
                    r.observer = observer;
                    r.selector = selector;
                    r.name = name;
                    r.hasObject = object != nullptr;
                    r.object = object;
                    NotificationCenterAccess::add(self, std::move(r));
                  })
          .method(msg::NSNotificationCenter::addObserverForName,
                  [](NC* self, Sel, OptName name, const Id& object, const QueueRef& queue, Block block) -> Id {
                    auto token = make<ObserverToken>();
                    Registration r;
                    r.observer = token;
                    r.keepAlive = token;  // held by the center until removed, as the OS does
                    r.block = std::move(block);
                    r.queue = queue;
                    r.name = name;
                    r.hasObject = object != nullptr;
                    r.object = object;
                    NotificationCenterAccess::add(self, std::move(r));
                    // The caller needs the token to remove the observer later. Letting go of it
                    // does not end the registration, because the center holds its own reference.
                    return token;
                  })
          .method(msg::NSNotificationCenter::removeObserver,
                  [](NC* self, Sel, const Id& observer) {
                    NotificationCenterAccess::remove(self, observer, true, std::nullopt, nullptr);
                  })
          .method(msg::NSNotificationCenter::removeObserverNameObject,
                  [](NC* self, Sel, const Id& observer, OptName name, const Id& object) {
                    NotificationCenterAccess::remove(self, observer, false, name, object);
                  })
          .method(msg::NSNotificationCenter::postNotification,
                  [](NC* self, Sel, const Id& notification) { NotificationCenterAccess::deliver(self, notification); })
          .method(msg::NSNotificationCenter::postNotificationName,
                  [](NC* self, Sel, const std::string& name, const Id& object) {
                    NotificationCenterAccess::deliver(
                        self, makeOf<Notification>(Notification::runtimeClass(), name, object, PlistDictionary()));
                  })
          .method(msg::NSNotificationCenter::postNotificationNameUserInfo,
                  [](NC* self, Sel, const std::string& name, const Id& object, const PlistDictionary& info) {
                    NotificationCenterAccess::deliver(
                        self, makeOf<Notification>(Notification::runtimeClass(), name, object, info));
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSNotification", &Notification::runtimeClass);
PF_REGISTER_CLASS("NSNotificationCenter", &NotificationCenter::runtimeClass);

}  // namespace pf
