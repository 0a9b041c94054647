/*
 * Implements the class side of the runtime: it creates class and metaclass pairs, keeps them by
 * name, changes their method and protocol lists, and answers method lookups. Sends read a
 * per-class cache without locking; a miss goes to lookupSlow, which walks the superclass chain
 * under the runtime's mutex and stores the answer. Method lists are replaced as whole snapshots,
 * and a change to them is followed by emptying the caches it can affect before the mutex is
 * released. Names live under a separate namesMutex, taken after the runtime's mutex where both are
 * held. Names announced with a definition function are defined when lookUpClass or copyClassList
 * needs them.
 */
#include "platform/runtime/Class.h"

#include <algorithm>
#include <sstream>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf {

namespace detail {

// Its selector is its own address, which no selector has.
constinit const CacheRecord kEmptyCacheRecord{&kEmptyCacheRecord, nullptr, nullptr, nullptr, nullptr};

// Allocated once and not deleted, so sends made from static destructors still find their classes
// and caches.
Runtime& runtime() {
  static auto* rt = new Runtime();
  return *rt;
}

// Puts IMP in the runtime's list under impsMutex, which is separate from the mutex guarding method
// tables, and hands the same pointer back.
const Imp* adoptImp(Imp* imp) {
  Runtime& rt = runtime();
  MutexLock lock(rt.impsMutex);
  rt.imps.emplace_back(imp);
  return imp;
}

namespace {
// Cache blocks start on a cache line.
constexpr std::align_val_t kCacheBlockAlignment{64};
}  // namespace

// CAPACITY must be a power of two, because probing wraps with mask = capacity - 1: 8 slots give
// mask 7, so index 7 + 1 wraps to 0. The slots follow the header in the same allocation, and each
// starts at the empty record so that readers can dereference a slot without a null check.
std::unique_ptr<MethodCache, MethodCache::Free> MethodCache::make(std::size_t capacity) {
  void* raw = ::operator new(sizeof(MethodCache) + capacity * sizeof(Slot), kCacheBlockAlignment);
  auto* cache = new (raw) MethodCache();
  cache->mask = capacity - 1;
  for (std::size_t i = 0; i < capacity; ++i) new (&cache->slot(i)) Slot(&kEmptyCacheRecord);
  return std::unique_ptr<MethodCache, Free>(cache);
}

// The loop reads the mask from the header, so the header is destroyed after the slots. The delete
// has to name the same alignment as the new in make().
void MethodCache::Free::operator()(MethodCache* cache) const noexcept {
  for (std::size_t i = 0; i <= cache->mask; ++i) cache->slot(i).~Slot();
  cache->~MethodCache();
  ::operator delete(cache, kCacheBlockAlignment);
}

namespace {

constexpr std::size_t kInitialCacheCapacity = 8;

// The runtime's list owns the block and the caller gets a plain pointer. Blocks stay in the list
// after a cache outgrows them, which keeps late readers valid.
MethodCache* newCache(Runtime& rt, std::size_t capacity) {
  rt.caches.push_back(MethodCache::make(capacity));
  return rt.caches.back().get();
}

// The record for S -> M in CLS's cache (lock held): one per distinct answer,
// so that filling a cache again after it forgot allocates nothing.
const CacheRecord* recordLocked(Runtime& rt, const Class* cls, Sel s, Method* m) {
  const Imp* imp = m->implementation();
  // The entry point depends on the C++ type of the class's instances and on whether the receiver
  // is a class, so one method can need different records for different classes. A missing marker
  // has no implementation and gets a null thunk.
  const Imp::ErasedThunk thunk = imp ? imp->thunkFor(RuntimeAccess::nativeTypeOf(cls), cls->isMetaClass()) : nullptr;
  std::unique_ptr<CacheRecord>& record = rt.cacheRecords[{s, m, imp, thunk}];
  if (!record) record.reset(new CacheRecord{s, imp ? &imp->signature() : nullptr, imp, thunk, m});
  return record.get();
}

// Puts R in CACHE's first free slot from R's home slot (lock held).
void placeLocked(MethodCache* cache, const CacheRecord* r) {
  // Linear probing from the home slot. The loop has no bound of its own: it ends because
  // cacheInsertLocked keeps at least a quarter of the slots free.
  std::size_t i = selectorHash(static_cast<Sel>(r->sel)) & cache->mask;
  while (cache->slot(i).load(std::memory_order_relaxed) != &kEmptyCacheRecord) i = (i + 1) & cache->mask;
  // Release pairs with the acquire load in a send, so a reader that sees the record's address also
  // sees its fields.
  cache->slot(i).store(r, std::memory_order_release);
  ++cache->used;
}

// Adds S -> M to CLS's cache (lock held). A block that fills up is replaced
// by one twice its size; the old block stays allocated for readers.
void cacheInsertLocked(Runtime& rt, const Class* cls, Sel s, Method* m) {
  MethodCache* cache = RuntimeAccess::cacheOf(cls);
  // Another thread may have cached S between this thread's miss and its taking the lock. A record
  // found here is current, since method changes empty the caches under the same lock.
  for (std::size_t i = selectorHash(s) & cache->mask;; i = (i + 1) & cache->mask) {
    const CacheRecord* r = cache->slot(i).load(std::memory_order_relaxed);
    if (r->sel == s) return;
    if (r == &kEmptyCacheRecord) break;
  }
  // Grows before the block would pass three quarters full. With 8 slots the sixth record still
  // fits (6 * 4 = 24, not above 24); the seventh (28 > 24) moves the cache to 16 slots.
  if ((cache->used + 1) * 4 > (cache->mask + 1) * 3) {
    MethodCache* bigger = newCache(rt, (cache->mask + 1) * 2);
    for (std::size_t i = 0; i <= cache->mask; ++i) {
      const CacheRecord* r = cache->slot(i).load(std::memory_order_relaxed);
      if (r != &kEmptyCacheRecord) placeLocked(bigger, r);
    }
    // Published after the old records are copied, so readers switching to the bigger block keep
    // their hits.
    RuntimeAccess::setCache(cls, bigger);
    cache = bigger;
  }
  placeLocked(cache, recordLocked(rt, cls, s, m));
}

// Empties CLS's cache in place (lock held).
void forgetLocked(const Class* cls) {
  MethodCache* cache = RuntimeAccess::cacheOf(cls);
  // A block with no records is skipped, which keeps a sweep over all classes cheap. A reader
  // probing during the emptying may miss a record that was there; it then takes the slow path and
  // waits for the lock.
  if (!cache || cache->used == 0) return;
  for (std::size_t i = 0; i <= cache->mask; ++i) cache->slot(i).store(&kEmptyCacheRecord, std::memory_order_release);
  cache->used = 0;
}

// The nearest class wins, so an override hides the inherited method. For a metaclass the chain
// runs through the root metaclass to the root class itself, so a class message can be answered by
// a root instance method.
Method* resolveLocked(const Class* cls, Sel s) {
  for (const Class* c = cls; c; c = c->superclass())
    if (Method* m = c->ownMethod(s)) return m;
  return nullptr;
}


// The root metaclass of CLS's hierarchy.
Class* rootMetaOf(Class* cls) {
  // Expects an ordinary class: the walk up from it ends at the root class, whose isa is the root
  // metaclass.
  Class* root = cls;
  while (root->superclass()) root = root->superclass();
  return root->isa();
}

}  // namespace

// Called after a method table changed (lock held) in a way that can change
// what any class's lookups find (an addition below a superclass, an
// exchange, a replacement): every cache forgets.
void forgetAllCachesLocked() {
  // allClasses holds metaclasses as well, so cached class methods are forgotten too. The inline
  // slots of typed messages must go at the same time, or those messages would keep calling the old
  // implementation.
  for (const auto& cls : runtime().allClasses) forgetLocked(cls.get());
  forgetInlineSlotsLocked();
}

Method* RuntimeAccess::lookupSlow(const Class* cls, Sel s) {
  Runtime& rt = runtime();
  MutexLock lock(rt.mutex);
  // Until +initialize has finished, sends must keep coming to the slow path.
  if (!cls->isInitialized()) return resolveLocked(cls, s);
  Method* found = resolveLocked(cls, s);
  // A selector without a method is cached as its missing marker, so repeated failed lookups also
  // stay off the lock. The caller still gets null.
  cacheInsertLocked(rt, cls, s, found ? found : s->missing_);
  return found;
}

// The block goes first, then the mask; readers load them in the opposite order. A reader between
// the two stores combines the old mask with the bigger block (offsets up to 112 in a 256-byte slot
// area when growing from 8 to 16), which may miss but stays inside the block.
void RuntimeAccess::setCache(const Class* cls, MethodCache* cache) {
  cls->cache_.store(cache, std::memory_order_release);
  cls->cacheOffsetMask_.store(cache->mask << 4, std::memory_order_release);
}

// Expects the mutex to be held and CLS to have no own method for S: find() returns the first
// match, so a second entry would stay hidden.
Method* RuntimeAccess::addMethodLocked(Class* cls, Sel s, const Imp* imp) {
  Runtime& rt = runtime();
  const MethodList* old = cls->methods_.load(std::memory_order_relaxed);
  auto fresh = std::make_unique<MethodList>(*old);
  rt.methods.push_back(std::unique_ptr<Method>(new Method(s, imp, imp->typeEncoding())));
  Method* m = rt.methods.back().get();
  fresh->methods.push_back(m);
  cls->methods_.store(fresh.release(), std::memory_order_release);
  // Lock-free readers may still be walking the old list, so it is retired and not deleted.
  rt.retiredMethodLists.emplace_back(old);
  // Subclasses may have cached an inherited answer, or a missing marker, that the new method now
  // overrides. A root class counts as having a subclass from the start, because its own metaclass
  // inherits from it.
  if (cls->hasSubclasses_) {
    forgetAllCachesLocked();
  } else {
    // Only this class's own lookups can change: empty its cache alone.
    forgetLocked(cls);
    forgetInlineSlotsLocked(cls);
  }
  return m;
}

bool RuntimeAccess::addProtocolLocked(Class* cls, Protocol* p) {
  Runtime& rt = runtime();
  const ProtocolList* old = cls->protocols_.load(std::memory_order_relaxed);
  // A protocol already in the list leaves the snapshot as it is and answers false.
  if (std::find(old->protocols.begin(), old->protocols.end(), p) != old->protocols.end()) return false;
  auto fresh = std::make_unique<ProtocolList>(*old);
  fresh->protocols.push_back(p);
  cls->protocols_.store(fresh.release(), std::memory_order_release);
  rt.retiredProtocolLists.emplace_back(old);
  return true;
}

// Builds the class and metaclass but does not make them findable; registerUnchecked does that.
// Answers null when the name is registered or pending.
Class* RuntimeAccess::allocateClassPairUnchecked(Class* superclass, std::string_view name) {
  Runtime& rt = runtime();
  {
    SharedMutexLock names(rt.namesMutex);
    std::string key(name);
    if (rt.classesByName.count(key) || rt.pendingByName.count(key)) return nullptr;
    // Reserves the name with a null entry, so a second thread asking for it fails at once. The
    // names lock is released before the runtime's mutex is taken, which keeps the order mutex,
    // then namesMutex.
    rt.pendingByName.emplace(key, nullptr);
  }
  MutexLock lock(rt.mutex);
  auto cls = std::make_shared<Class>(Class::Passkey(), std::string(name), superclass, false);
  // For A below root R, A's metaclass inherits from R's metaclass and has it as isa. For R itself,
  // the metaclass inherits from R and is its own isa.
  Class* metaSuper = superclass ? superclass->isa() : cls.get();
  auto meta = std::make_shared<Class>(Class::Passkey(), std::string(name), metaSuper, true);
  cls->isa_.store(meta.get(), std::memory_order_release);
  meta->isa_.store(superclass ? rootMetaOf(superclass) : meta.get(), std::memory_order_release);
  metaSuper->hasSubclasses_ = true;
  if (superclass) {
    superclass->hasSubclasses_ = true;
    // Copied once, at creation: a later setNative on the superclass does not reach this class.
    cls->allocator_ = superclass->allocator_;
    cls->acceptsNative_ = superclass->acceptsNative_;
    cls->nativeTypeName_ = superclass->nativeTypeName_;
  }
  // The constructor leaves the cache null, and the send's fast path dereferences it unchecked, so
  // both classes need a block before anyone can send to them.
  for (Class* c : {cls.get(), meta.get()}) setCache(c, newCache(rt, kInitialCacheCapacity));
  Class* result = cls.get();
  rt.allClasses.push_back(std::move(cls));
  rt.allClasses.push_back(std::move(meta));
  {
    SharedMutexLock names(rt.namesMutex);
    // Replaces the reservation with the real class, which registerUnchecked compares against its
    // argument.
    rt.pendingByName[std::string(name)] = result;
  }
  return result;
}

// Moves the name from pending to registered under one exclusive lock, so a reader never finds it
// in neither map. Registering a class a second time does nothing.
void RuntimeAccess::registerUnchecked(Class* cls) {
  Runtime& rt = runtime();
  SharedMutexLock names(rt.namesMutex);
  auto it = rt.pendingByName.find(cls->name());
  if (it == rt.pendingByName.end() || it->second != cls) return;  // registered already
  rt.pendingByName.erase(it);
  rt.classesByName.emplace(cls->name(), cls);
  cls->registered_.store(true, std::memory_order_release);
  cls->isa()->registered_.store(true, std::memory_order_release);
}

void RuntimeAccess::setNative(Class* cls, Id (*allocator)(Class*), bool (*accepts)(const Object*),
                              const char* typeName) {
  MutexLock lock(runtime().mutex);
  cls->allocator_ = allocator;
  cls->acceptsNative_ = accepts;
  // Keeps the pointer, not a copy of the text, so TYPENAME must outlive the class.
  cls->nativeTypeName_ = typeName;
}

void RuntimeAccess::markInitialized(Class* cls) {
  // The metaclass is marked first: a thread that sees the class as initialized then sees its
  // metaclass as initialized too.
  cls->isa()->initialized_.store(true, std::memory_order_release);
  cls->initialized_.store(true, std::memory_order_release);
}

// If the superclass has not finished yet, just the flag is recorded here and the class stays on
// the slow path.
void RuntimeAccess::initializeWithSuperclass(Class* cls) {
  cls->initializesWithSuperclass_ = true;
  if (cls->superclass() && cls->superclass()->isInitialized()) markInitialized(cls);
}

void RuntimeAccess::setIsa(Object* object, Class* cls) { object->isa_.store(cls, std::memory_order_release); }

// TYPENAME may be null; otherwise it is filled whether or not the object is accepted, so callers
// can name the expected type in their error. A class without a check accepts any C++ object.
bool RuntimeAccess::acceptsObject(const Class* cls, const Object* object, const char** typeName) {
  if (typeName) *typeName = cls->nativeTypeName_ ? cls->nativeTypeName_ : "pf::Object";
  return !cls->acceptsNative_ || cls->acceptsNative_(object);
}

Id (*RuntimeAccess::allocatorOf(const Class* cls))(Class*) { return cls->allocator_; }

// Both checks come before the isa is stored, so an object that is refused keeps the isa it had.
void initInstance(Object* object, Class* cls) {
  if (!cls || cls->isMetaClass()) {
    throw Exception(NSInvalidArgumentException, "an object needs a class (got " + classGetName(cls) + ")");
  }
  const char* typeName = nullptr;
  if (!RuntimeAccess::acceptsObject(cls, object, &typeName)) {
    throw Exception(NSInvalidArgumentException,
                    "instances of " + cls->name() + " must be C++ objects of type " + typeName);
  }
  RuntimeAccess::setIsa(object, cls);
}

}  // namespace detail

using detail::Runtime;
using detail::RuntimeAccess;
using detail::runtime;

// Leaves isa and cache unset; allocateClassPairUnchecked fills both before it publishes the class.
// The empty lists let readers load a snapshot without testing for null.
Class::Class(Passkey, std::string name, Class* superclass, bool meta)
    : name_(std::move(name)),
      superclass_(superclass),
      meta_(meta),
      methods_(new detail::MethodList()),
      protocols_(new detail::ProtocolList()),
      cache_(nullptr) {}

Method* Class::lookupSlow(Sel s) const { return RuntimeAccess::lookupSlow(this, s); }

// --- Classes ---------------------------------------------------------------

namespace {

// Has its own mutex and does not touch the Runtime, so static initialisers can announce classes
// before any class is made.
struct Definitions {
  Mutex mutex;
  std::unordered_map<std::string, ClassDefinition> byName PF_GUARDED_BY(mutex);
};

Definitions& definitions() {
  static auto* d = new Definitions();
  return *d;
}

Class* registeredClass(std::string_view name) {
  Runtime& rt = runtime();
  ReaderLock lock(rt.namesMutex);
  auto it = rt.classesByName.find(std::string(name));
  return it == rt.classesByName.end() ? nullptr : it->second;
}

ClassDefinition announcedDefinition(std::string_view name) {
  Definitions& d = definitions();
  MutexLock lock(d.mutex);
  auto it = d.byName.find(std::string(name));
  return it == d.byName.end() ? nullptr : it->second;
}

}  // namespace

void registerClassDefinition(std::string_view name, ClassDefinition define) {
  if (name.empty() || !define) return;
  Definitions& d = definitions();
  MutexLock lock(d.mutex);
  // The first announcement of a name is kept; later ones are ignored.
  d.byName.emplace(std::string(name), define);
}

Class* lookUpClass(std::string_view name) {
  rootClass();
  if (Class* cls = registeredClass(name)) return cls;
  if (ClassDefinition define = announcedDefinition(name)) {
    // Runs with no lock held here, because a definition itself allocates and registers classes and
    // takes the runtime's locks.
    Class* defined = define();
    // A definition may answer a class with another name; the registry then decides whether NAME
    // came into being on the way.
    if (defined && defined->name() == name) return defined;
    return registeredClass(name);
  }
  return nullptr;
}

Class* getMetaClass(std::string_view name) {
  Class* cls = lookUpClass(name);
  return cls ? cls->isa() : nullptr;
}

Class* allocateClassPair(Class* superclass, std::string_view name) {
  rootClass();
  if (name.empty()) return nullptr;
  if (superclass && superclass->isMetaClass()) {
    throw Exception(NSInvalidArgumentException, "a class cannot inherit from a metaclass");
  }
  return RuntimeAccess::allocateClassPairUnchecked(superclass, name);
}

void registerClassPair(Class* cls) {
  if (!cls || cls->isMetaClass()) throw Exception(NSInvalidArgumentException, "registerClassPair needs a class");
  RuntimeAccess::registerUnchecked(cls);
}

std::vector<Class*> copyClassList() {
  rootClass();
  // The definitions are copied out so that they run after the lock is released: a definition that
  // announces or looks up another class would otherwise block on the same mutex. The resulting
  // list follows the hash map's order, which callers cannot rely on.
  std::vector<ClassDefinition> announced;
  {
    Definitions& d = definitions();
    MutexLock lock(d.mutex);
    for (auto& [name, define] : d.byName) announced.push_back(define);
  }
  for (ClassDefinition define : announced) define();
  Runtime& rt = runtime();
  ReaderLock lock(rt.namesMutex);
  std::vector<Class*> out;
  out.reserve(rt.classesByName.size());
  for (auto& [name, cls] : rt.classesByName) out.push_back(cls);
  return out;
}

// A class counts as its own subclass, and a null CLS gives false. Since the root metaclass
// inherits from the root class, metaclasses in that hierarchy count as subclasses of the root
// class.
bool classIsSubclassOf(const Class* cls, const Class* super) {
  for (const Class* c = cls; c; c = c->superclass())
    if (c == super) return true;
  return false;
}

Id classCreateInstance(Class* cls) {
  if (!cls || cls->isMetaClass()) throw Exception(NSInvalidArgumentException, "cannot allocate an instance of nil");
  auto allocator = RuntimeAccess::allocatorOf(cls);
  // Without a native allocator, its own or copied from its superclass, the instance is a plain
  // Object. initInstance still checks it against the class's accepted type.
  if (!allocator) {
    auto object = std::make_shared<Object>();
    detail::initInstance(object.get(), cls);
    return object;
  }
  return allocator(cls);
}

// --- Objects ---------------------------------------------------------------

const std::string& objectGetClassName(const Object* object) { return classGetName(objectGetClass(object)); }

Class* objectSetClass(Object* object, Class* cls) {
  // A null object answers null before CLS is looked at, so even a null class does not throw then.
  if (!object) return nullptr;
  if (!cls) throw Exception(NSInvalidArgumentException, "objectSetClass needs a class");
  const char* typeName = nullptr;
  if (!RuntimeAccess::acceptsObject(cls, object, &typeName)) {
    throw Exception(NSInvalidArgumentException, "cannot give an object of C++ type " +
                                                    std::string(typeid(*object).name()) + " the class " + cls->name() +
                                                    ", whose instances are " + typeName);
  }
  return detail::setClassKeepingObservers(object, cls);
}

// --- Methods ---------------------------------------------------------------

std::size_t methodCacheBytes() {
  detail::Runtime& rt = detail::runtime();
  MutexLock lock(rt.mutex);
  std::size_t bytes = 0;
  // Counts each block's header and slots, 16 bytes a slot, and the records themselves, but not the
  // overhead of the containers holding them.
  for (const auto& cache : rt.caches)
    bytes += sizeof(detail::MethodCache) + (cache->mask + 1) * sizeof(detail::MethodCache::Slot);
  return bytes + rt.cacheRecords.size() * sizeof(detail::CacheRecord) +
         rt.inlineRecords.size() * sizeof(detail::InlineRecord);
}

Method* classGetInstanceMethod(const Class* cls, Sel s) { return cls && s ? cls->lookup(s) : nullptr; }

Method* classGetClassMethod(const Class* cls, Sel s) {
  if (!cls || !s) return nullptr;
  // A metaclass is searched directly; taking its isa would lead to the root metaclass and lose the
  // methods in between.
  const Class* meta = cls->isMetaClass() ? cls : cls->isa();
  return meta->lookup(s);
}

std::vector<Method*> classCopyMethodList(const Class* cls) {
  if (!cls) return {};
  return RuntimeAccess::methodsOf(cls)->methods;
}

bool classAddMethod(Class* cls, Sel s, const Imp* imp) {
  if (!cls || !s || !imp) throw Exception(NSInvalidArgumentException, "classAddMethod needs a class, selector and imp");
  MutexLock lock(runtime().mutex);
  // The check and the addition share one lock, so of two threads adding the same selector one gets
  // false.
  if (cls->ownMethod(s)) return false;
  RuntimeAccess::addMethodLocked(cls, s, imp);
  return true;
}

const Imp* classReplaceMethod(Class* cls, Sel s, const Imp* imp) {
  if (!cls || !s || !imp) {
    throw Exception(NSInvalidArgumentException, "classReplaceMethod needs a class, selector and imp");
  }
  MutexLock lock(runtime().mutex);
  // An own method keeps its Method object and just changes implementation, so pointers to it stay
  // valid. An inherited one is left alone: CLS gets a new method of its own and the answer is
  // null, even though a superclass had an implementation.
  if (Method* own = cls->ownMethod(s)) {
    const Imp* old = RuntimeAccess::exchangeImp(own, imp);
    detail::forgetAllCachesLocked();
    return old;
  }
  RuntimeAccess::addMethodLocked(cls, s, imp);
  return nullptr;
}

const Imp* classGetMethodImplementation(const Class* cls, Sel s) {
  Method* m = classGetInstanceMethod(cls, s);
  return m ? m->implementation() : nullptr;
}

bool classRespondsToSelector(const Class* cls, Sel s) { return classGetInstanceMethod(cls, s) != nullptr; }

void methodExchangeImplementations(Method* a, Method* b) {
  if (!a || !b) throw Exception(NSInvalidArgumentException, "methodExchangeImplementations needs two methods");
  if (a == b) return;
  MutexLock lock(runtime().mutex);
  // With X in A and Y in B, the first exchange puts X in B and answers Y, which then goes into A.
  // Both happen under one lock, so no other change to the methods can fall between them.
  const Imp* ia = a->implementation();
  const Imp* ib = RuntimeAccess::exchangeImp(b, ia);
  RuntimeAccess::exchangeImp(a, ib);
  detail::forgetAllCachesLocked();  // caches hold implementations
}

const Imp* methodSetImplementation(Method* m, const Imp* imp) {
  if (!m || !imp) throw Exception(NSInvalidArgumentException, "methodSetImplementation needs a method and an imp");
  MutexLock lock(runtime().mutex);
  const Imp* old = RuntimeAccess::exchangeImp(m, imp);
  // The method may be inherited by any number of classes, so all caches are emptied, not just one.
  detail::forgetAllCachesLocked();
  return old;
}

// --- Protocols on classes --------------------------------------------------

bool classAddProtocol(Class* cls, Protocol* p) {
  if (!cls || !p) return false;
  MutexLock lock(runtime().mutex);
  return RuntimeAccess::addProtocolLocked(cls, p);
}

bool classConformsToProtocol(const Class* cls, const Protocol* p) {
  if (!cls || !p) return false;
  // Walks an immutable snapshot without the lock; a protocol added meanwhile may not be seen by
  // this call.
  for (const Protocol* own : RuntimeAccess::protocolsOf(cls)->protocols)
    if (own->conformsTo(p)) return true;
  return false;
}

std::vector<Protocol*> classCopyProtocolList(const Class* cls) {
  if (!cls) return {};
  return RuntimeAccess::protocolsOf(cls)->protocols;
}

}  // namespace pf
