/*
 * Answers the pasteboard code's policy questions by asking the engine anew at each call. The
 * static functions send messages to one shared instance, whose method bodies look the engine up by
 * class name and read its policy through readyPolicy. The two policy questions need a ready
 * engine, while the failure report, the secure-services state and the key list need only a loaded
 * one.
 */
#include "dlp/pasteboard/LWSecureCopyUtils.h"

#include "base/LWPolicyValues.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace impl = lw::msg::Lanternway_impl;
namespace copyUtils = lw::msg::LWSecureCopyUtils;

// Looking the class up by name lets this code run in a process where the engine's class is not
// registered; callers then get null and must test for it.
pf::Id engineIfLoaded() {
  pf::Class* cls = pf::lookUpClass("Lanternway_impl");
  return cls ? impl::sharedInstance(cls) : nullptr;
}

// The clipboard policy of a ready engine; none otherwise.
std::optional<std::int64_t> readyPolicy() {
  pf::Id e = engineIfLoaded();
  if (!e || !impl::isReady(e)) return std::nullopt;
  return impl::pasteboardPolicy(e);
}

}  // namespace

pf::Class* LWSecureCopyUtils::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWSecureCopyUtils")
          .native<LWSecureCopyUtils>()
          .method(copyUtils::instance,
                  [](pf::Class* self, pf::Sel) -> pf::Id {
                    // The holder is allocated and not freed, so the instance stays valid while
                    // statics are destroyed at exit.
                    static const pf::Id* one = new pf::Id(pf::msg::NSObject::new_(self));
                    return *one;
                  })
          .method(copyUtils::allowsPasteboard,
                  [](LWSecureCopyUtils*, pf::Sel) {
                    auto policy = readyPolicy();
                    // An empty optional equals no policy value, so an engine that is not ready
                    // gives false here without a separate test.
                    return policy == LWPASTEBOARDPOLICY_AUTHORIZED || policy == LWPASTEBOARDPOLICY_WHITELIST;
                  })
          .method(copyUtils::isPasteboardDataOnlyForLanternwayApps,
                  [](LWSecureCopyUtils*, pf::Sel) { return readyPolicy() == LWPASTEBOARDPOLICY_WHITELIST; })
          .method(copyUtils::reportCopyFailed,
                  [](LWSecureCopyUtils*, pf::Sel) {
                    // Readiness is not asked, so a copy refused because the engine is not ready
                    // yet is still reported.
                    if (pf::Id e = engineIfLoaded()) impl::notifyPasteboardOperationFailed(e);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWSecureCopyUtils", &LWSecureCopyUtils::runtimeClass);

pf::Id LWSecureCopyUtils::instance() { return copyUtils::instance(runtimeClass()); }
bool LWSecureCopyUtils::allowsPasteboard() { return copyUtils::allowsPasteboard(instance()); }
bool LWSecureCopyUtils::isPasteboardDataOnlyForLanternwayApps() {
  return copyUtils::isPasteboardDataOnlyForLanternwayApps(instance());
}
void LWSecureCopyUtils::reportCopyFailed() { copyUtils::reportCopyFailed(instance()); }

bool LWSecureCopyUtils::secureServicesAvailable() {
  pf::Id e = engineIfLoaded();
  return e && impl::secureServicesAvailability(e) == 1;
}

std::map<std::string, std::shared_ptr<LWSensitiveData>> LWSecureCopyUtils::securePasteboardKeys() {
  pf::Id e = engineIfLoaded();
  return e ? impl::securePasteboardKeysDict(e) : impl::SecurePasteboardKeys{};
}
