#pragma once

// The exchange category NSObject(QVLWSwapkit): class methods of the root
// class that exchange two methods of the receiving class (or, for class
// methods, of its metaclass). Every replacement of the SDK is installed
// through them.
//
// qvlwsk_privateSwizzleMethod:withMethod:error: looks both selectors up
// (inherited methods included), makes them the class's own methods and
// exchanges their implementations, so the superclass that supplied an
// inherited method never changes. A missing method answers NO and fills the
// error (NSCocoaErrorDomain, -1). The two others raise "HookException" with
// that error's description instead.

#include <optional>

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* LWHookExceptionName = "HookException";

namespace lw::msg::NSObject_QVLWSwapkit {
using ErrorOut = std::optional<pf::Error>*;
inline constinit const pf::ClassMessage<bool(pf::Sel original, pf::Sel replacement, ErrorOut)> privateSwizzleMethod{
    "qvlwsk_privateSwizzleMethod:withMethod:error:"};
inline constinit const pf::ClassMessage<void(pf::Sel original, pf::Sel replacement)> swizzleMethod{
    "qvlwsk_swizzleMethod:withMethod:"};
inline constinit const pf::ClassMessage<void(pf::Sel original, pf::Sel replacement)> swizzleClassMethod{
    "qvlwsk_swizzleClassMethod:withClassMethod:"};
}  // namespace lw::msg::NSObject_QVLWSwapkit

// C++ shortcuts that send the messages above to CLS.
LW_EXPORT void lwSwizzleMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement);
LW_EXPORT void lwSwizzleClassMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement);
