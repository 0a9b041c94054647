/*
 * Exchanges the methods that replacement categories list and keeps a process-wide map of the class
 * names handled, so that later set-ups and stops only switch flags. Set-up asks each class for its
 * selector lists, sends them through the prefix message and records the outcome before turning the
 * flag on. Stop takes its names from the caller or from the map. The adoption helper supplies the
 * class methods that both paths look for.
 */
#include "engine/hooks/LWMethodSwizzleUtil.h"

#include <map>
#include <mutex>

#include "base/LWLog.h"
#include "engine/hooks/LWSwapkit.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace swizzlingSupport = lw::msg::LWMethodSwizzlingSupport;
namespace util = lw::msg::LWMethodSwizzleUtil;
using Names = util::Names;

// Class name -> the selectors recorded for it. An entry means the class was
// handled (exchanged, or tried) and only its flag may change from now on.
// Set-up and stop do not overlap; the lock only keeps a stray caller safe.
struct SwizzleRegistry {
  pf::Mutex mutex;
  std::map<std::string, Names> entries PF_GUARDED_BY(mutex);
};
SwizzleRegistry& swizzleRegistry() {
  // Allocated once and not destroyed, so calls made while the process exits still find the map and
  // its lock.
  static SwizzleRegistry* instance = new SwizzleRegistry;
  return *instance;
}

// Exchanges the LIST (a copy) in HOLDER and answers the names recorded: all
// of them, or none when the list stopped part-way.
Names exchangeList(pf::Class* self, Names list, pf::Class* holder) {
  // The message below overwrites list with the names that were exchanged, so the input is kept for
  // comparison. If the second of {"a", "b"} raises, list comes back as {"a"} and the answer is
  // empty, although "a" stays exchanged.
  const Names given = list;
  util::swizzleSelectorsAddingPrefix(self, &list, LWReplacementPrefix, holder);
  return list == given ? list : Names{};
}

void swizzleClass(pf::Class* self, const std::string& name) {
  pf::Class* cls = pf::lookUpClass(name);
  // An unknown name is not recorded, so a later call can still handle the class once it exists.
  if (!cls) return;
  bool known;
  {
    pf::MutexLock lock(swizzleRegistry().mutex);
    known = swizzleRegistry().entries.count(name) != 0;
  }
  // A class handled before goes straight to its flag, which is how a new set-up turns on again
  // what a stop turned off.
  if (!known) {
    Names recorded;
    if (pf::respondsToSelector(cls, swizzlingSupport::lwClassSelectorsToSwizzle)) {
      // Class methods live on the metaclass, so isa() is the holder here, while the instance list
      // below uses the class itself.
      Names done = exchangeList(self, swizzlingSupport::lwClassSelectorsToSwizzle(cls), cls->isa());
      recorded.insert(recorded.end(), done.begin(), done.end());
    }
    if (pf::respondsToSelector(cls, swizzlingSupport::lwInstanceSelectorsToSwizzle)) {
      Names done = exchangeList(self, swizzlingSupport::lwInstanceSelectorsToSwizzle(cls), cls);
      recorded.insert(recorded.end(), done.begin(), done.end());
    }
    pf::MutexLock lock(swizzleRegistry().mutex);
    // Recorded even when the list is empty or stopped part-way: running it again would swap the
    // pairs already exchanged back to where they were.
    swizzleRegistry().entries.emplace(name, std::move(recorded));
  }
  // A class without a replacement category has no flag to switch; sending it
  // would raise out of the engine's set-up.
  if (pf::respondsToSelector(cls, swizzlingSupport::setLWSwizzlingEnabled))
    swizzlingSupport::setLWSwizzlingEnabled(cls, true);
}

void swizzleSelectors(Names* names, const std::string& prefix, pf::Class* cls) {
  // A null or empty list, or a null class, leaves the caller's list untouched.
  if (!names || names->empty() || !cls) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Swizzling methods of %@", pf::classGetName(cls));
  Names done;
  // The try block surrounds the whole loop, so the first failure ends the list and later names are
  // not attempted.
  try {
    for (const std::string& name : *names) {
      std::string replacement = prefix + name;
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Swizzling %@ with %@", name, replacement);
      lwSwizzleMethod(cls, pf::sel(name), pf::sel(replacement));
      // Reached only when the exchange did not raise, so the failing name is left out of what the
      // caller gets back.
      done.push_back(name);
    }
  } catch (const pf::Exception& e) {
    LWLog::lwLogAtLevel(LWLogLevelError, "%s: Caught %@: %@",
                        "+[LWMethodSwizzleUtil swizzleSelectors:addingPrefix:inClass:]", e.name(), e.reason());
  }
  *names = std::move(done);
}

void disableClasses(const std::optional<Names>& names) {
  Names list;
  // An empty list that is present disables nothing; only an absent one stands for the whole
  // registry.
  if (names) {
    list = *names;
  } else {
    // The names are copied under the lock and the classes are messaged after it is released, so a
    // flag setter does not run with the registry locked.
    pf::MutexLock lock(swizzleRegistry().mutex);
    for (const auto& [name, selectors] : swizzleRegistry().entries) list.push_back(name);
  }
  for (const std::string& name : list)
    if (pf::Class* cls = pf::lookUpClass(name);
        cls && pf::respondsToSelector(cls, swizzlingSupport::setLWSwizzlingEnabled))
      swizzlingSupport::setLWSwizzlingEnabled(cls, false);
}

}  // namespace

pf::Protocol* lwMethodSwizzlingSupportProtocol() {
  // The last argument separates the required flag setter (true) from the two optional lists
  // (false).
  static pf::Protocol* protocol = pf::ProtocolBuilder("LWMethodSwizzlingSupport")
                                      .adopt("NSObject")
                                      .method(swizzlingSupport::setLWSwizzlingEnabled, true)
                                      .method(swizzlingSupport::lwInstanceSelectorsToSwizzle, false)
                                      .method(swizzlingSupport::lwClassSelectorsToSwizzle, false)
                                      .build();
  return protocol;
}

void lwAdoptSwizzlingSupport(pf::Class* cls, std::atomic<bool>& flag, std::vector<std::string> instanceSelectors,
                             std::vector<std::string> classSelectors) {
  // The flag is captured by reference and must outlive every use of the class's setter; the
  // selector lists below are copied into their methods.
  pf::addMethod(cls, swizzlingSupport::setLWSwizzlingEnabled, [&flag](pf::Class*, pf::Sel, bool on) { flag = on; });
  // An empty list adds no method, which swizzleClass allows for by testing respondsToSelector
  // before it asks.
  if (!instanceSelectors.empty())
    pf::addMethod(cls, swizzlingSupport::lwInstanceSelectorsToSwizzle,
                  [instanceSelectors](pf::Class*, pf::Sel) { return instanceSelectors; });
  if (!classSelectors.empty())
    pf::addMethod(cls, swizzlingSupport::lwClassSelectorsToSwizzle,
                  [classSelectors](pf::Class*, pf::Sel) { return classSelectors; });
  pf::classAddProtocol(cls, lwMethodSwizzlingSupportProtocol());
}

pf::Class* LWMethodSwizzleUtil::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWMethodSwizzleUtil")
          .method(util::swizzleClasses,
                  [](pf::Class* self, pf::Sel, const Names& names) {
                    for (const std::string& name : names) swizzleClass(self, name);
                  })
          .method(util::disableSwizzlingForClasses,
                  [](pf::Class*, pf::Sel, const std::optional<Names>& names) { disableClasses(names); })
          .method(util::swizzleSelectorsAddingPrefix, [](pf::Class*, pf::Sel, Names* names, const std::string& prefix,
                                                         pf::Class* cls) { swizzleSelectors(names, prefix, cls); })
          .method(util::swizzleSelectors,
                  [](pf::Class* self, pf::Sel, Names* names, pf::Class* cls) {
                    // This shorter form uses "lw_", not the LWReplacementPrefix that
                    // swizzleClasses passes, so "count" is paired with "lw_count" and not with
                    // "lw_original_count".
                    util::swizzleSelectorsAddingPrefix(self, names, "lw_", cls);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWMethodSwizzleUtil", &LWMethodSwizzleUtil::runtimeClass);
