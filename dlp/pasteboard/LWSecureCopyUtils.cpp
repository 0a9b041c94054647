#include "dlp/pasteboard/LWSecureCopyUtils.h"

#include "base/LWPolicyValues.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace m = lw::msg::Lanternway_impl;
namespace u = lw::msg::LWSecureCopyUtils;

pf::Id engineIfLoaded() {
  pf::Class* cls = pf::lookUpClass("Lanternway_impl");
  return cls ? m::sharedInstance(cls) : nullptr;
}

// The clipboard policy of a ready engine; none otherwise.
std::optional<std::int64_t> readyPolicy() {
  pf::Id e = engineIfLoaded();
  if (!e || !m::isReady(e)) return std::nullopt;
  return m::pasteboardPolicy(e);
}

}  // namespace

pf::Class* LWSecureCopyUtils::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWSecureCopyUtils")
          .native<LWSecureCopyUtils>()
          .method(u::instance,
                  [](pf::Class* self, pf::Sel) -> pf::Id {
                    static const pf::Id* one = new pf::Id(pf::msg::NSObject::new_(self));
                    return *one;
                  })
          .method(u::allowsPasteboard,
                  [](LWSecureCopyUtils*, pf::Sel) {
                    auto policy = readyPolicy();
                    return policy == LWPASTEBOARDPOLICY_AUTHORIZED || policy == LWPASTEBOARDPOLICY_WHITELIST;
                  })
          .method(u::isPasteboardDataOnlyForLanternwayApps,
                  [](LWSecureCopyUtils*, pf::Sel) { return readyPolicy() == LWPASTEBOARDPOLICY_WHITELIST; })
          .method(u::reportCopyFailed,
                  [](LWSecureCopyUtils*, pf::Sel) {
                    if (pf::Id e = engineIfLoaded()) m::notifyPasteboardOperationFailed(e);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWSecureCopyUtils", &LWSecureCopyUtils::runtimeClass);

pf::Id LWSecureCopyUtils::instance() { return u::instance(runtimeClass()); }
bool LWSecureCopyUtils::allowsPasteboard() { return u::allowsPasteboard(instance()); }
bool LWSecureCopyUtils::isPasteboardDataOnlyForLanternwayApps() {
  return u::isPasteboardDataOnlyForLanternwayApps(instance());
}
void LWSecureCopyUtils::reportCopyFailed() { u::reportCopyFailed(instance()); }

bool LWSecureCopyUtils::secureServicesAvailable() {
  pf::Id e = engineIfLoaded();
  return e && m::secureServicesAvailability(e) == 1;
}

std::map<std::string, std::shared_ptr<LWSensitiveData>> LWSecureCopyUtils::securePasteboardKeys() {
  pf::Id e = engineIfLoaded();
  return e ? m::securePasteboardKeysDict(e) : m::SecurePasteboardKeys{};
}
