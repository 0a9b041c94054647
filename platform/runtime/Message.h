#pragma once

// Typed messages: each OS method is declared once, beside its class, as a
// constant that carries its selector and its C++ signature:
//
//   namespace pf::msg::NSFileManager {
//   inline constinit const ClassMessage<Id()> defaultManager{"defaultManager"};
//   inline constinit const Message<bool(const std::string&)> fileExistsAtPath{"fileExistsAtPath:"};
//   }
//
// Sending, super-sending, adding, replacing, exchanging and looking up go
// through the constant, so the compiler checks the arguments of every send
// and the signature of every body registered for it:
//
//   bool there = msg::NSFileManager::fileExistsAtPath(manager, path);
//   ClassBuilder("NSFileManager").method(msg::NSFileManager::fileExistsAtPath,
//       [](FileManager* self, Sel, const std::string& path) { ... });   // bool(...) or it does not compile
//
// The selector is interned on first use and cached in the constant. A
// constant also remembers the answer for the first class it reaches (again
// after any method change), so a send to that class loads no selector and
// reads no class cache. Names built at run time (an "lw_original_" name, a
// selector a category returns) take the checked by-name path:
// Message<Sig>::named(text) or prefixed(message, "lw_original_"); their
// signature is checked when the message is sent.

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/Export.h"
#include "platform/runtime/MessageSend.h"

namespace pf {

// Whether a message is sent to instances or to the class itself (a class
// method, held by the metaclass).
enum class MessageKind { Instance, Class };

namespace detail {

template <class Sig>
struct DecayedSignature;
template <class R, class... A>
struct DecayedSignature<R(A...)> {
  using type = std::decay_t<R>(std::decay_t<A>...);
};

// The signature a non-generic body declares, decayed; void when it cannot be
// read off the callable (a generic lambda).
template <class F, class = void>
struct BodySignature {
  using type = void;
};
template <class F>
struct BodySignature<F, std::enable_if_t<HasTraits<F>::value>> {
  using type = typename DecayedSignature<typename DeducedSignature<F>::type>::type;
};

template <class Sig, class F>
constexpr void checkBody() {
  using Body = typename BodySignature<std::decay_t<F>>::type;
  if constexpr (!std::is_void_v<Body>) {
    static_assert(std::is_same_v<Body, typename DecayedSignature<Sig>::type>,
                  "pf::Message: the method body's signature differs from the message's declared signature");
  }
}

PF_EXPORT Sel internMessage(std::atomic<Sel>& slot, const char* name);

}  // namespace detail

template <class Sig, MessageKind Kind = MessageKind::Instance>
class Message;

template <class R, class... A, MessageKind Kind>
class Message<R(A...), Kind> {
 public:
  using Signature = R(A...);
  using Result = std::decay_t<R>;
  using Dispatcher = detail::Dispatch<Result, std::decay_t<A>...>;
  static constexpr MessageKind kind = Kind;

  // A message named by a string literal: constant-initialised, interned on
  // first use.
  consteval explicit Message(const char* name) : name_(name), sel_(nullptr), inline_(&detail::kEmptyInlineRecord) {}
  // A copy sends through the class caches alone: it may not outlive its sends.
  Message(const Message& other) noexcept : name_(other.name_), sel_(other.sel()), inline_(&detail::kNoInlineRecord) {}
  Message& operator=(const Message&) = delete;

  // The checked by-name path: a message whose selector is built at run time.
  static Message named(std::string_view text) { return Message(pf::sel(text)); }

  [[gnu::always_inline]] Sel sel() const {
    Sel s = sel_.load(std::memory_order_acquire);
    if (s) [[likely]]
      return s;
    return detail::internMessage(sel_, name_);
  }
  const std::string& name() const { return selName(sel()); }

  // Sends the message; the receiver is an Object*, a Class* (a class method)
  // or a shared pointer. A null receiver answers Result{}.
  template <class Receiver>
  [[gnu::always_inline]] Result operator()(const Receiver& receiver, const std::decay_t<A>&... args) const {
    // Interned only when the fast path misses (a null selector matches no
    // cached record).
    return Dispatcher::sendCached(
        inline_, detail::receiverPointer(receiver), [this] { return sel_.load(std::memory_order_acquire); },
        [this] { return sel(); }, args...);
  }

  // The super-send: the lookup starts at START.
  template <class Receiver>
  [[gnu::always_inline]] Result sendSuper(const Class* start, const Receiver& receiver,
                                          const std::decay_t<A>&... args) const {
    return Dispatcher::sendSuper(start, detail::receiverPointer(receiver), sel(), args...);
  }

  // Calls IMP (a cached implementation) as this message.
  Result invoke(const Imp* imp, Object* receiver, const std::decay_t<A>&... args) const {
    return Dispatcher::call(imp, receiver, sel(), args...);
  }

  // An implementation of this message from a callable f(Self*, Sel, args...);
  // a body of another signature does not compile.
  template <class F>
  static const Imp* imp(F&& body) {
    detail::checkBody<Signature, F>();
    return makeImp<Signature>(std::forward<F>(body));
  }

 private:
  explicit Message(Sel s) noexcept : name_(nullptr), sel_(s), inline_(&detail::kNoInlineRecord) {}

  const char* name_;
  mutable std::atomic<Sel> sel_;
  // The answer for the last receivers' class (detail::InlineRecord): a
  // message constant's own one-entry cache, emptied by every method change
  // that could alter it before the change returns.
  mutable detail::InlineSlot inline_;
};

template <class Sig>
using ClassMessage = Message<Sig, MessageKind::Class>;

template <class M>
struct IsMessage : std::false_type {};
template <class Sig, MessageKind K>
struct IsMessage<Message<Sig, K>> : std::true_type {};

// The same message under PREFIX + its name ("lw_original_setString:"), for
// the body a replacement category adds and calls through.
template <class Sig, MessageKind K>
Message<Sig, K> prefixed(const Message<Sig, K>& message, std::string_view prefix) {
  std::string text(prefix);
  text += message.name();
  return Message<Sig, K>::named(text);
}

// --- Sends -----------------------------------------------------------------

template <class Sig, MessageKind K, class Receiver, class... Args>
typename Message<Sig, K>::Result send(const Receiver& receiver, const Message<Sig, K>& message, Args&&... args) {
  return message(receiver, std::forward<Args>(args)...);
}

template <class Sig, MessageKind K, class Receiver, class... Args>
typename Message<Sig, K>::Result sendSuper(const Class* start, const Receiver& receiver, const Message<Sig, K>& message,
                                           Args&&... args) {
  return message.sendSuper(start, receiver, std::forward<Args>(args)...);
}

template <class Sig, MessageKind K>
bool respondsToSelector(const Object* object, const Message<Sig, K>& message) {
  return respondsToSelector(object, message.sel());
}

// --- Method tables -----------------------------------------------------------

namespace detail {
// The class that holds methods of kind K for CLS: itself or its metaclass.
template <MessageKind K>
Class* holderOf(Class* cls) {
  if constexpr (K == MessageKind::Class) {
    return cls ? cls->isa() : nullptr;
  } else {
    return cls;
  }
}
}  // namespace detail

// The method CLS's instances (or, for a class message, CLS itself) run for
// MESSAGE, inherited included; null when none.
template <class Sig, MessageKind K>
Method* methodFor(const Class* cls, const Message<Sig, K>& message) {
  return K == MessageKind::Class ? classGetClassMethod(cls, message.sel()) : classGetInstanceMethod(cls, message.sel());
}

// class_addMethod with a typed body: false when CLS (or its metaclass for a
// class message) has its own method already.
template <class Sig, MessageKind K, class F>
bool addMethod(Class* cls, const Message<Sig, K>& message, F&& body) {
  return classAddMethod(detail::holderOf<K>(cls), message.sel(), message.imp(std::forward<F>(body)));
}

// class_replaceMethod with a typed body; answers the previous own implementation.
template <class Sig, MessageKind K, class F>
const Imp* replaceMethod(Class* cls, const Message<Sig, K>& message, F&& body) {
  return classReplaceMethod(detail::holderOf<K>(cls), message.sel(), message.imp(std::forward<F>(body)));
}

// method_exchangeImplementations of two messages of one signature on CLS;
// false when either has no method.
template <class Sig, MessageKind K>
bool exchangeMethods(Class* cls, const Message<Sig, K>& a, const Message<Sig, K>& b) {
  Method* ma = methodFor(cls, a);
  Method* mb = methodFor(cls, b);
  if (!ma || !mb) return false;
  methodExchangeImplementations(ma, mb);
  return true;
}

}  // namespace pf
