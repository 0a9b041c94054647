/*
 * Declares typed message constants that tie each selector string to a C++ signature, so that sends
 * and method registrations are checked against the same types. Signatures and invocations travel
 * as shared pointers, which lets the sender and a forwarding handler work on one object. constinit
 * rules out dynamic initialization, so static initializers elsewhere can use these constants in
 * any order.
 */
#pragma once

// The messages of full forwarding: NSObject's forwarding methods,
// NSMethodSignature and NSInvocation.

#include <memory>
#include <string>

#include "platform/runtime/Invocation.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/MethodSignature.h"

namespace pf::msg::NSObject {
// A null answer means the receiver cannot describe the selector, which ends forwarding with
// doesNotRecognizeSelector:.
inline constinit const Message<std::shared_ptr<MethodSignature>(Sel)> methodSignatureForSelector{
    "methodSignatureForSelector:"};
inline constinit const ClassMessage<std::shared_ptr<MethodSignature>(Sel)> instanceMethodSignatureForSelector{
    "instanceMethodSignatureForSelector:"};
inline constinit const Message<void(const std::shared_ptr<Invocation>&)> forwardInvocation{"forwardInvocation:"};
// The signature omits the receiver and the command: a body for void(Sel) takes (Object* self, Sel
// cmd, Sel s), where s is the selector that failed.
inline constinit const Message<void(Sel)> doesNotRecognizeSelector{"doesNotRecognizeSelector:"};
}  // namespace pf::msg::NSObject

namespace pf::msg::NSMethodSignature {
inline constinit const ClassMessage<std::shared_ptr<MethodSignature>(const std::string&)> signatureWithObjCTypes{
    "signatureWithObjCTypes:"};
inline constinit const Message<std::string()> methodReturnType{"methodReturnType"};
inline constinit const Message<UInteger()> numberOfArguments{"numberOfArguments"};
inline constinit const Message<std::string(UInteger)> getArgumentTypeAtIndex{"getArgumentTypeAtIndex:"};
}  // namespace pf::msg::NSMethodSignature

namespace pf::msg::NSInvocation {
inline constinit const ClassMessage<std::shared_ptr<Invocation>(const std::shared_ptr<MethodSignature>&)>
    invocationWithMethodSignature{"invocationWithMethodSignature:"};
inline constinit const Message<std::shared_ptr<MethodSignature>()> methodSignature{"methodSignature"};
inline constinit const Message<Id()> target{"target"};
inline constinit const Message<void(const Id&)> setTarget{"setTarget:"};
inline constinit const Message<Sel()> selector{"selector"};
inline constinit const Message<void(Sel)> setSelector{"setSelector:"};
inline constinit const Message<void()> invoke{"invoke"};
inline constinit const Message<void(const Id&)> invokeWithTarget{"invokeWithTarget:"};
}  // namespace pf::msg::NSInvocation
