#pragma once

// Internal to the runtime's own sources: the process-wide state behind the
// public functions. Not part of the API.

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Class.h"

#include "platform/base/ThreadAnnotations.h"

namespace pf::detail {

struct Runtime {
  // Serialises every change of method tables, protocol lists and caches.
  // Readers of the tables never take it; cache fills do.
  Mutex mutex;
  // Registered classes by name.
  SharedMutex namesMutex;
  std::unordered_map<std::string, Class*> classesByName PF_GUARDED_BY(namesMutex);
  std::unordered_map<std::string, Class*> pendingByName PF_GUARDED_BY(namesMutex);
  // Everything below is only ever added to: readers may still hold pointers.
  std::vector<std::shared_ptr<Class>> allClasses;
  std::deque<std::unique_ptr<Method>> methods;
  std::deque<std::unique_ptr<const MethodList>> retiredMethodLists;
  std::deque<std::unique_ptr<const ProtocolList>> retiredProtocolLists;
  std::deque<std::unique_ptr<MethodCache, MethodCache::Free>> caches;
  // The records caches point at, one per answer (selector, method,
  // implementation, entry point).
  std::map<std::tuple<Sel, Method*, const Imp*, Imp::ErasedThunk>, std::unique_ptr<CacheRecord>> cacheRecords;
  // The typed messages' filled slots (each holds one of inlineRecords) and
  // the records, one per answer (class, selector, implementation, entry point).
  std::vector<InlineSlot*> filledInlineSlots;
  std::map<std::tuple<const Class*, Sel, const Imp*, Imp::ErasedThunk>, std::unique_ptr<InlineRecord>> inlineRecords;
  // Slots found to lie in static storage (a message constant), which may be filled.
  std::set<const InlineSlot*> staticInlineSlots;
  Mutex impsMutex;
  std::deque<std::unique_ptr<Imp>> imps PF_GUARDED_BY(impsMutex);
};

Runtime& runtime();

// The one place that touches the private state of classes, methods and
// objects. Functions named ...Locked expect runtime().mutex to be held.
struct RuntimeAccess {
  static Class* allocateClassPairUnchecked(Class* superclass, std::string_view name);
  static void registerUnchecked(Class* cls);
  static void setNative(Class* cls, Id (*allocator)(Class*), bool (*accepts)(const Object*), const char* typeName);
  static void markKeyValueNotifying(Class* cls) { cls->kvoNotifying_ = true; }
  // Marks CLS and its metaclass initialized.
  static void markInitialized(Class* cls);
  // CLS (made at run time, not yet registered) counts as initialized with
  // its superclass: at once when the superclass is.
  static void initializeWithSuperclass(Class* cls);
  static bool initializesWithSuperclass(const Class* cls) { return cls->initializesWithSuperclass_; }
  static void setIsa(Object* object, Class* cls);
  // Whether CLS's native C++ type accepts OBJECT; TYPENAME gets that type.
  static bool acceptsObject(const Class* cls, const Object* object, const char** typeName);
  static Id (*allocatorOf(const Class* cls))(Class*);
  // The typeid name of the C++ type CLS's instances are (null: any Object).
  static const char* nativeTypeOf(const Class* cls) { return cls->nativeTypeName_; }
  static Method* lookupSlow(const Class* cls, Sel s);
  static MethodCache* cacheOf(const Class* cls) { return cls->cache_.load(std::memory_order_relaxed); }
  // Gives CLS the cache block CACHE (lock held): the block, then its mask.
  static void setCache(const Class* cls, MethodCache* cache);
  static Method* addMethodLocked(Class* cls, Sel s, const Imp* imp);
  static const Imp* exchangeImp(Method* m, const Imp* imp) { return m->imp_.exchange(imp, std::memory_order_acq_rel); }
  static bool addProtocolLocked(Class* cls, Protocol* p);
  static const ProtocolList* protocolsOf(const Class* cls) { return cls->protocols_.load(std::memory_order_acquire); }
  static const MethodList* methodsOf(const Class* cls) { return cls->methods_.load(std::memory_order_acquire); }
  static SideTable* sideTable(const Object* object, bool create);
};

// Empties the typed messages' filled slots (lock held): every one, or those
// holding an answer for receivers of ONLY_FOR.
void forgetInlineSlotsLocked(const Class* onlyFor = nullptr);

// Runs +initialize for CLS (superclasses first) unless done; when another
// thread is running it, waits for it to finish.
void initializeClass(Class* cls);

// Key-value observing's part in objectSetClass: gives OBJECT the class CLS, or
// CLS's notifying subclass while observers are registered; answers the old class.
Class* setClassKeepingObservers(Object* object, Class* cls);

}  // namespace pf::detail
