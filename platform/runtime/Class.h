#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Method.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

class Protocol;

namespace detail {

// An immutable snapshot of one class's own methods, replaced as a whole when a
// method is added (readers never lock).
struct MethodList {
  std::vector<Method*> methods;
  Method* find(Sel s) const noexcept {
    for (Method* m : methods)
      if (m->name() == s) return m;
    return nullptr;
  }
};

struct ProtocolList {
  std::vector<Protocol*> protocols;
};

// A per-class cache from selector to the method found for it (or the
// selector's "missing" marker) and that method's implementation, so that a
// send reads the implementation from the slot it matched. A slot is filled
// once (method and implementation first, the selector last, released). A
// cache that must forget (after an exchange, say) is emptied in place under
// the class's cache stamp, odd while it changes: a reader that overlaps
// the emptying sees the stamp move and takes the slow path, so it never
// pairs one selector with another's implementation, and forgetting costs no
// memory. A block that fills up is replaced by one twice its size; the
// outgrown blocks stay allocated for readers still probing them (each class
// outgrows at most a few, together smaller than its current block).
struct CacheEntry {
  std::atomic<Sel> sel{nullptr};
  std::atomic<const Imp*> imp{nullptr};
  // imp's entry point for this class's receivers (Imp::thunkFor): a send
  // whose receiver has this class as isa may call it without the check.
  std::atomic<Imp::ErasedThunk> thunk{nullptr};
  std::atomic<Method*> method{nullptr};
};
// What a send needs from a cache hit, copied out while the slot was valid.
struct CacheHit {
  const Imp* imp;  // null when the selector has no method
  Imp::ErasedThunk thunk;
  Method* method;
};
static_assert(sizeof(CacheEntry) == 32, "a slot's offset is its index shifted by 5");
// A selector's home slot comes from the bits of its address within its page
// (selectors are heap objects at least 16 bytes apart), which address-space
// randomisation leaves alone: a class's cache has the same layout, and the
// same collisions, in every run of a program.
inline std::size_t selectorHash(Sel s) noexcept {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(s) >> 4);
}

struct MethodCache {
  // One allocation holding the header and its slots, so that a probe reads
  // the slots without another pointer load.
  struct Free {
    void operator()(MethodCache* cache) const noexcept;
  };
  static std::unique_ptr<MethodCache, Free> make(std::size_t capacity);

  CacheEntry& slot(std::size_t i) noexcept { return reinterpret_cast<CacheEntry*>(this + 1)[i]; }
  const CacheEntry& slot(std::size_t i) const noexcept { return reinterpret_cast<const CacheEntry*>(this + 1)[i]; }

  // The slot holding S past its home slot, null when the probe meets an
  // empty slot first. A block is never more than three quarters full, so the
  // probe meets the selector or an empty slot; bounded all the same, as a
  // block being emptied may show a reader old and new slots at once.
  [[gnu::noinline]] const CacheEntry* probe(Sel s) const noexcept {
    std::size_t i = selectorHash(s) & mask;
    for (std::size_t probes = 0; probes < mask; ++probes) {
      i = (i + 1) & mask;
      Sel found = slot(i).sel.load(std::memory_order_acquire);
      if (found == s) return &slot(i);
      if (!found) return nullptr;
    }
    return nullptr;
  }

  // The byte offset of S's home slot past the header: (hash & mask) * 32 in
  // two operations.
  std::size_t homeOffset(Sel s) const noexcept { return (reinterpret_cast<std::uintptr_t>(s) << 1) & offsetMask; }
  const CacheEntry& slotAtOffset(std::size_t offset) const noexcept {
    return *reinterpret_cast<const CacheEntry*>(reinterpret_cast<const char*>(this + 1) + offset);
  }

  std::size_t mask = 0;
  std::size_t offsetMask = 0;  // mask << 5
  std::size_t used = 0;        // guarded by the runtime's lock
  std::size_t unused = 0;      // keeps the slots 32-byte aligned in a 64-byte aligned block
};

// Moved on by 2 (under the runtime's lock; always even) whenever a method
// table changes in a way that can change which method or implementation a
// lookup finds (additions below a superclass, exchanges, replacements); a
// class's cache is valid only while its stamp equals it.
extern PF_EXPORT std::atomic<std::uint64_t> gMethodGeneration;

struct RuntimeAccess;
}  // namespace detail

// A runtime class. Class objects are objects too: their isa is the metaclass,
// which holds the class methods, so pf::send to a Class* sends a class
// method. Classes are never freed.
class PF_EXPORT Class final : public Object {
 public:
  const std::string& name() const noexcept { return name_; }
  Class* superclass() const noexcept { return superclass_; }
  bool isMetaClass() const noexcept { return meta_; }
  bool isRegistered() const noexcept { return registered_.load(std::memory_order_acquire); }
  // A subclass made by key-value observing ("NSKVONotifying_X").
  bool isKeyValueNotifying() const noexcept { return kvoNotifying_; }
  // Whether +initialize has finished for this class (a metaclass answers for
  // its class). Until then its method cache is never filled, so every send
  // takes the slow path, which runs +initialize or waits for it.
  bool isInitialized() const noexcept { return initialized_.load(std::memory_order_acquire); }

  // The method that instances of this class run for S (inherited included),
  // null when none. Lock-free when cached.
  Method* lookup(Sel s) const {
    detail::CacheHit hit;
    if (cached(s, hit)) return hit.method->isMissingMarker() ? nullptr : hit.method;
    return lookupSlow(s);
  }

  // The cached implementation for S; null when the cache cannot answer
  // (not cached yet, invalidated, or S has no method) -- then use lookup().
  const Imp* cachedImp(Sel s) const noexcept {
    detail::CacheHit hit;
    return cached(s, hit) ? hit.imp : nullptr;
  }

  // Fills HIT from the cache entry for S when the cache can answer (its imp
  // is null when S has no method; its thunk serves receivers of this class).
  bool cached(Sel s, detail::CacheHit& hit) const noexcept {
    std::uint64_t stamp = 0;
    const detail::CacheEntry* e = cacheEntry(s, stamp);
    if (!e) [[unlikely]]
      return false;
    hit = {e->imp.load(std::memory_order_relaxed), e->thunk.load(std::memory_order_relaxed),
           e->method.load(std::memory_order_relaxed)};
    return cacheStillHolds(stamp);
  }

  // What a send needs of the entry for S (its implementation, null when S has
  // no method, and the entry point for receivers of this class), when the
  // cache can answer.
  [[gnu::always_inline]] bool cachedCall(Sel s, const Imp*& imp, Imp::ErasedThunk& thunk) const noexcept {
    std::uint64_t stamp = 0;
    const detail::CacheEntry* e = cacheEntry(s, stamp);
    if (!e) [[unlikely]]
      return false;
    imp = e->imp.load(std::memory_order_relaxed);
    thunk = e->thunk.load(std::memory_order_relaxed);
    return cacheStillHolds(stamp);
  }

  // This class's own method for S (not inherited), null when none.
  Method* ownMethod(Sel s) const noexcept { return methods_.load(std::memory_order_acquire)->find(s); }

  // Only the runtime makes classes (allocateClassPair, ClassBuilder).
  class Passkey {
    friend struct detail::RuntimeAccess;
    Passkey() = default;
  };
  Class(Passkey, std::string name, Class* superclass, bool meta);

 private:
  friend struct detail::RuntimeAccess;
  Method* lookupSlow(Sel s) const;

  // The cache entry for S when the cache is valid and holds S, read under
  // STAMP; the common case, S in its home slot, inline.
  [[gnu::always_inline]] const detail::CacheEntry* cacheEntry(Sel s, std::uint64_t& stamp) const noexcept {
    stamp = cacheStamp_.load(std::memory_order_acquire);
    if (stamp != detail::gMethodGeneration.load(std::memory_order_acquire)) [[unlikely]]
      return nullptr;
    const detail::MethodCache* cache = cache_.load(std::memory_order_acquire);
    const detail::CacheEntry* e = &cache->slotAtOffset(cache->homeOffset(s));
    if (e->sel.load(std::memory_order_acquire) == s) [[likely]]
      return e;
    return cache->probe(s);
  }
  // Whether what was read from an entry under STAMP is valid: the block was
  // not emptied meanwhile.
  bool cacheStillHolds(std::uint64_t stamp) const noexcept {
    std::atomic_thread_fence(std::memory_order_acquire);
    return cacheStamp_.load(std::memory_order_relaxed) == stamp;
  }


  const std::string name_;
  Class* const superclass_;
  const bool meta_;
  bool kvoNotifying_ = false;
  bool hasSubclasses_ = false;  // guarded by the runtime's lock
  std::atomic<bool> registered_{false};
  std::atomic<bool> initialized_{false};
  // Counts as initialized once its superclass is, without +initialize of its
  // own: the subclasses made at run time for key-value observing and decorators.
  bool initializesWithSuperclass_ = false;
  std::atomic<const detail::MethodList*> methods_;
  std::atomic<const detail::ProtocolList*> protocols_;
  // The method generation the cache holds lookups of; odd (never a
  // generation) while the block is being emptied or when it must be (see
  // MethodCache), so one comparison tells a send whether the cache answers.
  mutable std::atomic<std::uint64_t> cacheStamp_{~std::uint64_t{0}};
  mutable std::atomic<detail::MethodCache*> cache_;
  // How "alloc" makes instances and which C++ objects instances may be
  // (bound by ClassBuilder::native; inherited by subclasses).
  Id (*allocator_)(Class*) = nullptr;
  bool (*acceptsNative_)(const Object*) = nullptr;
  const char* nativeTypeName_ = nullptr;
};

// --- Classes ---------------------------------------------------------------

// The bytes the method caches of every class hold now, outgrown blocks
// included (for diagnostics and tests).
PF_EXPORT std::size_t methodCacheBytes();

// The registered class named NAME, or null. A class whose definition was
// announced with registerClassDefinition is defined now if it was not yet.
PF_EXPORT Class* lookUpClass(std::string_view name);

// Announces a class that is defined on first use (typically the static
// runtimeClass() of its C++ type), so that lookUpClass finds it by name
// before anything else touched it, as the OS finds every class of a loaded
// library. Safe to call from static initialisers:
//   PF_REGISTER_CLASS("UIPasteboard", &Pasteboard::runtimeClass);
// The announcements of a library run at PF_CLASS_ANNOUNCE_PRIORITY, before
// its other static initialisers (the load code of LoadCode.h among them).
using ClassDefinition = Class* (*)();
PF_EXPORT void registerClassDefinition(std::string_view name, ClassDefinition define);
struct PF_EXPORT ClassDefinitionRegistrar {
  ClassDefinitionRegistrar(std::string_view name, ClassDefinition define) { registerClassDefinition(name, define); }
};
#define PF_REGISTER_CLASS_CONCAT2(a, b) a##b
#define PF_REGISTER_CLASS_CONCAT(a, b) PF_REGISTER_CLASS_CONCAT2(a, b)
#define PF_CLASS_ANNOUNCE_PRIORITY 200
#define PF_REGISTER_CLASS(name, define)                                                  \
  [[maybe_unused]] static const ::pf::ClassDefinitionRegistrar PF_REGISTER_CLASS_CONCAT( \
      pfClassDefinition, __COUNTER__) __attribute__((init_priority(PF_CLASS_ANNOUNCE_PRIORITY))) (name, define)
// The metaclass of the registered class named NAME, or null.
PF_EXPORT Class* getMetaClass(std::string_view name);
// A new class and metaclass below SUPERCLASS (null: a new root class), not yet
// registered; null when a class of that name exists or is being built.
PF_EXPORT Class* allocateClassPair(Class* superclass, std::string_view name);
// Makes an allocated class visible to lookUpClass.
PF_EXPORT void registerClassPair(Class* cls);
// Every registered class (announced definitions are defined first).
PF_EXPORT std::vector<Class*> copyClassList();

inline Class* classGetSuperclass(const Class* cls) { return cls ? cls->superclass() : nullptr; }
inline const std::string& classGetName(const Class* cls) {
  static const std::string kNil = "nil";
  return cls ? cls->name() : kNil;
}
inline bool classIsMetaClass(const Class* cls) { return cls && cls->isMetaClass(); }
// Whether CLS is SUPER or inherits from it.
PF_EXPORT bool classIsSubclassOf(const Class* cls, const Class* super);

// Makes a new instance of CLS the way "alloc" does.
PF_EXPORT Id classCreateInstance(Class* cls);

// --- Objects ---------------------------------------------------------------

inline Class* objectGetClass(const Object* object) { return object ? object->isa() : nullptr; }
PF_EXPORT const std::string& objectGetClassName(const Object* object);
// Changes OBJECT's class and answers the old one. The new class must accept
// the object's C++ type. When key-value observers are registered on the
// object and CLS does not already carry their notifying subclass, the object
// gets CLS's notifying subclass instead, so observers keep receiving.
PF_EXPORT Class* objectSetClass(Object* object, Class* cls);

// --- Methods ---------------------------------------------------------------

// Instance method of CLS for S, inherited included (class_getInstanceMethod).
PF_EXPORT Method* classGetInstanceMethod(const Class* cls, Sel s);
// Class method of CLS for S, inherited included.
PF_EXPORT Method* classGetClassMethod(const Class* cls, Sel s);
// CLS's own methods in the order they were added.
PF_EXPORT std::vector<Method*> classCopyMethodList(const Class* cls);
// Adds a method with IMP's type encoding; false (and no change) when CLS has
// its own method for S already.
PF_EXPORT bool classAddMethod(Class* cls, Sel s, const Imp* imp);
// Sets the implementation of CLS's own method S, adding the method when CLS
// only inherits it or lacks it; answers the previous own implementation or null.
PF_EXPORT const Imp* classReplaceMethod(Class* cls, Sel s, const Imp* imp);
// The implementation CLS's instances run for S, null when none.
PF_EXPORT const Imp* classGetMethodImplementation(const Class* cls, Sel s);
PF_EXPORT bool classRespondsToSelector(const Class* cls, Sel s);

PF_EXPORT void methodExchangeImplementations(Method* a, Method* b);
PF_EXPORT const Imp* methodSetImplementation(Method* m, const Imp* imp);
inline const Imp* methodGetImplementation(const Method* m) { return m ? m->implementation() : nullptr; }
inline Sel methodGetName(const Method* m) { return m ? m->name() : nullptr; }
inline const std::string& methodGetTypeEncoding(const Method* m) {
  static const std::string kNone;
  return m ? m->typeEncoding() : kNone;
}

// --- Protocols on classes --------------------------------------------------

// Adds P to CLS's own protocols; false when it had it.
PF_EXPORT bool classAddProtocol(Class* cls, Protocol* p);
// Whether CLS itself (not its superclasses) adopts P or a protocol that
// conforms to P.
PF_EXPORT bool classConformsToProtocol(const Class* cls, const Protocol* p);
PF_EXPORT std::vector<Protocol*> classCopyProtocolList(const Class* cls);

// The root classes.
PF_EXPORT Class* rootClass();   // "NSObject"
PF_EXPORT Class* proxyClass();  // "NSProxy"

}  // namespace pf
