// LanternwayUtil's passcode-extension calls towards the SDK: its app
// information and the result hand-over. The overlay manager's calls are added
// by the overlay (Extension/LanternwayUtil+PasscodeExtension.cpp).

#include "engine/facade/Lanternway.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace cloistra::detail {

void addPasscodeMethods(pf::ClassBuilder& builder) {
  namespace util = cloistra::msg::LanternwayUtil;
  namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
  using Self = LanternwayUtil;
  builder
      .method(util::getAppInfo,
              [](Self* self, pf::Sel) {
                pf::Id sdk = heldLanternway(self);
                return sdk ? wrapperPrivate::getAppInfo(sdk) : pf::Plist();
              })
      .method(util::postPasscodeExtensionResult, [](Self* self, pf::Sel, const pf::Plist& result) {
        if (pf::Id sdk = heldLanternway(self)) wrapperPrivate::postPasscodeExtensionResult(sdk, result);
      });
}

}  // namespace cloistra::detail
