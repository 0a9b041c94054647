#pragma once

// Replacement bodies for methods of existing classes. A category adds its
// body under a prefixed name ("lw_original_setString:"); whoever installs it
// then exchanges the prefixed method with the original, after which the body
// reaches the original implementation by sending the prefixed message:
//
//   static const pf::Replacement kSetString(msg::UIPasteboard::setString, "lw_original_");
//   kSetString.addTo(pasteboardClass, [](Pasteboard* self, pf::Sel, const std::string& s) {
//     if (allowed(s)) kSetString.original()(self, s);
//   });
//   exchangeMethods(pasteboardClass, msg::UIPasteboard::setString, kSetString.original());
//
// An exchange is never undone while another thread may be inside one of its
// bodies: that thread's call through the prefixed name would reach the body
// again. Each body counts how deeply it is re-entered on its thread and raises
// NSInternalInconsistencyException past kReplacementReentryLimit instead of
// overflowing the stack.

#include <string>
#include <string_view>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"

namespace pf {

inline constexpr unsigned kReplacementReentryLimit = 1000;

namespace detail {
[[noreturn]] PF_EXPORT void throwReentered(Object* self, Sel cmd);

// BODY, counting its nesting on the calling thread.
template <class F, class Self, class R, class... A>
struct GuardedBody {
  F body;
  R operator()(Self* self, Sel cmd, const A&... args) const {
    static thread_local unsigned depth = 0;
    if (depth >= kReplacementReentryLimit) throwReentered(self, cmd);
    ++depth;
    struct Leave {
      ~Leave() { --depth; }
    } leave;
    return body(self, cmd, args...);
  }
};

template <class F, class Sig>
struct GuardedFor;
template <class F, class R, class... A>
struct GuardedFor<F, R(A...)> {
  using Self = typename SelfOf<F>::type;
  using type = GuardedBody<F, Self, std::decay_t<R>, std::decay_t<A>...>;
};
}  // namespace detail

template <class Sig, MessageKind K = MessageKind::Instance>
class Replacement {
 public:
  Replacement(const Message<Sig, K>& target, std::string_view prefix)
      : target_(target), original_(prefixed(target, prefix)) {}

  // The message being replaced and the prefixed one the body calls through.
  const Message<Sig, K>& target() const noexcept { return target_; }
  const Message<Sig, K>& original() const noexcept { return original_; }

  // Adds BODY under the prefixed name to CLS (its metaclass for a class
  // message); false when CLS has a method of that name already.
  template <class F>
  bool addTo(Class* cls, F&& body) const {
    detail::checkBody<Sig, F>();
    using Guarded = typename detail::GuardedFor<std::decay_t<F>, Sig>::type;
    return classAddMethod(detail::holderOf<K>(cls), original_.sel(), makeImp<Sig>(Guarded{std::forward<F>(body)}));
  }

 private:
  Message<Sig, K> target_;
  Message<Sig, K> original_;
};

}  // namespace pf
