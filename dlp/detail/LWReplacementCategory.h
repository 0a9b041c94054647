#pragma once

// What the replacement categories of the user-interface protections share:
// reaching the system's implementation from a replacement body, and a
// category whose selector list is decided when the registry asks for it.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

namespace lwdlp {

// The system's implementation of PLAIN seen from a replacement body running
// as CMD: once exchanged it sits under the "lw_original_" name; before (the
// body reached under its own name) under the plain one.
template <class Sig, pf::MessageKind K>
pf::Message<Sig, K> systemOf(const pf::Message<Sig, K>& plain, pf::Sel cmd) {
  return cmd == plain.sel() ? pf::prefixed(plain, LWReplacementPrefix) : plain;
}

// The replacement's own message: "lw_original_" + PLAIN's name.
template <class Sig, pf::MessageKind K>
pf::Message<Sig, K> replacementOf(const pf::Message<Sig, K>& plain) {
  return pf::prefixed(plain, LWReplacementPrefix);
}

// CLS adopts the exchange support with FLAG; its instance selectors are
// SELECTORS' answer at the moment the registry asks (once per process).
inline void adoptSwizzlingSupport(pf::Class* cls, std::atomic<bool>& flag,
                                  std::function<std::vector<std::string>()> selectors,
                                  std::vector<std::string> classSelectors = {}) {
  lwAdoptSwizzlingSupport(cls, flag, {}, std::move(classSelectors));
  pf::addMethod(cls, lw::msg::LWMethodSwizzlingSupport::lwInstanceSelectorsToSwizzle,
                [selectors = std::move(selectors)](pf::Class*, pf::Sel) { return selectors(); });
}

}  // namespace lwdlp
