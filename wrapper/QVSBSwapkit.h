#pragma once

// The wrapper's exchange category NSObject(QVSBSwapkit): class methods of
// the root class that exchange two instance methods of the receiving class,
// or two class methods (through its metaclass). They never raise: a missing
// method or a type-encoding mismatch answers NO with an NSCocoaErrorDomain
// -1 error whose description names the routine, the selectors and the class.
// Inherited methods become the class's own first, so a superclass is never
// changed.

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

namespace cloistra::msg::NSObject_QVSBSwapkit {
inline constinit const pf::ClassMessage<bool(pf::Sel original, pf::Sel alternate, pf::ErrorOut)> swizzleMethod{
    "qvsbsk_swizzleMethod:withMethod:error:"};
inline constinit const pf::ClassMessage<bool(pf::Sel original, pf::Sel alternate, pf::ErrorOut)> swizzleClassMethod{
    "qvsbsk_swizzleClassMethod:withClassMethod:error:"};
}  // namespace cloistra::msg::NSObject_QVSBSwapkit

// Adds the two class methods to the root class (once; also done at load).
LW_EXPORT void QVSBInstallSwapkit();
