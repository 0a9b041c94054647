#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "platform/runtime/Class.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Protocol.h"

namespace pf {

namespace detail {
void bindNative(Class* cls, Id (*allocator)(Class*), bool (*accepts)(const Object*), const char* typeName);

template <class T>
Id allocateNative(Class* cls) {
  auto object = std::make_shared<T>();
  initInstance(object.get(), cls);
  return object;
}
template <class T>
bool acceptsNative(const Object* object) {
  return objectAs<T>(object) != nullptr;
}
}  // namespace detail

// Defines a runtime class from C++, typically inside the static
// runtimeClass() of the C++ type that carries its native state:
//
//   pf::Class* Pasteboard::runtimeClass() {
//     static pf::Class* cls = pf::ClassBuilder("UIPasteboard")   // below NSObject
//         .native<Pasteboard>()
//         .classMethod("generalPasteboard", [](pf::Class*, pf::Sel) -> pf::Id { ... })
//         .instanceMethod("string", [](Pasteboard* self, pf::Sel) -> std::string { ... })
//         .instanceMethod<void(const std::string&)>("setString:", &setStringImp)  // a free function
//         .build();
//     return cls;
//   }
//
// Methods take (Self* self, pf::Sel cmd, args...); the signature is deduced
// from a non-generic callable or given as the template argument. The
// constructor throws NSInternalInconsistencyException when the name is taken.
class ClassBuilder {
 public:
  explicit ClassBuilder(std::string_view name);  // superclass NSObject
  ClassBuilder(std::string_view name, Class* superclass);
  // Throws NSInvalidArgumentException for an unknown superclass name.
  ClassBuilder(std::string_view name, std::string_view superclassName);
  ClassBuilder(const ClassBuilder&) = delete;
  ClassBuilder& operator=(const ClassBuilder&) = delete;

  // Instances are C++ objects of type T (alloc makes a default-constructed T
  // when T has a default constructor; makeOf<T>(cls, ...) makes one otherwise).
  template <class T>
  ClassBuilder& native() {
    static_assert(std::is_base_of_v<Object, T>, "a native type derives from pf::Object");
    Id (*allocator)(Class*) = nullptr;
    if constexpr (std::is_default_constructible_v<T>) allocator = &detail::allocateNative<T>;
    detail::bindNative(cls_, allocator, &detail::acceptsNative<T>, typeid(T).name());
    return *this;
  }

  template <class Sig = DeduceSignature, class F>
  ClassBuilder& instanceMethod(std::string_view selector, F&& f) {
    return addInstance(selector, makeImp<Sig>(std::forward<F>(f)));
  }
  template <class Sig = DeduceSignature, class F>
  ClassBuilder& classMethod(std::string_view selector, F&& f) {
    return addClass(selector, makeImp<Sig>(std::forward<F>(f)));
  }
  ClassBuilder& addInstance(std::string_view selector, const Imp* imp);
  ClassBuilder& addClass(std::string_view selector, const Imp* imp);
  ClassBuilder& protocol(Protocol* p);
  // Throws NSInvalidArgumentException for an unknown protocol name.
  ClassBuilder& protocol(std::string_view name);

  // The class being built (usable before build(), e.g. for super-sends).
  Class* cls() const noexcept { return cls_; }
  // Registers the class and answers it.
  Class* build();

 private:
  Class* cls_;
};

}  // namespace pf
