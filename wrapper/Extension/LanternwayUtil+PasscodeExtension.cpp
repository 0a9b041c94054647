// LanternwayUtil(PasscodeExtension): the utility's passcode-extension calls,
// forwarded to the overlay manager. The overlay sits above the utility, so
// it adds these methods to the utility's class when the wrapper loads.

#include "platform/runtime/LoadCode.h"
#include "wrapper/Extension/QVSBPasscodeExtensionManager.h"
#include "wrapper/LanternwayUtil.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace passcodeManager = cloistra::msg::QVSBPasscodeExtensionManager;

pf::Id sharedManager() { return QVSBPasscodeExtensionManager::sharedInstance(); }

}  // namespace

PF_LOAD_CODE(lanternwayUtilPasscodeExtension) {
  pf::Class* cls = LanternwayUtil::runtimeClass();
  pf::addMethod(cls, util::isPasscodeExtensionActive,
                [](pf::Object*, pf::Sel) { return passcodeManager::isPasscodeExtensionActive(sharedManager()); });
  pf::addMethod(cls, util::canAppDisplayPasscodeExtension,
                [](pf::Object*, pf::Sel) { return passcodeManager::canAppDisplayPasscodeExtension(sharedManager()); });
  pf::addMethod(cls, util::startPasscodeExtension,
                [](pf::Object*, pf::Sel) { passcodeManager::start(sharedManager()); });
  pf::addMethod(cls, util::stopPasscodeExtension, [](pf::Object*, pf::Sel) { passcodeManager::stop(sharedManager()); });
}
