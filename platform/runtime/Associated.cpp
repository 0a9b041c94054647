/*
 * Keeps values attached to objects in a per-object side table, under its mutex. A policy comes
 * down to one of two slots in an entry, strong or weak, and reading tries the strong one first.
 * Values taken out are moved to a local declared before the lock, so they are released after
 * unlocking and their destructors may use associations again.
 */
#include "platform/runtime/Associated.h"

#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"
#include "platform/runtime/detail/SideTable.h"

namespace pf {

using detail::RuntimeAccess;

void setAssociatedObject(const Object* object, const void* key, Id value, AssociationPolicy policy) {
  if (!object) return;
  detail::Association entry;
  if (value) {
    switch (policy) {
      case AssociationPolicy::Copy:
      case AssociationPolicy::CopyNonatomic: {
        // Runs before the lock is taken, since copy is a message and may run code that uses
        // associations itself.
        entry.strong = msg::NSObject::copy(value);
        break;
      }
      case AssociationPolicy::Retain:
      case AssociationPolicy::RetainNonatomic: entry.strong = std::move(value); break;
      case AssociationPolicy::Assign:
      case AssociationPolicy::Weak: entry.weak = value; break;
    }
  }
  detail::Association released;  // dropped after the lock is left
  // An entry with neither slot live means removal, so the flag is true only when there is
  // something to store.
  detail::SideTable* table = RuntimeAccess::sideTable(object, entry.strong || !entry.weak.expired());
  if (!table) return;
  MutexLock lock(table->mutex);
  auto it = table->associations.find(key);
  if (it != table->associations.end()) {
    released = std::move(it->second);
    if (entry.strong || !entry.weak.expired()) {
      it->second = std::move(entry);
    } else {
      table->associations.erase(it);
    }
  } else if (entry.strong || !entry.weak.expired()) {
    table->associations.emplace(key, std::move(entry));
  }
}

Id getAssociatedObject(const Object* object, const void* key) {
  if (!object) return nullptr;
  detail::SideTable* table = RuntimeAccess::sideTable(object, false);
  if (!table) return nullptr;
  MutexLock lock(table->mutex);
  auto it = table->associations.find(key);
  if (it == table->associations.end()) return nullptr;
  // The strong reference is copied under the lock, so the caller's value survives a removal on
  // another thread.
  return it->second.strong ? it->second.strong : it->second.weak.lock();
}

void removeAssociatedObjects(const Object* object) {
  if (!object) return;
  detail::SideTable* table = RuntimeAccess::sideTable(object, false);
  if (!table) return;
  std::unordered_map<const void*, detail::Association> released;
  MutexLock lock(table->mutex);
  released.swap(table->associations);
}

}  // namespace pf
