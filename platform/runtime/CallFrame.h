#pragma once

// The arguments and the answer of one message, kept as their C++ values
// behind the message's signature: what an NSInvocation holds while a message
// is forwarded, and what performSelector: and key-value coding fill from
// objects.

#include <cstddef>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "platform/base/Export.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

struct Signature;

namespace detail {

[[noreturn]] PF_EXPORT void throwBadArgument(Object* self, Sel cmd, const char* what);

template <class T>
struct SharedElement {
  using type = void;
};
template <class T>
struct SharedElement<std::shared_ptr<T>> {
  using type = T;
};

// Converts a dynamic object argument to the parameter type T: an object type
// (Id or shared_ptr<Derived>) or a value unboxed from Boxed<T>; false when the
// object is not of that type.
template <class T>
bool objectArgument(const Id& value, T& out) {
  if constexpr (IsSharedObject<T>::value) {
    using E = typename SharedElement<T>::type;
    if constexpr (std::is_same_v<E, Object>) {
      out = value;
      return true;
    } else {
      if (!value) {
        out = nullptr;
        return true;
      }
      out = std::dynamic_pointer_cast<E>(value);
      return out != nullptr;
    }
  } else {
    const T* unboxed = unbox<T>(value);
    if (!unboxed) return false;
    out = *unboxed;
    return true;
  }
}

// The object form of a method's result: the object itself or a box.
template <class R>
Id objectResult(R&& result) {
  using D = std::decay_t<R>;
  if constexpr (IsSharedObject<D>::value) {
    return Id(std::forward<R>(result));
  } else {
    return box(std::forward<R>(result));
  }
}

}  // namespace detail

// One message's arguments (after self and _cmd) and its answer. Made by a
// send that is forwarded, or empty (zero values) from a Signature.
class PF_EXPORT CallFrame {
 public:
  virtual ~CallFrame() = default;
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  const Signature& signature() const noexcept { return *signature_; }
  virtual std::size_t argumentCount() const noexcept = 0;
  // The C++ type of argument INDEX (0 is the first after _cmd); null when out of range.
  virtual const std::type_info* argumentType(std::size_t index) const noexcept = 0;
  virtual void* argument(std::size_t index) noexcept = 0;
  // typeid(void) for a message without answer, whose result() is null.
  virtual const std::type_info& resultType() const noexcept = 0;
  virtual void* result() noexcept = 0;
  // Puts back the zero answer (a message to nil answers it).
  virtual void resetResult() = 0;

  // Fills the arguments from objects (unboxing values); false when their
  // number or the signature does not allow it, NSInvalidArgumentException
  // for an object of the wrong type.
  virtual bool setArgumentsFromObjects(Object* self, Sel cmd, std::span<const Id> objects) = 0;
  // The answer as an object (a box for values), null for void.
  virtual Id resultObject() = 0;

 protected:
  explicit CallFrame(const Signature& signature) : signature_(&signature) {}

 private:
  const Signature* signature_;
};

template <class R, class... A>
class TypedCallFrame final : public CallFrame {
 public:
  // Whether messages of R(A...) can be kept in a frame (every value default
  // constructible and copyable); others are not forwarded.
  static constexpr bool kStorable =
      ((std::is_default_constructible_v<A> && std::is_copy_constructible_v<A> && std::is_copy_assignable_v<A>)&&...) &&
      (std::is_void_v<R> ||
       (std::is_default_constructible_v<R> && std::is_copy_constructible_v<R> && std::is_move_assignable_v<R>));
  // Whether performSelector: can fill it from objects.
  static constexpr bool kFromObjects = kStorable && (!std::is_same_v<A, WeakId> && ...) && !std::is_same_v<R, WeakId>;
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  // Zero arguments, or copies of a send's.
  template <class... Args>
  explicit TypedCallFrame(const Signature& signature, const Args&... args)
      : CallFrame(signature), arguments_(args...) {}

  std::tuple<A...>& arguments() noexcept { return arguments_; }
  Result& answer() noexcept { return result_; }

  std::size_t argumentCount() const noexcept override { return sizeof...(A); }
  const std::type_info* argumentType(std::size_t index) const noexcept override {
    static constexpr const std::type_info* kTypes[] = {&typeid(A)..., nullptr};
    return index < sizeof...(A) ? kTypes[index] : nullptr;
  }
  void* argument(std::size_t index) noexcept override {
    void* found = nullptr;
    std::size_t i = 0;
    std::apply([&](auto&... a) { ((i++ == index ? found = &a : found), ...); }, arguments_);
    return found;
  }
  const std::type_info& resultType() const noexcept override { return typeid(R); }
  void* result() noexcept override {
    if constexpr (std::is_void_v<R>) {
      return nullptr;
    } else {
      return &result_;
    }
  }
  void resetResult() override { result_ = Result{}; }

  bool setArgumentsFromObjects(Object* self, Sel cmd, std::span<const Id> objects) override {
    if constexpr (!kFromObjects) {
      (void)self, (void)cmd, (void)objects;
      return false;
    } else {
      if (objects.size() != sizeof...(A)) return false;
      bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::objectArgument(objects[I], std::get<I>(arguments_)) && ...);
      }
      (std::index_sequence_for<A...>{});
      if (!ok) detail::throwBadArgument(self, cmd, "an argument is not of the type the method takes");
      return true;
    }
  }
  Id resultObject() override {
    if constexpr (std::is_void_v<R>) {
      return Id();
    } else {
      return detail::objectResult(result_);
    }
  }

 private:
  std::tuple<A...> arguments_;
  Result result_{};
};

namespace detail {
// An empty frame for messages of R(A...); null when they cannot be kept.
template <class R, class... A>
std::shared_ptr<CallFrame> newCallFrame(const Signature& signature) {
  if constexpr (TypedCallFrame<R, A...>::kStorable) {
    return std::make_shared<TypedCallFrame<R, A...>>(signature);
  } else {
    (void)signature;
    return nullptr;
  }
}
}  // namespace detail

}  // namespace pf
