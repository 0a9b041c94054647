/*
 * Makes an object's side table on first demand, without a lock, and frees it with the object.
 */
#include "platform/runtime/Object.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/detail/RuntimeInternal.h"
#include "platform/runtime/detail/SideTable.h"

namespace pf {

Object::~Object() {
  // Releases the associated objects with their owner.
  delete side_.exchange(nullptr, std::memory_order_acq_rel);
}

Class* Object::runtimeClass() { return rootClass(); }

namespace detail {

SideTable* RuntimeAccess::sideTable(const Object* object, bool create) {
  SideTable* table = object->side_.load(std::memory_order_acquire);
  if (table || !create) return table;
  auto* fresh = new SideTable();
  // If another thread installed a table first, the failed exchange loads that one into table; the
  // fresh one is dropped and both threads share the winner's.
  if (object->side_.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return table;
}

}  // namespace detail
}  // namespace pf
