#pragma once

// Forwarding of a message that finds no method, in the OS's order:
// forwardingTargetForSelector: names another receiver; otherwise
// methodSignatureForSelector: describes the message and forwardInvocation:
// gets it as an NSInvocation holding the send's arguments (a CallFrame); with
// no signature, doesNotRecognizeSelector: raises.

#include <memory>
#include <span>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

class CallFrame;

namespace detail {

// Bounds chains of forwarding (A forwards to B, B back to A): past a few
// nested forwardings a message is unrecognized.
struct PF_EXPORT ForwardingScope {
  ForwardingScope();
  ~ForwardingScope();
  ForwardingScope(const ForwardingScope&) = delete;
  ForwardingScope& operator=(const ForwardingScope&) = delete;
};

// The object forwardingTargetForSelector: names for CMD (never the receiver
// itself); null when none.
PF_EXPORT Id forwardingTarget(Object* receiver, Sel cmd);

// Forwards CMD, whose arguments are in FRAME, through forwardInvocation:; the
// answer is left in FRAME. The signature methodSignatureForSelector: answers
// must have the frame's encoding, else NSInvalidArgumentException.
PF_EXPORT void forwardInvocation(Object* receiver, Sel cmd, const std::shared_ptr<CallFrame>& frame);

// Sends CMD to RECEIVER with FRAME's arguments, as a send would (forwarding
// included), leaving the answer in FRAME; a null receiver answers zero.
void sendFrame(Object* receiver, Sel cmd, const std::shared_ptr<CallFrame>& frame);

// performSelector:'s last step for a selector RECEIVER has no method for:
// the arguments OBJECTS go into a frame of the signature
// methodSignatureForSelector: answers; the answer comes back as an object.
Id forwardWithObjects(Object* receiver, Sel cmd, std::span<const Id> objects);

// The forwarding methods of a root class (NSObject's, or NSProxy's that
// raise until a subclass implements them).
void addForwardingMethods(Class* root, bool proxy);

}  // namespace detail
}  // namespace pf
