#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

// The runtime class "NSNotification".
class PF_EXPORT Notification : public Object {
 public:
  Notification() = default;
  Notification(std::string name, Id object, PlistDictionary userInfo)
      : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}
  static Class* runtimeClass();

  const std::string& name() const { return name_; }
  const Id& object() const { return object_; }
  const PlistDictionary& userInfo() const { return userInfo_; }

 private:
  std::string name_;
  Id object_;
  PlistDictionary userInfo_;
};

// The runtime class "NSNotificationCenter": observers by name (absent: every
// name) and object (nil: any object). Observer objects and objects are held
// weakly; an observer that went away is dropped. A block observer runs on its
// queue (at once when the queue is null, or when the post happens on the main
// thread and the queue is the main queue), a selector observer on the posting
// thread (its method is sent as void(const Id& notification)).
class PF_EXPORT NotificationCenter : public Object {
 public:
  using Block = std::function<void(const Id& notification)>;

  static Class* runtimeClass();
  // The process's center (new for each app process), through +defaultCenter.
  static std::shared_ptr<NotificationCenter> defaultCenter();

  void addObserver(const Id& observer, Sel selector, const std::optional<std::string>& name, const Id& object);
  Id addObserver(const std::optional<std::string>& name, const Id& object, const QueueRef& queue, Block block);
  void removeObserver(const Id& observer);
  void removeObserver(const Id& observer, const std::optional<std::string>& name, const Id& object);
  void post(const std::string& name, const Id& object = nullptr, const PlistDictionary& userInfo = {});

 private:
  struct Registration {
    WeakId observer;
    Id keepAlive;  // block observers' tokens
    bool hasObject = false;
    WeakId object;
    std::optional<std::string> name;
    Sel selector = nullptr;
    Block block;
    QueueRef queue;
  };
  friend struct NotificationCenterAccess;
  void deliver(const Id& notification);

  Mutex mutex_;
  std::vector<Registration> registrations_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf

namespace pf::msg::NSNotification {
inline constinit const Message<std::string()> name{"name"};
inline constinit const Message<Id()> object{"object"};
inline constinit const Message<PlistDictionary()> userInfo{"userInfo"};
}  // namespace pf::msg::NSNotification

namespace pf::msg::NSNotificationCenter {
using OptName = const std::optional<std::string>&;  // nil: every name
inline constinit const ClassMessage<Id()> defaultCenter{"defaultCenter"};
inline constinit const Message<void(const Id& observer, Sel, OptName, const Id&)> addObserver{
    "addObserver:selector:name:object:"};
inline constinit const Message<Id(OptName, const Id&, const QueueRef&, std::function<void(const Id&)>)>
    addObserverForName{"addObserverForName:object:queue:usingBlock:"};
inline constinit const Message<void(const Id&)> removeObserver{"removeObserver:"};
inline constinit const Message<void(const Id&, OptName, const Id&)> removeObserverNameObject{
    "removeObserver:name:object:"};
inline constinit const Message<void(const Id&)> postNotification{"postNotification:"};
inline constinit const Message<void(const std::string&, const Id&)> postNotificationName{
    "postNotificationName:object:"};
inline constinit const Message<void(const std::string&, const Id&, const PlistDictionary&)>
    postNotificationNameUserInfo{"postNotificationName:object:userInfo:"};
}  // namespace pf::msg::NSNotificationCenter
