/*
 * Holds the parts of message sending that need no template: raising on a failed send, looking up a
 * super implementation, and asking an object about itself. The raising functions all throw
 * NSInvalidArgumentException and begin its text with the same method label. The queries at the end
 * are themselves message sends.
 */
#include "platform/runtime/MessageSend.h"

#include <cstdio>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace detail {
namespace {

std::string pointerText(const void* p) {
  // A 64-bit address printed as 0x and 16 digits takes 18 characters plus the terminator, so 32
  // suffice.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace

// A receiver whose class is a metaclass is itself a class, hence the plus sign.
std::string methodLabel(const Object* receiver, Sel cmd) {
  const Class* cls = objectGetClass(receiver);
  const bool isClassReceiver = cls && cls->isMetaClass();
  return std::string(isClassReceiver ? "+[" : "-[") + classGetName(cls) + " " + selName(cmd) + "]";
}

void throwUnrecognizedSelector(Object* receiver, Sel cmd) {
  const Class* cls = objectGetClass(receiver);
  const bool isClassReceiver = cls && cls->isMetaClass();
  throw Exception(NSInvalidArgumentException, methodLabel(receiver, cmd) + ": unrecognized selector sent to " +
                                                  (isClassReceiver ? "class " : "instance ") + pointerText(receiver));
}

// Dispatch::sendSuper comes here when the cached implementation is absent or has another
// signature. A null START raises just as a failed lookup does.
const Imp* superImp(const Class* start, Object* self, Sel cmd) {
  Method* m = start ? start->lookup(cmd) : nullptr;
  if (!m) {
    throw Exception(NSInvalidArgumentException,
                    methodLabel(self, cmd) + ": no implementation from class " + classGetName(start) + " up");
  }
  return m->implementation();
}

// Starts one class above CLS, so a class without a superclass raises.
const Imp* inheritedImp(const Class* cls, Object* self, Sel cmd) {
  return superImp(cls ? cls->superclass() : nullptr, self, cmd);
}

void throwSignatureMismatch(Object* self, Sel cmd, const Imp* imp, const Signature& wanted) {
  throw Exception(NSInvalidArgumentException, methodLabel(self, cmd) + ": sent with the signature \"" +
                                                  wanted.encoding() + "\" but the method's is \"" +
                                                  imp->typeEncoding() + "\"");
}

// SELF must not be null: it is dereferenced for its type name, whose spelling depends on the
// compiler.
void throwBadReceiver(Object* self, Sel cmd, const char* expectedType) {
  throw Exception(NSInvalidArgumentException, methodLabel(self, cmd) + ": the receiver is not a C++ " + expectedType +
                                                  " (it is a " + typeid(*self).name() + ")");
}

void throwBadArgument(Object* self, Sel cmd, const char* what) {
  throw Exception(NSInvalidArgumentException, methodLabel(self, cmd) + ": " + what);
}

}  // namespace detail

bool respondsToSelector(const Object* object, Sel s) { return msg::NSObject::respondsToSelector(object, s); }

Class* classOf(const Object* object) { return msg::NSObject::class_(object); }

bool isKindOfClass(const Object* object, const Class* cls) {
  return msg::NSObject::isKindOfClass(object, const_cast<Class*>(cls));
}

bool conformsToProtocol(const Object* object, const Protocol* p) {
  return msg::NSObject::conformsToProtocol(object, const_cast<Protocol*>(p));
}

std::string describe(const Object* object) {
  // Without this test a null receiver would answer an empty string.
  if (!object) return "(null)";
  return msg::NSObject::description(object);
}

}  // namespace pf
