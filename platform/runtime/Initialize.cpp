// +initialize: sent once to each class, superclasses first, before the first
// message to the class or one of its instances, from the slow path of the
// send. A class's method cache stays unfilled until its +initialize has
// finished (Class::lookup does not cache before), so other threads' sends
// keep arriving here and wait; the initializing thread itself may message
// the class meanwhile.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf::detail {

namespace {

struct Initializing {
  Mutex mutex;
  CondVar finished;
  // The classes whose +initialize runs now, and the thread running each.
  std::unordered_map<const Class*, std::thread::id> running PF_GUARDED_BY(mutex);
};

Initializing& initializing() {
  static auto* state = new Initializing();
  return *state;
}

}  // namespace

void initializeClass(Class* cls) {
  if (!cls || cls->isMetaClass() || cls->isInitialized()) return;
  initializeClass(cls->superclass());
  Initializing& state = initializing();
  {
    MutexLock lock(state.mutex);
    for (;;) {
      if (cls->isInitialized()) return;
      auto it = state.running.find(cls);
      if (it == state.running.end()) break;
      if (it->second == std::this_thread::get_id()) return;  // its own +initialize messages it
      state.finished.wait(lock);
    }
    state.running.emplace(cls, std::this_thread::get_id());
  }
  // Finished even when +initialize raises, as on the OS.
  struct Finish {
    Initializing& state;
    Class* cls;
    ~Finish() {
      {
        MutexLock lock(state.mutex);
        RuntimeAccess::markInitialized(cls);
        state.running.erase(cls);
      }
      state.finished.notify_all();
    }
  } finish{state, cls};
  // A root class made at run time may have no +initialize at all.
  if (!RuntimeAccess::initializesWithSuperclass(cls) && cls->isa()->lookup(msg::NSObject::initialize.sel())) {
    msg::NSObject::initialize(cls);
  }
}

void initializeReceiver(Object* receiver) {
  Class* cls = receiver->isa();
  // A class receiver's metaclass is initialized with the class itself.
  if (cls->isMetaClass()) cls = objectAs<Class>(receiver);
  initializeClass(cls);
}

}  // namespace pf::detail
