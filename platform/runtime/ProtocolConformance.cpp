/*
 * Checks a class against the protocols it lists and those they adopt, throwing at the first
 * mismatch. Two things are tested for each declared method: that a required one exists, if the
 * caller asks for it and the class does not forward, and that an implemented one has the declared
 * types.
 */
#include "platform/runtime/detail/ProtocolConformance.h"

#include <unordered_set>

#include "platform/runtime/Exception.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Protocol.h"

namespace pf::detail {
namespace {

std::string label(const Class* cls, const Protocol* p, const MethodDescription& d) {
  return std::string(d.instanceMethod ? "-" : "+") + "[" + cls->name() + " " + selName(d.name) + "] of protocol " +
         p->name();
}

// Whether a class below the root forwards messages it lacks.
bool forwardsMessages(const Class* cls) {
  if (classIsSubclassOf(cls, proxyClass())) return true;
  // Stops before the root class: a forwardInvocation: found there would count for every class
  // below it.
  for (const Class* c = cls; c && c->superclass(); c = c->superclass())
    if (c->ownMethod(msg::NSObject::forwardInvocation.sel())) return true;
  return false;
}

void checkOne(const Class* cls, const Protocol* p, bool checkRequired, std::unordered_set<const Protocol*>& seen) {
  // A protocol reached by several routes is checked once.
  if (!seen.insert(p).second) return;
  for (bool instance : {true, false}) {
    for (bool required : {true, false}) {
      for (const MethodDescription& d : p->methodDescriptions(required, instance)) {
        const Method* m = instance ? classGetInstanceMethod(cls, d.name) : classGetClassMethod(cls, d.name);
        if (!m) {
          if (required && checkRequired) {
            throw Exception(NSInternalInconsistencyException,
                            "class " + cls->name() + " does not implement the required method " + label(cls, p, d));
          }
          // A missing method has no types to compare; it is accepted when it is optional or when
          // required methods are not being checked.
          continue;
        }
        // The texts must be identical: "v24@0:8" does not match "v@:". A declaration with empty
        // types skips the comparison.
        if (!d.types.empty() && m->typeEncoding() != d.types) {
          throw Exception(NSInternalInconsistencyException, "class " + cls->name() + " implements " + label(cls, p, d) +
                                                                " with the types \"" + m->typeEncoding() +
                                                                "\" where the protocol declares \"" + d.types + "\"");
        }
      }
    }
  }
  for (const Protocol* adopted : p->adoptedProtocols()) checkOne(cls, adopted, checkRequired, seen);
}

}  // namespace

void checkProtocolConformance(const Class* cls, bool checkRequired) {
  // Forwarding excuses only missing methods, since a message may still be answered; wrong types on
  // existing methods are still refused.
  const bool askRequired = checkRequired && !forwardsMessages(cls);
  std::unordered_set<const Protocol*> seen;
  for (const Protocol* p : classCopyProtocolList(cls)) checkOne(cls, p, askRequired, seen);
}

}  // namespace pf::detail
