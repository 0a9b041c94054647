// UIDocumentInteractionController(LWMethodSwizzle): while secure open-in is
// in force, presenting a menu puts the delegate proxy in front of the
// controller's delegate, so each target the user picks gets the document or
// the dummy file. The list of exchanged methods is fixed when the registry
// asks for it: with "QV_LW_PROVIDE_SECURE_OPEN_IN" NO nothing is exchanged
// for the life of the process.

#include <atomic>

#include "base/LWLog.h"
#include "dlp/openin/LWDocumentInteractionControllerDelegateProxy.h"
#include "dlp/openin/LWSecureOpenInHelper.h"
#include "dlp/detail/LWReplacementCategory.h"
#include "dlp/openin/detail/LWRememberedDocument.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DocumentControllers.h"

namespace lw::msg::UIDocumentInteractionController {
inline constinit const pf::Message<void()> useSecureOpenIn{"useSecureOpenIn"};
}  // namespace lw::msg::UIDocumentInteractionController

namespace {

namespace dic = pf::msg::UIDocumentInteractionController;
namespace px = lw::msg::LWDocumentInteractionControllerDelegateProxy;
using pf::Object;
using pf::Sel;

std::atomic<bool> gDocumentInteractionSwizzlingEnabled{false};

using lwdlp::systemOf;

// The document a controller showed before it gave a refused target the
// dummy comes back at its next presentation, secure or not.
void giveDocumentBack(const pf::Id& controller) {
  const std::optional<pf::URL> shown = dic::url(controller);
  const std::optional<pf::URL> document = LWDocumentBehind(controller, shown);
  if (document != shown) dic::setURL(controller, document);
}

void useSecureOpenIn(const pf::Id& controller) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Using Secure Open-in");
  giveDocumentBack(controller);
  const std::optional<pf::URL> document = dic::url(controller);
  const std::optional<pf::URL> dummy = LWSecureOpenInHelper::dummyFileForURL(document, false);
  pf::Id proxy = LWDocumentInteractionControllerDelegateProxy::defaultDelegate();
  pf::Id current = dic::delegate(controller);
  if (current && current != proxy) px::setAppLevelDelegate(proxy, current);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Setting up default delegate.",
                      "-[UIDocumentInteractionController(LWMethodSwizzle) useSecureOpenIn]");
  dic::setDelegate(controller, proxy);
  px::setOriginalURL(proxy, document);
  px::setDummyURL(proxy, dummy);
  dic::setName(controller, std::string());
}

// Secure open-in applies to a presentation while the category is switched
// on, the developer provides it and the policies ask for it.
bool secureOpenInApplies() {
  return gDocumentInteractionSwizzlingEnabled && LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn() &&
         LWSecureOpenInHelper::shouldUseSecureOpenIn();
}

template <class... A>
void addPresent(pf::Class* cls, const pf::Message<bool(A...)>& plain) {
  const std::string name = "-[UIDocumentInteractionController(LWMethodSwizzle) lw_original_" + plain.name() + "]";
  pf::addMethod(cls, pf::prefixed(plain, LWReplacementPrefix), [&plain, name](Object* self, Sel cmd, A... args) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", name);
    pf::Id me = pf::retain(self);
    if (secureOpenInApplies()) lw::msg::UIDocumentInteractionController::useSecureOpenIn(me);
    else giveDocumentBack(me);
    return systemOf(plain, cmd)(me, args...);
  });
}

std::vector<std::string> selectorsToSwizzle() {
  if (!LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn()) return {};
  return {dic::presentOptionsMenuFromRect.name(), dic::presentOptionsMenuFromBarButtonItem.name(),
          dic::presentOpenInMenuFromRect.name(), dic::presentOpenInMenuFromBarButtonItem.name(),
          dic::dismissMenuAnimated.name()};
}

}  // namespace

PF_LOAD_CODE(UIDocumentInteractionControllerLWMethodSwizzle) {
  pf::Class* cls = pf::DocumentInteractionController::runtimeClass();
  lwdlp::adoptSwizzlingSupport(cls, gDocumentInteractionSwizzlingEnabled, selectorsToSwizzle);
  pf::addMethod(cls, lw::msg::UIDocumentInteractionController::useSecureOpenIn,
                [](Object* self, Sel) { useSecureOpenIn(pf::retain(self)); });
  addPresent(cls, dic::presentOptionsMenuFromRect);
  addPresent(cls, dic::presentOptionsMenuFromBarButtonItem);
  addPresent(cls, dic::presentOpenInMenuFromRect);
  addPresent(cls, dic::presentOpenInMenuFromBarButtonItem);
  pf::addMethod(
      cls, pf::prefixed(dic::dismissMenuAnimated, LWReplacementPrefix), [](Object* self, Sel cmd, bool animated) {
        LWLog::lwLogAtLevel(LWLogLevelDebug, "%s",
                            "-[UIDocumentInteractionController(LWMethodSwizzle) lw_original_dismissMenuAnimated:]");
        systemOf(dic::dismissMenuAnimated, cmd)(pf::retain(self), animated);
      });
}
