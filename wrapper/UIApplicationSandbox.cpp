/*
 * Puts five replacements in front of UIApplication's own methods. Each is first added to the class
 * under an sb_ selector and then exchanged with the system's method, so the plain selector runs
 * the replacement and the sb_ selector reaches the system's code. The replacements log, graft
 * delegates or report activity, and then forward through original().
 */
#include "wrapper/UIApplicationSandbox.h"

#include "platform/app/Application.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Replacement.h"
#include "wrapper/LWWrappedApplicationDelegate.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/QVSBSwapkit.h"
#include "wrapper/SBLog.h"
#include "wrapper/SBRedaction.h"

namespace {

namespace ui = pf::msg::UIApplication;
namespace swap = cloistra::msg::NSObject_QVSBSwapkit;

// Each constant ties a system message to its sb_ counterpart. original() sends the sb_ selector,
// which reaches the system's method only after the exchange; before it, that send would land in
// the replacement itself.
const pf::Replacement kSetDelegate(ui::setDelegate, "sb_");
const pf::Replacement kSendEvent(ui::sendEvent, "sb_");
const pf::Replacement kSetDelegateAssumeOwnership(ui::setDelegateAssumeOwnership, "sb_");
const pf::Replacement kDelegate(ui::delegate, "sb_");
const pf::Replacement kOpenURL(ui::openURL, "sb_");

void setDelegate(pf::Object* self, pf::Sel, const pf::Id& delegate) {
  sbLog(SBLogInfo, "%s: Setting delegate %@", "-[UIApplication(Sandbox) sb_setDelegate:]",
        pf::describe(delegate.get()));
  // Once the wrapper's SDK delegate exists the application keeps its
  // delegate (also against the SDK's own re-assignment while it starts).
  if (LanternwayDelegate()) return;
  // Grafted before it is handed over, so the application receives a delegate that already carries
  // the wrapper's methods.
  UIApplicationDelegateSwizzle(&delegate);
  kSetDelegate.original()(self, delegate);
}

void sandboxSetDelegateAssumeOwnership(pf::Object* self, pf::Sel, const pf::Id& delegate, bool assumeOwnership) {
  sbLog(SBLogInfo, "%s: Setting delegate %@", "-[UIApplication(Sandbox) sb__setDelegate:assumeOwnership:]",
        pf::describe(delegate.get()));
  // Unlike setDelegate above, this path does not look for the SDK delegate: each delegate passed
  // here is grafted and forwarded along with its ownership flag.
  UIApplicationDelegateSwizzle(&delegate);
  kSetDelegateAssumeOwnership.original()(self, delegate, assumeOwnership);
}

pf::Id sandboxDelegate(pf::Object* self, pf::Sel) {
  // Read through original(), because sending the plain selector here would call this function
  // again without end.
  pf::Id current = kDelegate.original()(self);
  sbLog(SBLogError, "%s Returning delegate %@", "-[UIApplication(Sandbox) sb_delegate]", pf::describe(current.get()));
  return current;
}

void sendEvent(pf::Object* self, pf::Sel, const pf::Id& event) {
  // Activity is noted before the event is delivered, so the inactivity state is already up to date
  // when the app's handlers run.
  cloistra::msg::LanternwayUtil::resetInactivity(LanternwayUtil::instance(), event);
  kSendEvent.original()(self, event);
}

bool sandboxOpenURL(pf::Object* self, pf::Sel, const pf::URL& url) {
  sbLog(SBLogInfo, "%s", "-[UIApplication(Sandbox) sb_openURL:]");
  // Written without parameter values; the system still gets the full URL below, and its answer is
  // returned unchanged.
  sbLog(SBLogDebug, "URL: %@", SBRedactedURL(url));
  return kOpenURL.original()(self, url);
}

// Logs a refusal instead of raising it, so one failed pair does not stop the others. These pairs
// are not entered in the record that SBWasExchanged reads.
void exchangeMethods(pf::Class* cls, pf::Sel original, pf::Sel replacement) {
  std::optional<pf::Error> error;
  if (!swap::swizzleMethod(cls, original, replacement, &error))
    sbLog(SBLogWarning, "%@", error ? error->localizedDescription() : std::string("(null)"));
}

}  // namespace

void SBInstallApplicationSandbox() {
  // The static initializer runs once, and concurrent callers wait for it. That matters because a
  // second exchange would put the system's methods back. The result is true even when an exchange
  // was refused, so a refused one is not tried again.
  static const bool installed = [] {
    QVSBInstallSwapkit();
    pf::Class* cls = pf::Application::runtimeClass();
    // All five are added before the first exchange, since an exchange needs both selectors to
    // exist on the class.
    kSetDelegate.addTo(cls, &setDelegate);
    kSendEvent.addTo(cls, &sendEvent);
    kSetDelegateAssumeOwnership.addTo(cls, &sandboxSetDelegateAssumeOwnership);
    kDelegate.addTo(cls, &sandboxDelegate);
    kOpenURL.addTo(cls, &sandboxOpenURL);
    exchangeMethods(cls, ui::setDelegate.sel(), kSetDelegate.original().sel());
    exchangeMethods(cls, ui::sendEvent.sel(), kSendEvent.original().sel());
    exchangeMethods(cls, ui::setDelegateAssumeOwnership.sel(), kSetDelegateAssumeOwnership.original().sel());
    exchangeMethods(cls, ui::delegate.sel(), kDelegate.original().sel());
    exchangeMethods(cls, ui::openURL.sel(), kOpenURL.original().sel());
    return true;
  }();
  (void)installed;
}
