/*
 * Holds an object's own monitor for the lifetime of a guard; entry makes the side table that exit
 * unlocks, so the object must outlive the guard.
 */
#include "platform/runtime/Monitor.h"

#include "platform/runtime/detail/RuntimeInternal.h"
#include "platform/runtime/detail/SideTable.h"

namespace pf {

Synchronized::Synchronized(const Object* object) : object_(object) {
  if (object_) detail::RuntimeAccess::sideTable(object_, true)->monitor.lock();
}

Synchronized::~Synchronized() {
  if (object_) detail::RuntimeAccess::sideTable(object_, false)->monitor.unlock();
}

}  // namespace pf
