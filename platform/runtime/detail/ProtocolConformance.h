#pragma once

#include "platform/runtime/Class.h"

namespace pf::detail {

// Checks CLS against every protocol it adopts (and those they adopt): a method
// it has whose type encoding differs from the protocol's declaration, or,
// with CHECK_REQUIRED, a required method it neither has nor inherits, raises
// NSInternalInconsistencyException naming the class, the protocol and the
// method. Classes whose instances forward every message they lack (NSProxy
// subclasses, classes below the root with their own forwardInvocation:) are
// not asked for required methods.
void checkProtocolConformance(const Class* cls, bool checkRequired);

}  // namespace pf::detail
