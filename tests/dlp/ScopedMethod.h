#pragma once

// Stands a body in for a class's own method of a message for the scope of
// a test and puts the method back afterwards; a test shows that a caller
// sends the message by what the stand-in makes it do.

#include <stdexcept>
#include <utility>

#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

namespace dlp_test {

class ScopedMethod {
 public:
  template <class Sig, pf::MessageKind K, class F>
  ScopedMethod(pf::Class* cls, const pf::Message<Sig, K>& message, F&& body)
      : holder_(K == pf::MessageKind::Class ? cls->isa() : cls),
        sel_(message.sel()),
        previous_(pf::replaceMethod(cls, message, std::forward<F>(body))) {
    if (!previous_) throw std::logic_error("the class has no method of its own for " + message.name());
  }
  ~ScopedMethod() { pf::classReplaceMethod(holder_, sel_, previous_); }
  ScopedMethod(const ScopedMethod&) = delete;
  ScopedMethod& operator=(const ScopedMethod&) = delete;

 private:
  pf::Class* holder_;
  pf::Sel sel_;
  const pf::Imp* previous_;
};

}  // namespace dlp_test
