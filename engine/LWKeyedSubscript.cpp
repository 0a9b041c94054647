/*
 * Makes storing nil through a dictionary's keyed subscript remove the key, on systems up to major
 * version 8, by exchanging the setter with an added one that checks for nil.
 */
#include "engine/LWKeyedSubscript.h"

#include <mutex>
#include <set>

#include "engine/LWLog.h"
#include "engine/LWSwapkit.h"
#include "platform/foundation/Exception.h"

namespace {

constexpr int kLastSystemThatRaisesOnNil = 8;

// The classes handled already.
struct Installed {
  std::mutex mutex;
  std::set<const pf::Class*> classes;
};
Installed& installed() {
  static Installed* instance = new Installed;
  return *instance;
}

}  // namespace

void lwInstallKeyedSubscriptReplacement(pf::Class* cls, int systemMajorVersion, const LWKeyedSubscriptSetter& setter,
                                        const LWKeyRemover& remover) {
  // Version 8 still gets the replacement; version 9 returns here and leaves the class as it is.
  if (!cls || systemMajorVersion > kLastSystemThatRaisesOnNil) return;
  {
    std::lock_guard<std::mutex> lock(installed().mutex);
    // A second exchange would swap the two methods back, so each class gets one attempt. It is
    // recorded beforehand, so a failed exchange is not tried again.
    if (!installed().classes.insert(cls).second) return;
  }
  const LWKeyedSubscriptSetter replacement = pf::prefixed(setter, "lw_");
  pf::addMethod(cls, replacement,
                [replacement, remover](pf::Object* self, pf::Sel, const pf::Id& object, const pf::Id& key) {
                  if (object) return replacement(self, object, key);  // the system's, after the exchange
                  LWLog::lwLogAtLevel(LWLogLevelDebug,
                                      "Called swizzled setObject:forKeyedSubscript: implementation with nil obj.");
                  remover(self, key);
                });
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Swizzling methods of %@", pf::classGetName(cls));
  try {
    // The method must have been added by now, since the exchange looks it up by its prefixed
    // selector.
    lwSwizzleMethod(cls, setter.sel(), replacement.sel());
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "%s: Caught %@: %@", "+[NSMutableDictionary(LWKeyedSubscript) load]",
                        e.name(), e.reason());
  }
}
