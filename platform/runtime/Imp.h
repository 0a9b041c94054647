#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/base/Export.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/CallFrame.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

// The C++ signature of a method: the function type R(A...) with decayed
// types. Constant-initialised, so a send compares one address.
struct PF_EXPORT Signature {
  const std::type_info& type;
  std::string (*encode)();
  std::shared_ptr<CallFrame> (*newFrame)(const Signature&);
  std::string encoding() const { return encode(); }
  // A frame of zero arguments for a message of this signature; null when its
  // types cannot be kept in one.
  std::shared_ptr<CallFrame> makeFrame() const { return newFrame(*this); }
};

// Exported so that every library sees one object per signature: the send's
// fast path compares this address.
template <class R, class... A>
PF_EXPORT inline constexpr Signature kSignature{typeid(R(A...)), &methodTypeEncoding<R, A...>,
                                                &detail::newCallFrame<R, A...>};

template <class R, class... A>
constexpr const Signature& signatureOf() {
  return kSignature<R, A...>;
}

class Imp;

namespace detail {
// Hands an implementation to the runtime, which keeps it for the life of the
// process (a method table may still point at it after an exchange).
PF_EXPORT const Imp* adoptImp(Imp* imp);
[[noreturn]] PF_EXPORT void throwBadReceiver(Object* self, Sel cmd, const char* expectedType);
[[noreturn]] PF_EXPORT void throwSignatureMismatch(Object* self, Sel cmd, const Imp* imp, const Signature& wanted);
// The implementation that instances of START (and its superclasses) have for
// CMD; throws an unrecognized-selector exception for SELF when there is none.
PF_EXPORT const Imp* superImp(const Class* start, Object* self, Sel cmd);
// The same starting at CLS's superclass.
PF_EXPORT const Imp* inheritedImp(const Class* cls, Object* self, Sel cmd);
// Sends willChangeValueForKey: / didChangeValueForKey: to SELF.
PF_EXPORT void notifyWillChange(Object* self, const std::string& key);
PF_EXPORT void notifyDidChange(Object* self, const std::string& key);

// How an implementation's entry point takes an argument of type T: a small
// trivially copyable value (a number, a pointer, a selector) by value, in a
// register, so that a send hands it over as a virtual call does; anything
// else by const reference.
template <class T>
using ThunkParam = std::conditional_t<std::is_trivially_copyable_v<T> && sizeof(T) <= 2 * sizeof(void*), T, const T&>;

// Whether two typeid names name one type (the same text, wherever it lives).
inline bool sameTypeName(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }

template <class Self>
Self* castSelf(Object* self, Sel cmd) {
  if constexpr (std::is_same_v<Self, Object>) {
    return self;
  } else {
    auto* typed = objectAs<Self>(self);
    if (!typed) throwBadReceiver(self, cmd, typeid(Self).name());
    return typed;
  }
}

}  // namespace detail

// A type-erased method implementation with its signature. Implementations are
// made with makeImp (or ClassBuilder) and live for the life of the process.
class PF_EXPORT Imp {
 public:
  virtual ~Imp() = default;
  Imp(const Imp&) = delete;
  Imp& operator=(const Imp&) = delete;

  const Signature& signature() const noexcept { return *sig_; }
  const std::string& typeEncoding() const noexcept { return encoding_; }
  bool matches(const Signature& s) const noexcept { return sig_ == &s || sig_->type == s.type; }
  // The exact same signature object (the common case; matches() decides).
  bool hasSignature(const Signature& s) const noexcept { return sig_ == &s; }

  // Calls the implementation with object arguments: object parameters take
  // the objects, other parameters unbox a Boxed<T> of their exact type (else
  // NSInvalidArgumentException); the result is the object answered, a box
  // of a value, or null for void. nullopt when a parameter type cannot be
  // filled this way. Used by performSelector:, valueForKey: and setValue:forKey:.
  virtual std::optional<Id> invokeWithObjects(Object* self, Sel cmd, std::span<const Id> args) const = 0;

  // Calls the implementation with FRAME's arguments and keeps its answer in
  // FRAME; a frame of another signature raises NSInvalidArgumentException.
  virtual void invokeFrame(Object* self, Sel cmd, CallFrame& frame) const = 0;

  // The entry point a method cache may call for receivers whose class binds
  // the native C++ type named NATIVE_TYPE (typeid name; null for none), or
  // for class receivers: one that skips the receiver's type check when the
  // class guarantees it (the body takes that very type, or pf::Class* for a
  // class receiver), the checking one otherwise.
  using ErasedThunk = void (*)();
  virtual ErasedThunk thunkFor(const char* nativeType, bool classReceiver) const = 0;

  // For a one-argument setter (void result): a new implementation for a
  // key-value notifying subclass NOTIFYING that brackets the inherited setter
  // SETTER with will/didChangeValueForKey: KEY. Null for other signatures.
  virtual const Imp* makeNotifyingSetter(const Class* notifying, Sel setter, const std::string& key) const = 0;

 protected:
  explicit Imp(const Signature& sig) : sig_(&sig), encoding_(sig.encoding()) {}

 private:
  const Signature* sig_;
  const std::string encoding_;
};

// An implementation of the (decayed) signature R(A...). Its entry point takes
// the receiver, selector and arguments first, in the registers a send
// already holds them in, the arguments as detail::ThunkParam says, and the
// implementation last.
template <class R, class... A>
class TypedImp : public Imp {
 public:
  using Thunk = R (*)(Object*, Sel, detail::ThunkParam<A>..., const TypedImp*);

  R invoke(Object* self, Sel cmd, const A&... args) const { return thunk_(self, cmd, args..., this); }
  // Calls THUNK, one that thunkFor answered for this implementation.
  R invokeThunk(ErasedThunk thunk, Object* self, Sel cmd, const A&... args) const {
    return reinterpret_cast<Thunk>(thunk)(self, cmd, args..., this);
  }
  ErasedThunk thunkFor(const char*, bool) const override { return reinterpret_cast<ErasedThunk>(thunk_); }

  std::optional<Id> invokeWithObjects(Object* self, Sel cmd, std::span<const Id> args) const override;
  void invokeFrame(Object* self, Sel cmd, CallFrame& frame) const override;
  const Imp* makeNotifyingSetter(const Class* notifying, Sel setter, const std::string& key) const override;

 protected:
  explicit TypedImp(Thunk thunk) : Imp(signatureOf<R, A...>()), thunk_(thunk) {}

 private:
  Thunk thunk_;
};

// An implementation backed by a callable F invoked as f(Self* self, Sel cmd,
// const A&... args). When Self is a subclass of Object the receiver is checked
// with dynamic_cast and a receiver of another C++ type raises
// NSInvalidArgumentException instead of being misused.
template <class F, class Self, class R, class... A>
class CallableImp final : public TypedImp<R, A...> {
 public:
  explicit CallableImp(F f) : TypedImp<R, A...>(&CallableImp::call), f_(std::move(f)) {}

  Imp::ErasedThunk thunkFor(const char* nativeType, bool classReceiver) const override {
    if constexpr (!std::is_same_v<Self, Object>) {
      const bool guaranteed = std::is_same_v<Self, Class> ? classReceiver
                                                          : nativeType && !classReceiver &&
                                                                detail::sameTypeName(nativeType, typeid(Self).name());
      if (!guaranteed) return TypedImp<R, A...>::thunkFor(nativeType, classReceiver);
    }
    return reinterpret_cast<Imp::ErasedThunk>(&CallableImp::callTrusted);
  }

 private:
  static R call(Object* self, Sel cmd, detail::ThunkParam<A>... args, const TypedImp<R, A...>* base) {
    auto* me = static_cast<const CallableImp*>(base);
    return me->f_(detail::castSelf<Self>(self, cmd), cmd, args...);
  }
  // For receivers whose class guarantees Self (thunkFor): no check.
  static R callTrusted(Object* self, Sel cmd, detail::ThunkParam<A>... args, const TypedImp<R, A...>* base) {
    auto* me = static_cast<const CallableImp*>(base);
    return me->f_(static_cast<Self*>(self), cmd, args...);
  }
  mutable F f_;
};

namespace detail {

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class R, class... P>
struct CallableTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class R, class... P>
struct CallableTraits<R(P...)> : CallableTraits<R (*)(P...)> {};
template <class C, class R, class... P>
struct CallableTraits<R (C::*)(P...)> : CallableTraits<R (*)(P...)> {};
template <class C, class R, class... P>
struct CallableTraits<R (C::*)(P...) const> : CallableTraits<R (*)(P...)> {};
template <class C, class R, class... P>
struct CallableTraits<R (C::*)(P...) noexcept> : CallableTraits<R (*)(P...)> {};
template <class C, class R, class... P>
struct CallableTraits<R (C::*)(P...) const noexcept> : CallableTraits<R (*)(P...)> {};
template <class R, class... P>
struct CallableTraits<R (*)(P...) noexcept> : CallableTraits<R (*)(P...)> {};

template <class F, class = void>
struct HasTraits : std::false_type {};
template <class F>
struct HasTraits<F, std::void_t<typename CallableTraits<F>::Params>> : std::true_type {};

// The receiver type a callable declares (its first parameter, when that is a
// pointer to an Object type); Object otherwise.
template <class F, class = void>
struct SelfOf {
  using type = Object;
};
template <class F>
struct SelfOf<F, std::enable_if_t<HasTraits<F>::value && (std::tuple_size_v<typename CallableTraits<F>::Params> > 0)>> {
  using P0 = std::tuple_element_t<0, typename CallableTraits<F>::Params>;
  using Pointee = std::remove_pointer_t<std::remove_cvref_t<P0>>;
  using type = std::conditional_t<std::is_pointer_v<std::remove_cvref_t<P0>> &&
                                      std::is_base_of_v<Object, std::remove_cv_t<Pointee>>,
                                  std::remove_cv_t<Pointee>, Object>;
};

// Deduces R(A...) from a callable taking (Self*, Sel, A...).
template <class F>
struct DeducedSignature {
  using Traits = CallableTraits<F>;
  template <class Tuple>
  struct Build;
  template <class P0, class P1, class... Rest>
  struct Build<std::tuple<P0, P1, Rest...>> {
    static_assert(std::is_same_v<std::remove_cvref_t<P1>, Sel>,
                  "a method implementation takes (Self* self, pf::Sel cmd, args...)");
    using type = typename Traits::Result(Rest...);
  };
  using type = typename Build<typename Traits::Params>::type;
};

template <class Sig>
struct ImpFactory;
template <class R, class... A>
struct ImpFactory<R(A...)> {
  template <class F>
  static const Imp* make(F&& f) {
    using Fn = std::decay_t<F>;
    using Self = typename SelfOf<Fn>::type;
    using DR = std::decay_t<R>;
    static_assert(std::is_invocable_v<Fn&, Self*, Sel, const std::decay_t<A>&...>,
                  "the callable must accept (Self* self, pf::Sel cmd, args...) of the signature");
    return adoptImp(new CallableImp<Fn, Self, DR, std::decay_t<A>...>(std::forward<F>(f)));
  }
};

}  // namespace detail

struct DeduceSignature;

// Makes an implementation from a callable (like imp_implementationWithBlock).
// The callable is invoked as f(Self* self, pf::Sel cmd, args...). With Sig
// omitted the signature is deduced from a non-generic callable; arguments
// are matched by their decayed types, so a method declared with
// (const pf::Id&) is sent as R(pf::Id) or R(const pf::Id&) alike.
template <class Sig = DeduceSignature, class F>
const Imp* makeImp(F&& f) {
  if constexpr (std::is_same_v<Sig, DeduceSignature>) {
    using Deduced = typename detail::DeducedSignature<std::decay_t<F>>::type;
    return detail::ImpFactory<Deduced>::make(std::forward<F>(f));
  } else {
    return detail::ImpFactory<Sig>::make(std::forward<F>(f));
  }
}

template <class Sig = DeduceSignature, class F>
const Imp* impImplementationWithBlock(F&& f) {
  return makeImp<Sig>(std::forward<F>(f));
}

// --- TypedImp members that build on the above ---

template <class R, class... A>
std::optional<Id> TypedImp<R, A...>::invokeWithObjects(Object* self, Sel cmd, std::span<const Id> args) const {
  if constexpr (!TypedCallFrame<R, A...>::kFromObjects) {
    (void)self, (void)cmd, (void)args;
    return std::nullopt;
  } else {
    TypedCallFrame<R, A...> frame(signature());
    if (!frame.setArgumentsFromObjects(self, cmd, args)) return std::nullopt;
    invokeFrame(self, cmd, frame);
    return frame.resultObject();
  }
}

template <class R, class... A>
void TypedImp<R, A...>::invokeFrame(Object* self, Sel cmd, CallFrame& frame) const {
  if (!matches(frame.signature())) detail::throwSignatureMismatch(self, cmd, this, frame.signature());
  if constexpr (TypedCallFrame<R, A...>::kStorable) {  // no frame exists otherwise
    auto& typed = static_cast<TypedCallFrame<R, A...>&>(frame);
    std::apply(
        [&](const A&... args) {
          if constexpr (std::is_void_v<R>) {
            invoke(self, cmd, args...);
          } else {
            typed.answer() = invoke(self, cmd, args...);
          }
        },
        typed.arguments());
  }
}

template <class R, class... A>
const Imp* TypedImp<R, A...>::makeNotifyingSetter(const Class* notifying, Sel setter, const std::string& key) const {
  if constexpr (std::is_void_v<R> && sizeof...(A) == 1) {
    return makeImp<void(A...)>([notifying, setter, key](Object* self, Sel, const A&... value) {
      const Imp* inherited = detail::inheritedImp(notifying, self, setter);
      if (!inherited->matches(signatureOf<void, A...>())) {
        detail::throwSignatureMismatch(self, setter, inherited, signatureOf<void, A...>());
      }
      detail::notifyWillChange(self, key);
      static_cast<const TypedImp<void, A...>*>(inherited)->invoke(self, setter, value...);
      detail::notifyDidChange(self, key);
    });
  } else {
    (void)notifying, (void)setter, (void)key;
    return nullptr;
  }
}

}  // namespace pf
