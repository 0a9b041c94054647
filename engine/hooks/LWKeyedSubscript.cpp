/*
 * Gives a class a prefixed setter and exchanges it with the class's own, so that a nil object
 * removes its key and any other object goes on to the former implementation. The load code and
 * later callers share one entry point, which waits until the system version can be read and then
 * hands over to the installer.
 */
#include "engine/hooks/LWKeyedSubscript.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <set>

#include "base/LWLog.h"
#include "engine/hooks/LWSwapkit.h"
#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/foundation/Exception.h"
#include "platform/objects/Dictionary.h"
#include "platform/runtime/LoadCode.h"

namespace {

constexpr int kLastSystemThatRaisesOnNil = 8;

// The classes handled already.
struct Installed {
  pf::Mutex mutex;
  std::set<const pf::Class*> classes PF_GUARDED_BY(mutex);
};
Installed& installedSubscripts() {
  static Installed* instance = new Installed;
  return *instance;
}

}  // namespace

void lwInstallKeyedSubscriptReplacement(pf::Class* cls, int systemMajorVersion, const LWKeyedSubscriptSetter& setter,
                                        const LWKeyRemover& remover) {
  // Version 8 goes on; version 9 returns before the class is recorded.
  if (!cls || systemMajorVersion > kLastSystemThatRaisesOnNil) return;
  {
    pf::MutexLock lock(installedSubscripts().mutex);
    // A second exchange would swap the two implementations back. The class is recorded before the
    // exchange, so a failed one is not tried again.
    if (!installedSubscripts().classes.insert(cls).second) return;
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
    lwSwizzleMethod(cls, setter.sel(), replacement.sel());
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "%s: Caught %@: %@", "+[NSMutableDictionary(LWKeyedSubscript) load]", e.name(),
                        e.reason());
  }
}

bool lwInstallKeyedSubscriptOnMutableDictionary() {
  static std::atomic<bool> decided{false};
  static pf::Mutex mutex;
  if (decided.load()) return true;
  pf::MutexLock lock(mutex);
  // Another thread may have finished the installation while this one waited for the lock.
  if (decided.load()) return true;
  // The decision stays open, so a later call tries again.
  if (!pf::AppProcess::current()) return false;
  const std::string version =
      pf::msg::UIDevice::systemVersion(pf::msg::UIDevice::currentDevice(pf::lookUpClass("UIDevice")));
  const int major = std::atoi(version.c_str());  // "8.4" -> 8
  lwInstallKeyedSubscriptReplacement(pf::lookUpClass("NSMutableDictionary"), major,
                                     pf::msg::NSMutableDictionary::setObjectForKeyedSubscript,
                                     pf::msg::NSMutableDictionary::removeObjectForKey);
  // Set after the installer returns, so a caller that skips the lock finds the work finished. A
  // version above 8 counts as decided too.
  decided = true;
  return true;
}

PF_LOAD_CODE(installKeyedSubscriptReplacement) { lwInstallKeyedSubscriptOnMutableDictionary(); }
