#include "platform/app/NotificationCenter.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/dispatch/MainThread.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace pf {
namespace {

using OptName = const std::optional<std::string>&;

std::mutex gDefaultMutex;
std::shared_ptr<NotificationCenter> gDefault;

// The token that addObserverForName:... answers.
class ObserverToken : public Object {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFNotificationObserverToken").native<ObserverToken>().build();
    return cls;
  }
};

bool sameObject(const WeakId& weak, const Id& object) {
  return !weak.owner_before(object) && !object.owner_before(weak);
}

}  // namespace

struct NotificationCenterAccess {
  static void add(NotificationCenter* c, NotificationCenter::Registration r) {
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->registrations_.push_back(std::move(r));
  }
  static void remove(NotificationCenter* c, const Id& observer, bool anyName, OptName name, const Id& object) {
    if (!observer) return;
    std::lock_guard<std::mutex> lock(c->mutex_);
    std::erase_if(c->registrations_, [&](const NotificationCenter::Registration& r) {
      if (!sameObject(r.observer, observer)) return false;
      if (!anyName && name && r.name != name) return false;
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
          .instanceMethod("name", [](Notification* self, Sel) -> std::string { return self->name(); })
          .instanceMethod("object", [](Notification* self, Sel) -> Id { return self->object(); })
          .instanceMethod("userInfo", [](Notification* self, Sel) -> PlistDictionary { return self->userInfo(); })
          .build();
  return cls;
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  std::lock_guard<std::mutex> lock(gDefaultMutex);
  if (!gDefault) {
    gDefault = make<NotificationCenter>();
    if (AppProcess::current())
      AppProcess::addEndHandler([] {
        std::lock_guard<std::mutex> inner(gDefaultMutex);
        gDefault.reset();
      });
  }
  return gDefault;
}

void NotificationCenter::deliver(const Id& notification) {
  auto* note = dynamic_cast<Notification*>(notification.get());
  if (!note) return;
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(registrations_, [](const Registration& r) { return r.observer.expired(); });
    for (const auto& r : registrations_) {
      if (r.name && *r.name != note->name()) continue;
      if (r.hasObject && !sameObject(r.object, note->object())) continue;
      targets.push_back(r);
    }
  }
  for (auto& r : targets) {
    Id observer = r.observer.lock();
    if (!observer) continue;
    if (r.selector) {
      send<void(const Id&)>(observer, r.selector, notification);
    } else if (!r.queue || (r.queue == mainQueue() && isMainThread())) {
      r.block(notification);
    } else {
      r.queue->async([block = r.block, notification, observer] {
        (void)observer;
        block(notification);
      });
    }
  }
}

void NotificationCenter::addObserver(const Id& observer, Sel selector, OptName name, const Id& object) {
  send<void(const Id&, Sel, OptName, const Id&)>(this, "addObserver:selector:name:object:", observer, selector, name,
                                                 object);
}
Id NotificationCenter::addObserver(OptName name, const Id& object, const QueueRef& queue, Block block) {
  return send<Id(OptName, const Id&, const QueueRef&, Block)>(this, "addObserverForName:object:queue:usingBlock:",
                                                              name, object, queue, std::move(block));
}
void NotificationCenter::removeObserver(const Id& observer) {
  send<void(const Id&)>(this, "removeObserver:", observer);
}
void NotificationCenter::removeObserver(const Id& observer, OptName name, const Id& object) {
  send<void(const Id&, OptName, const Id&)>(this, "removeObserver:name:object:", observer, name, object);
}
void NotificationCenter::post(const std::string& name, const Id& object, const PlistDictionary& userInfo) {
  send<void(const std::string&, const Id&, const PlistDictionary&)>(this, "postNotificationName:object:userInfo:",
                                                                    name, object, userInfo);
}

Class* NotificationCenter::runtimeClass() {
  using NC = NotificationCenter;
  static Class* cls =
      ClassBuilder("NSNotificationCenter")
          .native<NotificationCenter>()
          .classMethod("defaultCenter", [](Class*, Sel) -> Id { return NotificationCenter::defaultCenter(); })
          .instanceMethod("addObserver:selector:name:object:",
                          [](NC* self, Sel, const Id& observer, Sel selector, OptName name, const Id& object) {
                            if (!observer || !selector) return;
                            Registration r;
                            r.observer = observer;
                            r.selector = selector;
                            r.name = name;
                            r.hasObject = object != nullptr;
                            r.object = object;
                            NotificationCenterAccess::add(self, std::move(r));
                          })
          .instanceMethod("addObserverForName:object:queue:usingBlock:",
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
                            return token;
                          })
          .instanceMethod("removeObserver:",
                          [](NC* self, Sel, const Id& observer) {
                            NotificationCenterAccess::remove(self, observer, true, std::nullopt, nullptr);
                          })
          .instanceMethod("removeObserver:name:object:",
                          [](NC* self, Sel, const Id& observer, OptName name, const Id& object) {
                            NotificationCenterAccess::remove(self, observer, false, name, object);
                          })
          .instanceMethod("postNotification:",
                          [](NC* self, Sel, const Id& notification) {
                            NotificationCenterAccess::deliver(self, notification);
                          })
          .instanceMethod("postNotificationName:object:",
                          [](NC* self, Sel, const std::string& name, const Id& object) {
                            NotificationCenterAccess::deliver(self, makeOf<Notification>(Notification::runtimeClass(),
                                                                                          name, object, PlistDictionary()));
                          })
          .instanceMethod("postNotificationName:object:userInfo:",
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
