// LanternwayUtil's passcode-extension calls: the overlay manager's, and the
// SDK's app information and result hand-over.

#include "engine/facade/Lanternway.h"
#include "wrapper/Extension/QVSBPasscodeExtensionManager.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace cloistra::detail {

void addPasscodeMethods(pf::ClassBuilder& builder) {
  namespace u = cloistra::msg::LanternwayUtil;
  namespace m = cloistra::msg::QVSBPasscodeExtensionManager;
  namespace w = lw::msg::LanternwayWrapperPrivate;
  using Self = LanternwayUtil;
  auto manager = [] { return QVSBPasscodeExtensionManager::sharedInstance(); };
  builder
      .method(u::isPasscodeExtensionActive,
              [manager](Self*, pf::Sel) { return m::isPasscodeExtensionActive(manager()); })
      .method(u::canAppDisplayPasscodeExtension,
              [manager](Self*, pf::Sel) { return m::canAppDisplayPasscodeExtension(manager()); })
      .method(u::startPasscodeExtension, [manager](Self*, pf::Sel) { m::start(manager()); })
      .method(u::stopPasscodeExtension, [manager](Self*, pf::Sel) { m::stop(manager()); })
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
