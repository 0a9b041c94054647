/*
 * Evaluates the signature, boxing and class-building code inside this library, for comparison with
 * a caller's own.
 */
#include "platform/runtime/LinkageProbe.h"

#include "platform/runtime/Boxed.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf::linkage {

Class* probeClass() {
  // Built on the first call only; later calls answer the same class.
  static Class* cls = ClassBuilder("PFLinkageProbe")
                          .method(msg::PFLinkageProbe::addOne, [](Object*, Sel, long value) { return value + 1; })
                          .build();
  return cls;
}

const Signature& longLongSignature() { return kSignature<long, long>; }

Id boxedLong(long value) { return box(value); }

}  // namespace pf::linkage
