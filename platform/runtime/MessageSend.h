#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/Export.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Forwarding.h"
#include "platform/runtime/Imp.h"

namespace pf {

namespace detail {

[[noreturn]] PF_EXPORT void throwUnrecognizedSelector(Object* receiver, Sel cmd);
// "-[ClassName selector:]", or "+[...]" for a class receiver.
std::string methodLabel(const Object* receiver, Sel cmd);
// Runs +initialize for the receiver's class before its first message.
PF_EXPORT void initializeReceiver(Object* receiver);

template <class R, class... A>
struct Dispatch {
  using Typed = TypedImp<R, A...>;

  static R call(const Imp* imp, Object* receiver, Sel cmd, const A&... args) {
    const Signature& wanted = signatureOf<R, A...>();
    if (!imp->matches(wanted)) [[unlikely]]
      throwSignatureMismatch(receiver, cmd, imp, wanted);
    return static_cast<const Typed*>(imp)->invoke(receiver, cmd, args...);
  }

  // Calls the cached record R's implementation through its entry point for
  // receivers of R's class.
  static R invokeRecord(const CacheRecord* r, Object* receiver, Sel cmd, const A&... args) {
    return static_cast<const Typed*>(r->imp)->invokeThunk(r->thunk, receiver, cmd, args...);
  }

  [[gnu::always_inline]] static R send(Object* receiver, Sel cmd, const A&... args) {
    return sendOr(
        receiver, cmd, [cmd] { return cmd; }, args...);
  }

  // The fast path: the record in the selector's home slot, with the right
  // signature, ends in a tail call. The receiver's own class vouches for its
  // C++ type: the record's thunk may skip the receiver check. CMD may be
  // null (a typed message not interned yet): no record matches it, and the
  // slow path sends INTERNED() instead.
  template <class Interned>
  [[gnu::always_inline]] static R sendOr(Object* receiver, Sel cmd, Interned interned, const A&... args) {
    if (receiver) [[likely]]
      return sendThroughClass(
          receiver, receiver->isa(), cmd, interned, [](Class*) {}, args...);
    return nilAnswer();
  }

  // A typed message's send: its own slot answers when the receiver's isa is
  // the class the slot was filled for (one compare, and the call); any other
  // receiver takes the class cache's path, which fills an empty slot. CMD()
  // loads the selector, INTERNED() interns it.
  template <class Cmd, class Interned>
  [[gnu::always_inline]] static R sendCached(InlineSlot& slot, Object* receiver, Cmd cmd, Interned interned,
                                             const A&... args) {
    const InlineRecord* inlined = slot.load(std::memory_order_acquire);
    if (receiver) [[likely]] {
      Class* cls = receiver->isa();
      if (inlined->cls == cls) [[likely]]
        return static_cast<const Typed*>(inlined->imp)->invokeThunk(inlined->thunk, receiver, inlined->sel, args...);
      const Sel s = cmd();
      return sendThroughClass(
          receiver, cls, s, interned,
          [&slot, inlined, s](Class* hit) {
            if (inlined == &kEmptyInlineRecord) [[unlikely]]
              fillInlineSlot(slot, hit, s, &kSignature<R, A...>);
          },
          args...);
    }
    return nilAnswer();
  }

  // The class cache's answer for CMD to RECEIVER, whose isa is CLS; ON_HIT(cls)
  // runs before a hit is called.
  template <class Interned, class OnHit>
  [[gnu::always_inline]] static R sendThroughClass(Object* receiver, Class* cls, Sel cmd, Interned interned,
                                                   OnHit onHit, const A&... args) {
    if (cls) [[likely]] {
      const CacheRecord* r = cls->homeRecord(cmd);
      if (r->sel != cmd) [[unlikely]]
        r = cls->displacedRecord(cmd);
      if (r->signature == &kSignature<R, A...>) [[likely]] {
        onHit(cls);
        return invokeRecord(r, receiver, cmd, args...);
      }
    }
    return sendSlow(receiver, interned(), args...);
  }

  static R nilAnswer() {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      static_assert(std::is_default_constructible_v<R>, "a message to nil answers R{}");
      return R{};
    }
  }

  [[gnu::noinline]] static R sendSlow(Object* receiver, Sel cmd, const A&... args) {
    Class* cls = receiver->isa();
    if (!cls) throwUnrecognizedSelector(receiver, cmd);
    if (!cls->isInitialized()) [[unlikely]]
      initializeReceiver(receiver);
    if (Method* m = cls->lookup(cmd)) return call(m->implementation(), receiver, cmd, args...);
    ForwardingScope scope;
    if (Id target = forwardingTarget(receiver, cmd)) return send(target.get(), cmd, args...);
    return forward(receiver, cmd, args...);
  }

  // Full forwarding: forwardInvocation: sees the arguments, kept in a frame,
  // as an NSInvocation, and may leave an answer there.
  static R forward(Object* receiver, Sel cmd, const A&... args) {
    using Frame = TypedCallFrame<R, A...>;
    if constexpr (!Frame::kStorable) {
      throwUnrecognizedSelector(receiver, cmd);
    } else {
      auto frame = std::make_shared<Frame>(signatureOf<R, A...>(), args...);
      forwardInvocation(receiver, cmd, frame);
      if constexpr (!std::is_void_v<R>) return frame->answer();
    }
  }

  [[gnu::always_inline]] static R sendSuper(const Class* start, Object* receiver, Sel cmd, const A&... args) {
    if (!receiver) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    if (start) [[likely]] {
      const Imp* imp = start->cachedImp(cmd);
      if (imp && imp->hasSignature(kSignature<R, A...>)) [[likely]]
        return static_cast<const Typed*>(imp)->invoke(receiver, cmd, args...);
    }
    return call(superImp(start, receiver, cmd), receiver, cmd, args...);
  }
};

template <class Sig>
struct SignatureTraits;
template <class R, class... A>
struct SignatureTraits<R(A...)> {
  using Result = std::decay_t<R>;
  using Dispatcher = Dispatch<Result, std::decay_t<A>...>;
};

// Messages go to const objects too (the runtime has no const methods).
inline Object* receiverPointer(const Object* o) { return const_cast<Object*>(o); }
inline Object* receiverPointer(std::nullptr_t) { return nullptr; }
template <class T>
Object* receiverPointer(const std::shared_ptr<T>& o) {
  return const_cast<Object*>(static_cast<const Object*>(o.get()));
}

}  // namespace detail

// The by-name path, for selectors built at run time (OS methods are sent
// through their typed messages, Message.h). Sends CMD to RECEIVER (an
// Object*, Class* or shared pointer) with the signature SIG = R(A...),
// finding the implementation through the receiver's class at the time of
// the call:
//   bool ok = pf::send<bool(const pf::Id&)>(observer, selectorGivenAtRunTime, note);
// A null receiver answers R{} without running anything. A method of another
// signature raises NSInvalidArgumentException; a selector without a method is
// forwarded (Forwarding.h) and raises when nothing takes it.
template <class Sig, class Receiver, class... Args>
typename detail::SignatureTraits<Sig>::Result send(const Receiver& receiver, Sel cmd, Args&&... args) {
  return detail::SignatureTraits<Sig>::Dispatcher::send(detail::receiverPointer(receiver), cmd,
                                                        std::forward<Args>(args)...);
}

// Sends CMD to RECEIVER with the lookup starting at START (which the receiver
// must be an instance of): the super-send of a method defined in class C
// passes C's superclass; a decorator reaching an object's own implementation
// passes the object's original class.
template <class Sig, class Receiver, class... Args>
typename detail::SignatureTraits<Sig>::Result sendSuper(const Class* start, const Receiver& receiver, Sel cmd,
                                                        Args&&... args) {
  return detail::SignatureTraits<Sig>::Dispatcher::sendSuper(start, detail::receiverPointer(receiver), cmd,
                                                             std::forward<Args>(args)...);
}
// Calls IMP directly (as a cached IMP is called), with the same type check.
template <class Sig, class... Args>
typename detail::SignatureTraits<Sig>::Result invokeImp(const Imp* imp, Object* receiver, Sel cmd, Args&&... args) {
  return detail::SignatureTraits<Sig>::Dispatcher::call(imp, receiver, cmd, std::forward<Args>(args)...);
}

// respondsToSelector: as the object answers it (a message, so overrides count).
PF_EXPORT bool respondsToSelector(const Object* object, Sel s);
// The receiver's `class` answer (a message), which may differ from isa.
PF_EXPORT Class* classOf(const Object* object);
PF_EXPORT bool isKindOfClass(const Object* object, const Class* cls);
PF_EXPORT bool conformsToProtocol(const Object* object, const Protocol* p);
// The object's description (a message): "<ClassName: 0x...>" by default.
PF_EXPORT std::string describe(const Object* object);

}  // namespace pf
