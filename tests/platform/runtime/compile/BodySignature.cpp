// Compiled by the CompileChecks tests, once as it stands and once with
// LW_MISMATCH, where the body takes float for the message's double: that
// build must fail with the message's own diagnostic.

#include "platform/runtime/Runtime.h"

namespace {
inline constinit const pf::Message<void(double)> setRate{"setRate:"};

#ifdef LW_MISMATCH
using Rate = float;
#else
using Rate = double;
#endif
}  // namespace

pf::Class* defineRateHolder() {
  return pf::ClassBuilder("RateHolder").method(setRate, [](pf::Object*, pf::Sel, Rate) {}).build();
}
