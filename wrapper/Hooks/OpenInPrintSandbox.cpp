// UIDocumentInteractionController(Sandbox) and
// UIPrintInteractionController(Sandbox).

#include "platform/objects/Array.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "wrapper/Hooks/UIKitSandbox.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/SBHookInstaller.h"
#include "wrapper/SBLog.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace doc = pf::msg::UIDocumentInteractionController;
namespace print = pf::msg::UIPrintInteractionController;

// Narrows what the open-in menu and the print check offer to what the policy allows. Both bodies
// ask the system first and then only reduce its answer: apps are removed from the list, and
// printing can turn from available to unavailable but not back. Each Init function adds its sb_
// body before requesting the exchange.
const pf::Replacement kApplications(doc::applications, "sb_");
const pf::Replacement kIsPrintingAvailable(print::isPrintingAvailable, "sb_");

// Removes the apps open-in refuses from the system's list, in place; each
// removal looks at the same index again.
pf::Id applications(pf::Object* self, pf::Sel, bool flag) {
  pf::Id list = SBSystemMessage(pf::objectGetClass(self), doc::applications, kApplications.original())(self, flag);
  // The loop below removes entries in place, which needs a mutable array, so the kind is checked
  // before it starts.
  if (!list || !pf::msg::NSObject::isKindOfClass(list, pf::MutableArray::runtimeClass())) {
    sbLog(SBLogError, "[UIDocumentationInteractionController _application:] has been changed!");
    return list;
  }
  auto util = LanternwayUtil::instance();
  // With apps A, B and C and B refused, removing index 1 moves C into its place. The index
  // therefore stays at 1 and the count is read again; advancing would skip C.
  for (pf::UInteger index = 0; index < pf::msg::NSArray::count(list);) {
    pf::Id app = pf::msg::NSArray::objectAtIndex(list, index);
    const std::string identifier = pf::msg::LSApplicationProxy::applicationIdentifier(app);
    if (util::allowsOpenInWithAppId(util, identifier)) {
      ++index;
    } else {
      pf::msg::NSMutableArray::removeObjectAtIndex(list, index);
    }
  }
  return list;
}

bool isPrintingAvailable(pf::Class* self, pf::Sel) {
  // Here self is the class itself, so the method is held by its isa, the metaclass.
  const bool system = SBSystemMessage(self->isa(), print::isPrintingAvailable, kIsPrintingAvailable.original())(self);
  // The policy is asked only when the system says printing is available.
  return system && util::allowsPrinting(LanternwayUtil::instance());
}

}  // namespace

void UIDocumentInteractionControllerSandboxInit(void) {
  pf::Class* cls = pf::DocumentInteractionController::runtimeClass();
  kApplications.addTo(cls, &applications);
  SBInstallHookFamily("UIDocumentInteractionControllerSandboxInit", "UIDocumentInteractionController", cls,
                      pf::MessageKind::Instance, {{doc::applications.sel(), kApplications.original().sel()}});
}

void UIPrintInteractionControllerSandboxInit(void) {
  pf::Class* cls = pf::PrintInteractionController::runtimeClass();
  kIsPrintingAvailable.addTo(cls, &isPrintingAvailable);
  // MessageKind::Class matches the body above, which receives a pf::Class as self.
  SBInstallHookFamily("UIPrintInteractionControllerSandboxInit", "UIPrintInteractionController", cls,
                      pf::MessageKind::Class,
                      {{print::isPrintingAvailable.sel(), kIsPrintingAvailable.original().sel()}});
}
