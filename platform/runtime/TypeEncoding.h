#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "platform/runtime/Concat.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

class Class;
class Protocol;
struct KeyValueChange;

// Unsigned and signed machine words, as the OS's NSUInteger / NSInteger.
using UInteger = unsigned long;
using Integer = long;

// The type-encoding character(s) of one C++ type, after the OS's scheme:
// objects "@", classes "#", selectors ":", C strings "*", void "v", BOOL "B",
// integers "c C s S i I q Q", floating "f d", pointers "^" + pointee, blocks
// "@?". Strings (std::string standing for NSString) and the change record of
// key-value observing encode as objects. Any other type encodes as
// "{<mangled name>}"; specialise TypeEncoding<T> to give it a nicer name.
template <class T, class Enable = void>
struct TypeEncoding {
  static std::string get() { return concat({"{", typeid(T).name(), "}"}); }
};

namespace detail {
template <class T>
struct IsSharedObject : std::false_type {};
template <class T>
struct IsSharedObject<std::shared_ptr<T>> : std::is_base_of<Object, T> {};
template <class T>
struct IsSharedObject<std::weak_ptr<T>> : std::is_base_of<Object, T> {};
template <class T>
struct IsFunction : std::false_type {};
template <class S>
struct IsFunction<std::function<S>> : std::true_type {};
}  // namespace detail

#define PF_SIMPLE_ENCODING(T, E)           \
  template <>                              \
  struct TypeEncoding<T> {                 \
    static std::string get() { return E; } \
  };
PF_SIMPLE_ENCODING(void, "v")
PF_SIMPLE_ENCODING(bool, "B")
PF_SIMPLE_ENCODING(char, "c")
PF_SIMPLE_ENCODING(signed char, "c")
PF_SIMPLE_ENCODING(unsigned char, "C")
PF_SIMPLE_ENCODING(short, "s")
PF_SIMPLE_ENCODING(unsigned short, "S")
PF_SIMPLE_ENCODING(int, "i")
PF_SIMPLE_ENCODING(unsigned int, "I")
PF_SIMPLE_ENCODING(long, "q")
PF_SIMPLE_ENCODING(unsigned long, "Q")
PF_SIMPLE_ENCODING(long long, "q")
PF_SIMPLE_ENCODING(unsigned long long, "Q")
PF_SIMPLE_ENCODING(float, "f")
PF_SIMPLE_ENCODING(double, "d")
PF_SIMPLE_ENCODING(long double, "D")
PF_SIMPLE_ENCODING(Sel, ":")
PF_SIMPLE_ENCODING(const char*, "*")
PF_SIMPLE_ENCODING(char*, "*")
PF_SIMPLE_ENCODING(void*, "^v")
PF_SIMPLE_ENCODING(const void*, "^v")
PF_SIMPLE_ENCODING(Class*, "#")
PF_SIMPLE_ENCODING(Protocol*, "@")
PF_SIMPLE_ENCODING(std::string, "@")
PF_SIMPLE_ENCODING(KeyValueChange, "@")
#undef PF_SIMPLE_ENCODING

template <class T>
struct TypeEncoding<T, std::enable_if_t<detail::IsSharedObject<T>::value>> {
  static std::string get() { return "@"; }
};
template <class T>
struct TypeEncoding<T, std::enable_if_t<detail::IsFunction<T>::value>> {
  static std::string get() { return "@?"; }
};
template <class T>
struct TypeEncoding<T*, std::enable_if_t<std::is_base_of_v<Object, std::remove_cv_t<T>> &&
                                         !std::is_same_v<std::remove_cv_t<T>, Class>>> {
  static std::string get() { return "@"; }
};
template <class T>
struct TypeEncoding<
    T*,
    std::enable_if_t<!std::is_base_of_v<Object, std::remove_cv_t<T>> && !std::is_same_v<std::remove_cv_t<T>, Class> &&
                     !std::is_same_v<std::remove_cv_t<T>, char> && !std::is_void_v<T> &&
                     !std::is_same_v<std::remove_cv_t<T>, Protocol> && !std::is_same_v<T, const Selector>>> {
  static std::string get() { return concat({"^", TypeEncoding<std::remove_cv_t<T>>::get()}); }
};

// The encoding of a method returning R and taking A... after self and _cmd:
// e.g. void(const Id&) -> "v@:@".
template <class R, class... A>
std::string methodTypeEncoding() {
  return concat({TypeEncoding<std::decay_t<R>>::get(), "@:", TypeEncoding<std::decay_t<A>>::get()...});
}

}  // namespace pf
