// LanternwayUtil's passcode-extension calls towards the SDK: its app
// information and the result hand-over. The overlay manager's calls are added
// by the overlay (Extension/LanternwayUtil+PasscodeExtension.cpp).

#include "engine/facade/Lanternway.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace cloistra::detail {

void addPasscodeMethods(pf::ClassBuilder& builder) {
  namespace u = cloistra::msg::LanternwayUtil;
  namespace w = lw::msg::LanternwayWrapperPrivate;
  using Self = LanternwayUtil;
  builder
      .method(u::getAppInfo,
              [](Self* self, pf::Sel) {
                pf::Id sdk = heldLanternway(self);
                return sdk ? w::getAppInfo(sdk) : pf::Plist();
              })
      .method(u::postPasscodeExtensionResult, [](Self* self, pf::Sel, const pf::Plist& result) {
        if (pf::Id sdk = heldLanternway(self)) w::postPasscodeExtensionResult(sdk, result);
      });
}

}  // namespace cloistra::detail
