#pragma once

#include <atomic>
#include <memory>
#include <typeinfo>
#include <utility>

#include "platform/base/Export.h"

namespace pf {

class Class;
class Object;

// Objects are owned through shared pointers; weak pointers are the zeroing
// weak references of the runtime.
using Id = std::shared_ptr<Object>;
using WeakId = std::weak_ptr<Object>;

namespace detail {
struct SideTable;
struct RuntimeAccess;
}  // namespace detail

// The base of every object the runtime dispatches on. The runtime class (isa)
// decides which implementation a message runs; the C++ type only carries
// native state. A C++ subclass may add fields (the bytes of a data object, the
// items of a pasteboard) and is bound to its runtime class with
// ClassBuilder::native<T>().
//
// Create objects with pf::make<T>() / pf::makeOf<T>(cls) or by sending
// "alloc"; never on the stack, since methods may retain their receiver.
class PF_EXPORT Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The object's current runtime class (object_getClass).
  Class* isa() const noexcept { return isa_.load(std::memory_order_acquire); }

  // The runtime class pf::make<Object>() gives: "NSObject". C++ subclasses
  // shadow this with their own static runtimeClass().
  static Class* runtimeClass();

 private:
  friend struct detail::RuntimeAccess;
  std::atomic<Class*> isa_{nullptr};
  // Associations, monitor and key-value observing state; made on first use.
  mutable std::atomic<detail::SideTable*> side_{nullptr};
};

namespace detail {
// Sets the class of a freshly made object after checking that the class's
// native C++ type accepts it; throws NSInvalidArgumentException otherwise.
PF_EXPORT void initInstance(Object* object, Class* cls);
}  // namespace detail

// A strong reference to an object that is owned by a shared pointer (every
// runtime object is); null for null.
inline Id retain(const Object* object) {
  return object ? std::const_pointer_cast<Object>(object->shared_from_this()) : Id();
}
template <class T>
std::shared_ptr<T> retainAs(T* object) {
  return object ? std::static_pointer_cast<T>(
                      std::const_pointer_cast<Object>(static_cast<const Object*>(object)->shared_from_this()))
                : nullptr;
}

// OBJECT as a T: null when its C++ type is neither T nor derived from it.
// The exact type, the common case, is answered without a dynamic_cast.
template <class T>
T* objectAs(Object* object) {
  if (!object) return nullptr;
  if (&typeid(*object) == &typeid(T)) return static_cast<T*>(object);
  return dynamic_cast<T*>(object);
}
template <class T>
const T* objectAs(const Object* object) {
  return objectAs<T>(const_cast<Object*>(object));
}
template <class T>
std::shared_ptr<T> objectAs(Id object) {
  T* typed = objectAs<T>(object.get());
  return typed ? std::shared_ptr<T>(std::move(object), typed) : nullptr;
}

// Makes a T whose runtime class is CLS (which must be T's class or a subclass
// of it, as bound by ClassBuilder::native).
template <class T, class... A>
std::shared_ptr<T> makeOf(Class* cls, A&&... args) {
  auto object = std::make_shared<T>(std::forward<A>(args)...);
  detail::initInstance(object.get(), cls);
  return object;
}

// Makes a T of its own runtime class, T::runtimeClass().
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
  return makeOf<T>(T::runtimeClass(), std::forward<A>(args)...);
}

}  // namespace pf
