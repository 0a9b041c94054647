/*
 * Resolves a message whose receiver has no method for it, and supplies the default forwarding
 * methods of root classes. sendFrame tries a direct method, then a substitute target, then a full
 * invocation; forwardWithObjects enters at the last stage with arguments given as objects. One
 * CallFrame is shared along the way, carrying the arguments in and the result out. A per-thread
 * depth counter, raised by ForwardingScope, ends forwarding cycles by making the message
 * unrecognized.
 */
#include "platform/runtime/Forwarding.h"

#include "platform/runtime/CallFrame.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf::detail {

namespace {

// Scopes count themselves before the test, and the test is strictly greater: at depth 8 forwarding
// still proceeds, at depth 9 the message is unrecognized.
constexpr int kMaxForwardingDepth = 8;
thread_local int tForwardingDepth = 0;

bool hasMethod(Object* receiver, Sel s) { return receiver->isa()->lookup(s) != nullptr; }

[[noreturn]] void doesNotRecognize(Object* receiver, Sel cmd) {
  // Without this test, a root class lacking the method would be sent yet another message it cannot
  // answer.
  if (hasMethod(receiver, msg::NSObject::doesNotRecognizeSelector.sel())) {
    msg::NSObject::doesNotRecognizeSelector(receiver, cmd);
  }
  // An override that returned leaves the message without an answer.
  throwUnrecognizedSelector(receiver, cmd);
}

// methodSignatureForSelector:'s answer for CMD; doesNotRecognizeSelector:
// when there is none. Classes made as roots at run time have no forwarding
// methods: their messages are unrecognized at once.
std::shared_ptr<MethodSignature> signatureOrUnrecognized(Object* receiver, Sel cmd) {
  // The depth limit takes effect here as an exception; forwardingTarget merely answers null at the
  // same depth, so its caller falls through to this point.
  if (tForwardingDepth > kMaxForwardingDepth || !hasMethod(receiver, msg::NSObject::methodSignatureForSelector.sel())) {
    throwUnrecognizedSelector(receiver, cmd);
  }
  auto signature = msg::NSObject::methodSignatureForSelector(receiver, cmd);
  if (!signature) doesNotRecognize(receiver, cmd);
  return signature;
}

void forwardWithSignature(Object* receiver, Sel cmd, const std::shared_ptr<CallFrame>& frame,
                          std::shared_ptr<MethodSignature> signature) {
  // Identical signature objects skip the string comparison; distinct ones still pass when their
  // encodings are equal. Otherwise the handler would read the frame's arguments under the wrong
  // types.
  if (signature->cppSignature() != &frame->signature() && signature->typeEncoding() != frame->signature().encoding()) {
    throw Exception(NSInvalidArgumentException,
                    methodLabel(receiver, cmd) + ": sent with the signature \"" + frame->signature().encoding() +
                        "\" but methodSignatureForSelector: answers \"" + signature->typeEncoding() + "\"");
  }
  if (!hasMethod(receiver, msg::NSObject::forwardInvocation.sel())) doesNotRecognize(receiver, cmd);
  // The invocation shares the frame rather than copying it, so a result the handler sets is what
  // the original sender reads back.
  msg::NSObject::forwardInvocation(receiver, Invocation::make(std::move(signature), frame, retain(receiver), cmd));
}

}  // namespace

ForwardingScope::ForwardingScope() { ++tForwardingDepth; }
ForwardingScope::~ForwardingScope() { --tForwardingDepth; }

Id forwardingTarget(Object* receiver, Sel cmd) {
  if (tForwardingDepth > kMaxForwardingDepth) return nullptr;
  Method* m = receiver->isa()->lookup(msg::NSObject::forwardingTargetForSelector.sel());
  if (!m) return nullptr;
  // Invokes the implementation just found, so the method is not looked up a second time.
  Id target = msg::NSObject::forwardingTargetForSelector.invoke(m->implementation(), receiver, cmd);
  // Resending to the receiver would miss the same method again, so naming itself counts as naming
  // no target.
  return target.get() == receiver ? nullptr : target;
}

void forwardInvocation(Object* receiver, Sel cmd, const std::shared_ptr<CallFrame>& frame) {
  forwardWithSignature(receiver, cmd, frame, signatureOrUnrecognized(receiver, cmd));
}

void sendFrame(Object* receiver, Sel cmd, const std::shared_ptr<CallFrame>& frame) {
  if (!receiver) return frame->resetResult();
  Class* cls = receiver->isa();
  if (!cls) throwUnrecognizedSelector(receiver, cmd);
  // Initialization comes before the lookup, so the lookup sees whatever methods it may have added.
  if (!cls->isInitialized()) initializeReceiver(receiver);
  if (Method* m = cls->lookup(cmd)) return m->implementation()->invokeFrame(receiver, cmd, *frame);
  // Opened only after the direct lookup fails, so ordinary calls do not count. It lasts until
  // return and so covers the nested send: if A and B name each other, each hop adds one level.
  ForwardingScope scope;
  // The local Id keeps the target alive for the length of the nested send.
  if (Id target = forwardingTarget(receiver, cmd)) return sendFrame(target.get(), cmd, frame);
  forwardInvocation(receiver, cmd, frame);
}

Id forwardWithObjects(Object* receiver, Sel cmd, std::span<const Id> objects) {
  auto signature = signatureOrUnrecognized(receiver, cmd);
  const Signature* cpp = signature->cppSignature();
  std::shared_ptr<CallFrame> frame = cpp ? cpp->makeFrame() : nullptr;
  // A signature with no C++ counterpart yields no frame, and is refused in the same way as objects
  // that do not fit.
  if (!frame || !frame->setArgumentsFromObjects(receiver, cmd, objects)) {
    throw Exception(NSInvalidArgumentException, "performSelector: " + selName(cmd) +
                                                    " has a signature that objects cannot fill (\"" +
                                                    signature->typeEncoding() + "\")");
  }
  forwardWithSignature(receiver, cmd, frame, std::move(signature));
  return frame->resultObject();
}

void addForwardingMethods(Class* root, bool proxy) {
  namespace object = msg::NSObject;
  addMethod(root, object::doesNotRecognizeSelector,
            [](Object* self, Sel, Sel s) { throwUnrecognizedSelector(self, s); });
  if (proxy) {
    // NSProxy leaves both to its subclasses.
    addMethod(root, object::methodSignatureForSelector,
              [](Object* self, Sel cmd, Sel) -> std::shared_ptr<MethodSignature> {
                throw Exception(NSInvalidArgumentException, methodLabel(self, cmd) + " called!");
              });
    addMethod(root, object::forwardInvocation, [](Object* self, Sel cmd, const std::shared_ptr<Invocation>&) {
      throw Exception(NSInvalidArgumentException, methodLabel(self, cmd) + " called!");
    });
    // Leaves before the NSObject defaults below, which would otherwise replace the raising
    // versions.
    return;
  }
  // The signature of the method the receiver has: an instance's, or a
  // class's own class method when the receiver is a class.
  addMethod(root, object::methodSignatureForSelector,
            [](Object* self, Sel, Sel s) { return MethodSignature::forMethod(s ? self->isa()->lookup(s) : nullptr); });
  // Here self is the class being asked about, so its own table is searched, not its isa's. A null
  // selector skips the lookup.
  addMethod(root, object::instanceMethodSignatureForSelector,
            [](Class* self, Sel, Sel s) { return MethodSignature::forMethod(s ? self->lookup(s) : nullptr); });
  // Reports the invocation's selector, since this body's own Sel is forwardInvocation: itself.
  addMethod(root, object::forwardInvocation, [](Object* self, Sel, const std::shared_ptr<Invocation>& invocation) {
    object::doesNotRecognizeSelector(self, invocation->selector());
  });
}

}  // namespace pf::detail
