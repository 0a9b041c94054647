/*
 * Keeps a message in a form that can be read, edited and sent again: target and selector sit in
 * the object, arguments and answer in a shared CallFrame. The header's typed accessors reach
 * storage through slot() and resultSlot(), which compare type_info before handing out an untyped
 * pointer, so the header's static_cast matches the stored type. Sending hands the same frame to
 * the runtime, and the answer is read back from it. runtimeClass() offers these C++ members as
 * methods.
 */
#include "platform/runtime/Invocation.h"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/runtime/CallFrame.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Forwarding.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/MethodSignature.h"

namespace pf {

namespace {

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangled text is allocated with malloc, hence the copy into a string before free. On
  // failure the raw type name is used, and free accepts the null.
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type.name();
  std::free(readable);
  return name;
}

[[noreturn]] void raise(const char* accessor, const std::string& what) {
  throw Exception(NSInvalidArgumentException, std::string("-[NSInvocation ") + accessor + "]: " + what);
}

void requireType(const std::type_info& actual, const std::type_info& asked, const char* accessor,
                 const std::string& what) {
  if (actual != asked) raise(accessor, what + " is a " + typeName(actual) + ", not a " + typeName(asked));
}

}  // namespace

Invocation::Invocation(std::shared_ptr<MethodSignature> signature, std::shared_ptr<CallFrame> frame)
    : signature_(std::move(signature)), frame_(std::move(frame)) {}

std::shared_ptr<Invocation> Invocation::make(std::shared_ptr<MethodSignature> signature) {
  if (!signature) raise("invocationWithMethodSignature:", "method signature argument cannot be nil");
  const Signature* cpp = signature->cppSignature();
  // A signature without C++ types still makes an invocation, with a null frame; frame() raises
  // once something needs the arguments or the answer.
  auto frame = cpp ? cpp->makeFrame() : nullptr;
  return makeOf<Invocation>(runtimeClass(), std::move(signature), std::move(frame));
}

std::shared_ptr<Invocation> Invocation::make(std::shared_ptr<MethodSignature> signature,
                                             std::shared_ptr<CallFrame> frame, Id target, Sel selector) {
  auto invocation = makeOf<Invocation>(runtimeClass(), std::move(signature), std::move(frame));
  invocation->target_ = std::move(target);
  invocation->selector_ = selector;
  return invocation;
}

CallFrame& Invocation::frame(const char* accessor) const {
  if (!frame_) raise(accessor, "the method signature " + signature_->typeEncoding() + " has no C++ types");
  return *frame_;
}

// Indexes 0 and 1 work even without a frame; from 2 on, the frame's own index is two lower. With
// two message arguments, index 3 reads frame argument 1, while index 4 asks for argument 2, gets a
// null type and raises with the bounds [0, 3].
void* Invocation::slot(std::size_t index, const std::type_info& type, const char* accessor) const {
  auto* self = const_cast<Invocation*>(this);
  if (index == 0) {
    requireType(typeid(Id), type, accessor, "the target");
    return &self->target_;
  }
  if (index == 1) {
    requireType(typeid(Sel), type, accessor, "the selector");
    return &self->selector_;
  }
  CallFrame& f = frame(accessor);
  const std::type_info* actual = f.argumentType(index - 2);
  if (!actual) {
    raise(accessor,
          "index (" + std::to_string(index) + ") out of bounds [0, " + std::to_string(f.argumentCount() + 1) + "]");
  }
  requireType(*actual, type, accessor, "argument " + std::to_string(index));
  return f.argument(index - 2);
}

void* Invocation::resultSlot(const std::type_info& type, const char* accessor) const {
  CallFrame& f = frame(accessor);
  requireType(f.resultType(), type, accessor, "the return value");
  return f.result();
}

void Invocation::invokeWithTarget(const Id& target) {
  // Called only for its check: both raises come before target_ changes, so a refused send leaves
  // the invocation as it was.
  frame("invoke");
  if (!selector_) raise("invoke", "no selector to send");
  target_ = target;
  detail::sendFrame(target_.get(), selector_, frame_);
}

Class* Invocation::runtimeClass() {
  namespace invocation = msg::NSInvocation;
  // Built once, on the first call. The invoke method passes a copy of the target, which keeps the
  // receiver alive during the send even if the called method sets another target here.
  static Class* cls =
      ClassBuilder("NSInvocation")
          .native<Invocation>()
          .method(invocation::invocationWithMethodSignature,
                  [](Class*, Sel, const std::shared_ptr<MethodSignature>& signature) { return make(signature); })
          .method(invocation::methodSignature, [](Invocation* self, Sel) { return self->methodSignature(); })
          .method(invocation::target, [](Invocation* self, Sel) { return self->target(); })
          .method(invocation::setTarget, [](Invocation* self, Sel, const Id& target) { self->setTarget(target); })
          .method(invocation::selector, [](Invocation* self, Sel) { return self->selector(); })
          .method(invocation::setSelector, [](Invocation* self, Sel, Sel selector) { self->setSelector(selector); })
          .method(invocation::invoke, [](Invocation* self, Sel) { self->invokeWithTarget(Id(self->target())); })
          .method(invocation::invokeWithTarget,
                  [](Invocation* self, Sel, const Id& target) { self->invokeWithTarget(target); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSInvocation", &Invocation::runtimeClass);

}  // namespace pf
