#pragma once

// What lwplatform itself sees of the objects the runtime compares by address
// across libraries (Export.h), so that a program linking it can check that
// it shares them: one signature object per C++ signature, one type_info per
// exported type.

#include "platform/base/Export.h"
#include "platform/runtime/Imp.h"
#include "platform/runtime/Message.h"

namespace pf::msg::PFLinkageProbe {
inline constinit const Message<long(long)> addOne{"addOne:"};
}  // namespace pf::msg::PFLinkageProbe

namespace pf::linkage {

// "PFLinkageProbe", a subclass of NSObject defined by this library, whose
// -addOne: answers its argument plus one.
PF_EXPORT Class* probeClass();
// kSignature<long, long>, the signature of -addOne:, as this library has it.
PF_EXPORT const Signature& longLongSignature();
// A box made by this library.
PF_EXPORT Id boxedLong(long value);

}  // namespace pf::linkage
