/*
 * Builds the coder base class, which registers no messages here, the two coding protocols, and the
 * test of whether a class may take part in secure coding.
 */
#include "platform/objects/Coder.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Coder::~Coder() = default;

Class* Coder::runtimeClass() {
  static Class* cls = ClassBuilder("NSCoder").native<Coder>().build();
  return cls;
}

Protocol* codingProtocol() {
  static Protocol* protocol =
      ProtocolBuilder("NSCoding").method(msg::NSCoding::encodeWithCoder).method(msg::NSCoding::initWithCoder).build();
  return protocol;
}

// Adopting the plain protocol means a class need only name this one, as the array and data classes
// do.
Protocol* secureCodingProtocol() {
  static Protocol* protocol = ProtocolBuilder("NSSecureCoding")
                                  .adopt(codingProtocol())
                                  .method(msg::NSSecureCoding::supportsSecureCoding)
                                  .build();
  return protocol;
}

// Conformance is tested first, so supportsSecureCoding is sent only to a class that declares it. A
// null class answers false.
bool classSupportsSecureCoding(Class* cls) {
  return cls && msg::NSObject::meta::conformsToProtocol(cls, secureCodingProtocol()) &&
         msg::NSSecureCoding::supportsSecureCoding(cls);
}

PF_REGISTER_CLASS("NSCoder", &Coder::runtimeClass);

}  // namespace pf
