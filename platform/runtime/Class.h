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

// What a class's method cache answers for one selector: the method found for
// it (or the selector's "missing" marker), that method's implementation, the
// implementation's signature and its entry point for receivers of the class.
// Records are made under the runtime's lock, shared by every cache that gives
// the same answer and never freed or changed, so a send reads everything it
// needs from the one record whose address it loaded from a slot.
struct CacheRecord {
  const void* sel;             // the selector; an empty slot's record has no selector's
  const Signature* signature;  // null when the selector has no method
  const Imp* imp;              // null when the selector has no method
  // imp's entry point for the class's receivers (Imp::thunkFor): a send whose
  // receiver has the class as isa may call it without the receiver check.
  Imp::ErasedThunk thunk;
  Method* method;
};
// The record every empty slot holds.
extern PF_EXPORT const CacheRecord kEmptyCacheRecord;

// What a typed message's own one-entry cache holds (Message.h): the
// implementation of its selector, and its entry point, for receivers whose
// isa is CLS. Made under the runtime's lock from the class cache's answer,
// one per (class, selector, implementation), never changed or freed.
struct InlineRecord {
  const void* cls;  // a sentinel's own address, which no class has
  Sel sel;
  const Imp* imp;
  Imp::ErasedThunk thunk;
};
using InlineSlot = std::atomic<const InlineRecord*>;
// What a message's slot holds until its first send fills it, and after a
// method change made it forget.
extern PF_EXPORT const InlineRecord kEmptyInlineRecord;
// What the slot of a message that never fills one holds: a message made at
// run time (Message::named) or a copy, which may not outlive its sends.
extern PF_EXPORT const InlineRecord kNoInlineRecord;
// Fills SLOT, when it is still empty and lies in static storage, with CLS's
// cached answer for S when that answer has the signature SIGNATURE.
PF_EXPORT void fillInlineSlot(InlineSlot& slot, const Class* cls, Sel s, const Signature* signature);

// What a send needs from a cache hit.
struct CacheHit {
  const Imp* imp;  // null when the selector has no method
  Imp::ErasedThunk thunk;
  Method* method;
};
// A selector's home slot comes from the bits of its address within its page
// (selectors are heap objects at least 16 bytes apart), which address-space
// randomisation leaves alone: a class's cache has the same layout, and the
// same collisions, in every run of a program.
inline std::size_t selectorHash(Sel s) noexcept {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(s) >> 4);
}

// A block of a class's cache: 16-byte slots (so that a selector's address
// masked is its home slot's offset) pointing at records, each filled under
// the runtime's lock with a release store. A cache that must forget (after an
// exchange, say) is emptied in place at once by the thread that changed the
// methods, so forgetting costs no memory, and a send that starts after the
// change returns finds the new answer; a send that overlaps the emptying
// answers with a record that was right when it loaded it, as if it had run
// just before the change. A block that fills up is replaced by one twice its
// size; the outgrown blocks stay allocated for readers still probing them
// (each class outgrows at most a few, together smaller than its current block).
struct MethodCache {
  struct Slot {
    std::atomic<const CacheRecord*> record;
    const void* unused = nullptr;
    explicit Slot(const CacheRecord* r) : record(r) {}
    const CacheRecord* load(std::memory_order order) const noexcept { return record.load(order); }
    void store(const CacheRecord* r, std::memory_order order) noexcept { record.store(r, order); }
  };
  // One allocation holding the header and its slots.
  struct Free {
    void operator()(MethodCache* cache) const noexcept;
  };
  static std::unique_ptr<MethodCache, Free> make(std::size_t capacity);

  Slot& slot(std::size_t i) noexcept { return reinterpret_cast<Slot*>(this + 1)[i]; }
  const Slot& slot(std::size_t i) const noexcept { return reinterpret_cast<const Slot*>(this + 1)[i]; }

  // The record for S past its home slot, null when the probe meets an empty
  // slot first. A block is never more than three quarters full, so the probe
  // meets the selector or an empty slot; bounded all the same, as a block
  // being emptied may show a reader old and new slots at once.
  [[gnu::noinline]] const CacheRecord* probe(Sel s) const noexcept {
    std::size_t i = selectorHash(s) & mask;
    for (std::size_t probes = 0; probes < mask; ++probes) {
      i = (i + 1) & mask;
      const CacheRecord* r = slot(i).load(std::memory_order_acquire);
      if (r->sel == s) return r;
      if (r == &kEmptyCacheRecord) return nullptr;
    }
    return nullptr;
  }

  // The byte offset of S's home slot past the header for OFFSET_MASK (the
  // block's mask << 4): (hash & mask) * 16 in one operation.
  static std::size_t homeOffset(Sel s, std::size_t offsetMask) noexcept {
    return reinterpret_cast<std::uintptr_t>(s) & offsetMask;
  }
  const Slot& slotAtOffset(std::size_t offset) const noexcept {
    return *reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(this + 1) + offset);
  }

  std::size_t mask = 0;
  std::size_t used = 0;  // guarded by the runtime's lock
};
static_assert(sizeof(MethodCache::Slot) == 16, "a slot's offset is its index shifted by 4");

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
  // (not cached yet, forgotten, or S has no method) -- then use lookup().
  const Imp* cachedImp(Sel s) const noexcept {
    detail::CacheHit hit;
    return cached(s, hit) ? hit.imp : nullptr;
  }

  // Fills HIT from the cache's record for S when the cache can answer (its
  // imp is null when S has no method; its thunk serves receivers of this class).
  bool cached(Sel s, detail::CacheHit& hit) const noexcept {
    const detail::CacheRecord* r = cachedRecord(s);
    if (!r) return false;
    hit = {r->imp, r->thunk, r->method};
    return true;
  }

  // The send's fast path: the record in S's home slot, which answers for S
  // only when its selector is S (one displaced past its home slot is found
  // by cachedRecord).
  [[gnu::always_inline]] const detail::CacheRecord* homeRecord(Sel s) const noexcept {
    // The mask before the block: a bigger block is in place before the mask
    // grows, so the mask never reaches past the block.
    const std::size_t offsetMask = cacheOffsetMask_.load(std::memory_order_acquire);
    const detail::MethodCache* cache = cache_.load(std::memory_order_acquire);
    return cache->slotAtOffset(detail::MethodCache::homeOffset(s, offsetMask)).load(std::memory_order_acquire);
  }

  // The cache's record for S past its home slot; the empty record when the
  // cache cannot answer. The next slot, where most displaced records are,
  // is read inline, further ones out of line.
  [[gnu::always_inline]] const detail::CacheRecord* displacedRecord(Sel s) const noexcept {
    const std::size_t offsetMask = cacheOffsetMask_.load(std::memory_order_acquire);
    const detail::MethodCache* cache = cache_.load(std::memory_order_acquire);
    const std::size_t next =
        (detail::MethodCache::homeOffset(s, offsetMask) + sizeof(detail::MethodCache::Slot)) & offsetMask;
    const detail::CacheRecord* r = cache->slotAtOffset(next).load(std::memory_order_acquire);
    if (r->sel == s) [[likely]]
      return r;
    r = cache->probe(s);
    return r ? r : &detail::kEmptyCacheRecord;
  }

  // The cache's record for S, null when the cache cannot answer.
  const detail::CacheRecord* cachedRecord(Sel s) const noexcept {
    const detail::CacheRecord* r = homeRecord(s);
    if (r->sel == s) [[likely]]
      return r;
    return cache_.load(std::memory_order_acquire)->probe(s);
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
  // The class's cache block and its mask << 4 (MethodCache::homeOffset);
  // replaced under the runtime's lock, the block first.
  mutable std::atomic<detail::MethodCache*> cache_;
  mutable std::atomic<std::size_t> cacheOffsetMask_{0};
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
