// UIView(UICalloutBarSandbox) and UIMenuController(Sandbox).

#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/View.h"
#include "platform/runtime/Replacement.h"
#include "wrapper/Hooks/UIKitSandbox.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/SBHookInstaller.h"
#include "wrapper/SBLog.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace edit = pf::msg::UIResponderStandardEditActions;

// Takes the target for Copy and Cut away from the callout bar when the policy refuses the
// pasteboard, and logs the items handed to the menu controller. Each Init function adds a body
// under an sb_ selector, then has SBInstallHookFamily pair it with the system's selector. The
// bodies call on through SBSystemMessage, so the system's own behaviour still runs. They keep no
// state of their own and consult the policy on each call that needs it.
const pf::Replacement kTargetForAction(pf::msg::UICalloutBar::targetForAction, "sb_");
const pf::Replacement kSetMenuItems(pf::msg::UIMenuController::setMenuItems, "sb_");

// Copy and Cut have no target while the pasteboard is refused.
pf::Id targetForAction(pf::Object* self, pf::Sel, pf::Sel action) {
  // The system decides first, so this body can take a target away but never supply one.
  pf::Id target = SBSystemMessage(pf::objectGetClass(self), pf::msg::UICalloutBar::targetForAction,
                                  kTargetForAction.original())(self, action);
  if (!target || util::allowsPasteboard(LanternwayUtil::instance())) return target;
  // With the pasteboard refused, copy and cut end as null, while another action such as paste
  // keeps the target the system found.
  if (action == edit::copy.sel() || action == edit::cut.sel()) {
    sbLog(SBLogInfo, "suppress: %@ on %@", pf::selName(action), pf::objectGetClassName(target.get()));
    return nullptr;
  }
  return target;
}

void setMenuItems(pf::Object* self, pf::Sel, const std::vector<pf::Id>& items) {
  // The items are only logged here; the system then receives them unchanged.
  sbLog(SBLogVerbose, "Setting menu items:");
  for (const pf::Id& item : items)
    sbLog(SBLogVerbose, "title: %@ action: %@", pf::msg::UIMenuItem::title(item),
          pf::selName(pf::msg::UIMenuItem::action(item)));
  SBSystemMessage(pf::objectGetClass(self), pf::msg::UIMenuController::setMenuItems, kSetMenuItems.original())(self,
                                                                                                               items);
}

}  // namespace

void UICalloutBarSandboxInit(void) {
  // The body sits on UIView; only the bar's class exchanges it.
  kTargetForAction.addTo(pf::View::runtimeClass(), &targetForAction);
  // The class is looked up by name, and the pair lists the system's selector before the sb_ one.
  SBInstallHookFamily("UICalloutBarSandboxInit", "UICalloutBar", pf::lookUpClass("UICalloutBar"),
                      pf::MessageKind::Instance,
                      {{pf::msg::UICalloutBar::targetForAction.sel(), kTargetForAction.original().sel()}});
}

void UIMenuControllerSandboxInit(void) {
  pf::Class* cls = pf::EditMenu::menuControllerClass();
  kSetMenuItems.addTo(cls, &setMenuItems);
  SBInstallHookFamily("UIMenuControllerSandboxInit", "UIMenuController", cls, pf::MessageKind::Instance,
                      {{pf::msg::UIMenuController::setMenuItems.sel(), kSetMenuItems.original().sel()}});
}
