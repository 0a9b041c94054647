/*
 * Exchanges a family's method pairs one by one and remembers each success in a process-wide set
 * keyed by class and replacement selector. SBInstallHookFamily looks a pair up there before
 * exchanging it and adds it afterwards; SBWasExchanged reads the same set for callers that must
 * choose between the plain and the sb_ message. One mutex guards the set.
 */
#include "wrapper/SBHookInstaller.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "wrapper/QVSBSwapkit.h"
#include "wrapper/SBLog.h"

namespace {

namespace swap = cloistra::msg::NSObject_QVSBSwapkit;

// Allocated once and never freed, so a replacement that runs during static destruction still finds
// a live mutex; the set below is kept the same way.
pf::Mutex& exchangedMutex() {
  static auto* mutex = new pf::Mutex;
  return *mutex;
}
std::set<std::pair<const pf::Class*, pf::Sel>>& exchangedPairs() PF_REQUIRES(exchangedMutex()) {
  static auto* pairs = new std::set<std::pair<const pf::Class*, pf::Sel>>;
  return *pairs;
}

void record(const pf::Class* cls, pf::Sel replacement) {
  pf::MutexLock lock(exchangedMutex());
  exchangedPairs().insert({cls, replacement});
}

}  // namespace

std::vector<pf::Sel> SBInstallHookFamily(const char* installerName, const char* className, pf::Class* cls,
                                         pf::MessageKind kind, const std::vector<SBExchangePair>& pairs) {
  QVSBInstallSwapkit();
  if (className) sbLog(SBLogInfo, "Sandboxing %@", className);
  std::vector<pf::Sel> exchanged;
  try {
    for (const SBExchangePair& pair : pairs) {
      // Exchanged already (an installer run twice): a second exchange
      // would put the system's method back.
      if (cls && SBWasExchanged(kind == pf::MessageKind::Class ? cls->isa() : cls, pair.replacement)) {
        // Still reported to the caller, so a repeated run answers the same list as the first one.
        exchanged.push_back(pair.replacement);
        continue;
      }
      std::optional<pf::Error> error;
      const bool ok = kind == pf::MessageKind::Class
                          ? swap::swizzleClassMethod(cls, pair.system, pair.replacement, &error)
                          : swap::swizzleMethod(cls, pair.system, pair.replacement, &error);
      if (!ok) {
        const pf::FormatArg reason = error ? pf::FormatArg(error->localizedDescription()) : pf::FormatArg(nullptr);
        throw pf::Exception(SBHookExceptionName, pf::format("%@", reason));
      }
      // Recorded only once the exchange has succeeded. A class method is filed under the
      // metaclass, the same key the check at the top of the loop uses.
      record(kind == pf::MessageKind::Class ? cls->isa() : cls, pair.replacement);
      exchanged.push_back(pair.replacement);
    }
  } catch (const pf::Exception& exception) {
    sbLog(SBLogError, "%s: Caught %@: %@", installerName, exception.name(), exception.reason());
  }
  return exchanged;
}

bool SBWasExchanged(const pf::Class* cls, pf::Sel replacement) {
  pf::MutexLock lock(exchangedMutex());
  // A pair recorded on a superclass counts for its subclasses, which inherit the exchanged method.
  // A null class skips the loop and answers false.
  for (const pf::Class* c = cls; c; c = c->superclass())
    if (exchangedPairs().count({c, replacement})) return true;
  return false;
}
