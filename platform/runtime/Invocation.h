#pragma once

#include <cstddef>
#include <memory>
#include <typeinfo>

#include "platform/base/Export.h"
#include "platform/runtime/MethodSignature.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

class CallFrame;

// NSInvocation: a message as an object -- target, selector, the arguments
// (as their C++ values, in a CallFrame of the message's signature) and the
// answer. forwardInvocation: gets one for a message that found no method:
// invoking it with another target forwards the message, another selector of
// the same signature re-routes it, not invoking it drops it (the send then
// answers the zero value, or what setReturnValue stored).
//
// The typed accessors count as the OS does: index 0 is the target (Id), 1 the
// selector (Sel), 2 on the message's arguments. T must be the argument's own
// C++ type (decayed): getArgument<long>(2) for a long, never an int;
// anything else raises NSInvalidArgumentException, as does an invocation
// whose signature has no C++ types (signatureWithObjCTypes:).
class PF_EXPORT Invocation final : public Object {
 public:
  static Class* runtimeClass();
  // invocationWithMethodSignature:: zero arguments, no target or selector.
  static std::shared_ptr<Invocation> make(std::shared_ptr<MethodSignature> signature);
  // The invocation of a forwarded send, whose arguments are in FRAME.
  static std::shared_ptr<Invocation> make(std::shared_ptr<MethodSignature> signature, std::shared_ptr<CallFrame> frame,
                                          Id target, Sel selector);

  Invocation(std::shared_ptr<MethodSignature> signature, std::shared_ptr<CallFrame> frame);

  template <class T>
  T getArgument(std::size_t index) const {
    return *static_cast<const T*>(slot(index, typeid(T), "getArgument:atIndex:"));
  }
  template <class T>
  void setArgument(std::size_t index, const T& value) {
    *static_cast<T*>(slot(index, typeid(T), "setArgument:atIndex:")) = value;
  }
  template <class T>
  T getReturnValue() const {
    return *static_cast<const T*>(resultSlot(typeid(T), "getReturnValue:"));
  }
  template <class T>
  void setReturnValue(const T& value) {
    *static_cast<T*>(resultSlot(typeid(T), "setReturnValue:")) = value;
  }

  const std::shared_ptr<MethodSignature>& methodSignature() const noexcept { return signature_; }
  const Id& target() const noexcept { return target_; }
  Sel selector() const noexcept { return selector_; }
  void setTarget(Id target) { target_ = std::move(target); }
  void setSelector(Sel selector) { selector_ = selector; }
  // Sends the selector with the arguments to TARGET (which becomes the
  // target) and keeps the answer; a null target answers zero.
  void invokeWithTarget(const Id& target);

 private:
  void* slot(std::size_t index, const std::type_info& type, const char* accessor) const;
  void* resultSlot(const std::type_info& type, const char* accessor) const;
  CallFrame& frame(const char* accessor) const;

  std::shared_ptr<MethodSignature> signature_;
  std::shared_ptr<CallFrame> frame_;  // null without C++ types
  Id target_;
  Sel selector_ = nullptr;
};

}  // namespace pf
