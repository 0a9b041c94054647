#pragma once

// The installer pattern every hook family of the wrapper follows: one line
// "Sandboxing <class>" at level 3, then the family's pairs exchanged in
// order through NSObject(QVSBSwapkit); a refused exchange raises
// "HookException" (its reason the error's description), which the installer
// catches and logs at level 0 as "%s: Caught %@: %@", leaving the pairs
// before it exchanged and those after it not.
//
// The pairs that were exchanged are recorded, so that a replacement that
// calls "the system's method" sends the sb_ selector only where it reaches
// the system's implementation, and the plain selector where the pair was
// never exchanged (an sb_ send there would reach the replacement itself).

#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* SBHookExceptionName = "HookException";

struct SBExchangePair {
  pf::Sel system;
  pf::Sel replacement;
};

// Runs the pattern for CLS (nil when the class is missing) named CLASS_NAME
// in the first line (none when null: the caller wrote it); answers the
// replacements it exchanged, in order.
LW_EXPORT std::vector<pf::Sel> SBInstallHookFamily(const char* installerName, const char* className, pf::Class* cls,
                                                   pf::MessageKind kind, const std::vector<SBExchangePair>& pairs);

// Whether the pair of this replacement selector was exchanged on CLS, or on
// a class CLS inherits it from.
LW_EXPORT bool SBWasExchanged(const pf::Class* cls, pf::Sel replacement);

// The message that reaches the system's implementation for RECEIVER: SB when
// its pair was exchanged, else PLAIN.
template <class Sig, pf::MessageKind K>
pf::Message<Sig, K> SBSystemMessage(const pf::Class* receiverClass, const pf::Message<Sig, K>& plain,
                                    const pf::Message<Sig, K>& sb) {
  return SBWasExchanged(receiverClass, sb.sel()) ? sb : plain;
}
