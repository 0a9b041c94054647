#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "platform/base/Export.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Protocol.h"

namespace pf {

namespace detail {
PF_EXPORT void bindNative(Class* cls, Id (*allocator)(Class*), bool (*accepts)(const Object*), const char* typeName);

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
//         .method(msg::UIPasteboard::generalPasteboard, [](pf::Class*, pf::Sel) -> pf::Id { ... })
//         .method(msg::UIPasteboard::string, [](Pasteboard* self, pf::Sel) -> std::string { ... })
//         .method(msg::UIPasteboard::setString, &setStringImp)  // a free function
//         .build();
//     return cls;
//   }
//
// Methods take (Self* self, pf::Sel cmd, args...) and are registered through
// their typed message (Message.h): a class message lands on the metaclass, and
// a body whose signature differs from the message's does not compile. The
// constructor throws NSInternalInconsistencyException when the name is taken.
//
// build() checks the class against the protocols it adopts: a required method
// that the class neither has nor inherits, or any method it has whose type
// encoding differs from the protocol's, raises
// NSInternalInconsistencyException then rather than at the first send.
// Classes whose instances forward (NSProxy subclasses, classes with their own
// forwardInvocation:) need not implement required methods;
// allowMissingRequiredMethods() opts out of that half of the check (a test's
// deliberately incomplete delegate).
class PF_EXPORT ClassBuilder {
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

  // Adds BODY for MESSAGE: an instance method, or a class method for a
  // ClassMessage.
  template <class Sig, MessageKind K, class F>
  ClassBuilder& method(const Message<Sig, K>& message, F&& body) {
    const Imp* imp = message.imp(std::forward<F>(body));
    return K == MessageKind::Class ? addClass(message.sel(), imp) : addInstance(message.sel(), imp);
  }

  // The by-name path, for selectors built at run time.
  template <class Sig = DeduceSignature, class F>
  ClassBuilder& instanceMethod(std::string_view selector, F&& f) {
    return addInstance(selector, makeImp<Sig>(std::forward<F>(f)));
  }
  template <class Sig = DeduceSignature, class F>
  ClassBuilder& classMethod(std::string_view selector, F&& f) {
    return addClass(selector, makeImp<Sig>(std::forward<F>(f)));
  }
  ClassBuilder& addInstance(std::string_view selector, const Imp* imp) { return addInstance(sel(selector), imp); }
  ClassBuilder& addClass(std::string_view selector, const Imp* imp) { return addClass(sel(selector), imp); }
  ClassBuilder& addInstance(Sel selector, const Imp* imp);
  ClassBuilder& addClass(Sel selector, const Imp* imp);
  ClassBuilder& allowMissingRequiredMethods() {
    checkRequired_ = false;
    return *this;
  }
  ClassBuilder& protocol(Protocol* p);
  // Throws NSInvalidArgumentException for an unknown protocol name.
  ClassBuilder& protocol(std::string_view name);

  // The class being built (usable before build(), e.g. for super-sends).
  Class* cls() const noexcept { return cls_; }
  // Checks the adopted protocols, registers the class and answers it.
  Class* build();

 private:
  Class* cls_;
  bool checkRequired_ = true;
};

}  // namespace pf
