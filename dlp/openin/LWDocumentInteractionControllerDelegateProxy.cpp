/*
 * Stands in as the delegate of a document interaction controller and decides, when a target
 * application is chosen, whether the controller gets the real document URL or a dummy one. The
 * app's own delegate is held weakly and receives the messages the proxy does not answer, as well
 * as those it handles itself. The two URLs and the app's delegate have to be stored before sending
 * begins. The choice then records the target and the verdict, and dismissal reads both, reports a
 * refused share and resets everything. One proxy serves the whole process, so this state belongs
 * to one presentation at a time.
 */
#include "dlp/openin/LWDocumentInteractionControllerDelegateProxy.h"

#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "dlp/openin/LWSecureOpenInHelper.h"
#include "dlp/openin/detail/LWRememberedDocument.h"
#include "dlp/policy/LWPolicyReads.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"

namespace {

namespace px = lw::msg::LWDocumentInteractionControllerDelegateProxy;
namespace dic = pf::msg::UIDocumentInteractionController;
namespace did = pf::msg::UIDocumentInteractionControllerDelegate;
using DelegateProxy = LWDocumentInteractionControllerDelegateProxy;
using OptStr = std::optional<std::string>;

constexpr const char* kCanShare = "-[LWDocumentInteractionControllerDelegateProxy canShareDocumentWithApplication:]";

pf::Protocol* delegateProtocol() { return pf::lookUpProtocol("UIDocumentInteractionControllerDelegate"); }

// Works out the verdict from the policies and the whitelist alone and changes no proxy state, so
// it can be asked without starting a share.
bool canShare(const std::string& target) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Application will begin sending document to application %@.", kCanShare,
                      target);
  const LWPolicyRead policies = lwReadPolicies();
  // With no engine, or while not authorized, no open-in policy is applied and sharing is allowed.
  if (!policies.hasEngine() || !policies.authorized()) return true;
  switch (policies.openInPolicy) {
    case LWOPENINPOLICY_AUTHORIZED:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Application is Authorized to share content outside of sandbox.",
                          kCanShare);
      return true;
    // This case goes on to the whitelist check, so a listed target is still allowed under it; it
    // differs from the next case only by the extra log line.
    case LWOPENINPOLICY_UNAUTHORIZED:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: OpenIn Policy is disabled.", kCanShare);
      [[fallthrough]];
    case LWOPENINPOLICY_WHITELIST:
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Check if %@ is in whitelist.", kCanShare, target);
      if (!LWSecureOpenInHelper::isApplicationInWhitelist(target)) {
        LWLog::lwLogAtLevel(LWLogLevelInfo, "%s: Unable to send file to application %@", kCanShare, target);
        return false;
      }
      // Nothing is changed here: the URL is set by the willBeginSendingToApplication handler once
      // it has the verdict.
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Application is whitelist. Changing URL.", kCanShare);
      return true;
    // Any other policy value allows the share.
    default: return true;
  }
}

bool isGoingToShare(DelegateProxy* self, const std::string& target) {
  // Stored before the verdict, because didDismiss needs the target to tell a refused choice from a
  // menu closed without one.
  self->userSelectedApplication = target;
  // For this target the policy is not consulted and the flag keeps its earlier value. After a
  // reset that is false, so the result is false and the dummy URL is used unless the setter raised
  // the flag in between.
  if (target == kLWRemoteOpenInApplicationByCopy) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Trying to share document with %@", target);
  } else {
    self->amICurrentlyAllowedToShareDocuments = canShare(target);
  }
  return self->amICurrentlyAllowedToShareDocuments;
}

// Sends MESSAGE to the app's delegate when it is there and has it.
template <class Sig, class... Args>
void tellAppDelegate(DelegateProxy* self, const pf::Message<Sig>& message, Args&&... args) {
  // Locking the weak reference once keeps the delegate alive through both the check and the send.
  pf::Id delegate = self->appLevelDelegate.lock();
  if (delegate && pf::respondsToSelector(delegate.get(), message)) message(delegate, std::forward<Args>(args)...);
}

// Ends a presentation: gives the controller back to the app's delegate and clears the proxy for
// the next one. The document has to be remembered first, since that step needs both URLs, which
// are cleared below.
void resetDelegate(DelegateProxy* self, const pf::Id& controller) {
  // The controller keeps the dummy URL after a refused target; remember the
  // document so the next presentation offers it again.
  if (self->dummyURL && self->originalURL && dic::url(controller) == self->dummyURL)
    LWRememberDocument(controller, *self->dummyURL, *self->originalURL);
  // Must come before the weak reference is cleared, or the controller would lose the app's
  // delegate. If that delegate is already gone, the controller is left without one.
  dic::setDelegate(controller, self->appLevelDelegate.lock());
  self->appLevelDelegate.reset();
  // A target or flag left over from this presentation would make the next dismissal report a
  // failure that did not happen, or hide one that did.
  self->amICurrentlyAllowedToShareDocuments = false;
  self->userSelectedApplication.reset();
  self->dummyURL.reset();
  self->originalURL.reset();
}

// Shared ending of both menus. The app's delegate hears of the dismissal first, while the proxy is
// still the controller's delegate; the reset comes last because it clears the fields tested here.
void didDismiss(DelegateProxy* self, const pf::Id& controller, const pf::Message<void(const pf::Id&)>& message,
                const char* name) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", name);
  tellAppDelegate(self, message, controller);
  // A target with a false flag means a refused share and is reported. No target means the menu was
  // closed without a choice, and a true flag means the document was allowed; neither is reported.
  if (!self->amICurrentlyAllowedToShareDocuments && self->userSelectedApplication) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "User had selected %@, but document was not shared.",
                        *self->userSelectedApplication);
    LWSecureOpenInHelper::reportOpenInFailed();
  }
  resetDelegate(self, controller);
}

// Holds the strong reference that keeps the shared proxy alive.
struct DefaultDelegate {
  pf::Id proxy;
};

}  // namespace

// Goes through the runtime message, so C++ callers and message senders get the same shared proxy.
pf::Id LWDocumentInteractionControllerDelegateProxy::defaultDelegate() { return px::defaultDelegate(runtimeClass()); }

pf::Class* LWDocumentInteractionControllerDelegateProxy::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWDocumentInteractionControllerDelegateProxy", pf::proxyClass())
          .native<DelegateProxy>()
          .protocol(delegateProtocol())
          .method(px::defaultDelegate,
                  [](pf::Class* self, pf::Sel) {
                    // The holder is allocated once and not deleted here, so static destruction at
                    // exit does not take the proxy away.
                    static auto* holder = new pf::PerProcess<DefaultDelegate>();
                    return holder
                        ->get([self] {
                          return std::make_shared<DefaultDelegate>(
                              DefaultDelegate{px::initProxy(pf::msg::NSObject::alloc(self))});
                        })
                        ->proxy;
                  })
          .method(px::initProxy, [](DelegateProxy* self, pf::Sel) -> pf::Id { return self->shared_from_this(); })
          .method(px::setOriginalURL, [](DelegateProxy* self, pf::Sel, px::OptURL url) { self->originalURL = url; })
          .method(px::originalURL, [](DelegateProxy* self, pf::Sel) { return self->originalURL; })
          .method(px::setDummyURL, [](DelegateProxy* self, pf::Sel, px::OptURL url) { self->dummyURL = url; })
          .method(px::dummyURL, [](DelegateProxy* self, pf::Sel) { return self->dummyURL; })
          .method(px::inUse, [](DelegateProxy* self, pf::Sel) { return self->originalURL && self->dummyURL; })
          .method(px::isGoingToShareDocumentWithApplication,
                  [](DelegateProxy* self, pf::Sel, const std::string& target) { return isGoingToShare(self, target); })
          .method(px::canShareDocumentWithApplication,
                  [](DelegateProxy*, pf::Sel, const std::string& target) { return canShare(target); })
          .method(px::resetDelegateFor,
                  [](DelegateProxy* self, pf::Sel, const pf::Id& controller) { resetDelegate(self, controller); })
          .method(px::appLevelDelegate, [](DelegateProxy* self, pf::Sel) { return self->appLevelDelegate.lock(); })
          .method(px::setAppLevelDelegate,
                  [](DelegateProxy* self, pf::Sel, const pf::Id& d) { self->appLevelDelegate = d; })
          .method(px::amICurrentlyAllowedToShareDocuments,
                  [](DelegateProxy* self, pf::Sel) { return self->amICurrentlyAllowedToShareDocuments; })
          .method(
              px::setAmICurrentlyAllowedToShareDocuments,
              [](DelegateProxy* self, pf::Sel, bool allowed) { self->amICurrentlyAllowedToShareDocuments = allowed; })
          .method(px::userSelectedApplication,
                  [](DelegateProxy* self, pf::Sel) { return self->userSelectedApplication; })
          .method(px::setUserSelectedApplication,
                  [](DelegateProxy* self, pf::Sel, const OptStr& target) { self->userSelectedApplication = target; })
          // The three delegate messages the proxy answers itself.
          .method(did::willBeginSendingToApplication,
                  [](DelegateProxy* self, pf::Sel, const pf::Id& controller, const OptStr& application) {
                    // A missing application becomes an empty string, which still counts as a
                    // chosen target: if it is refused, the dismissal reports a failure.
                    const bool allowed = isGoingToShare(self, application.value_or(""));
                    // Set before the app's delegate is told, so a delegate that reads the
                    // controller's URL sees the one that will be sent. Whichever URL is picked
                    // must have been stored beforehand, as an empty one would be passed on as it
                    // is.
                    dic::setURL(controller, allowed ? self->originalURL : self->dummyURL);
                    // Passes the application as received, so the delegate can still tell a missing
                    // one from an empty name.
                    tellAppDelegate(self, did::willBeginSendingToApplication, controller, application);
                  })
          .method(did::didDismissOptionsMenu,
                  [](DelegateProxy* self, pf::Sel, const pf::Id& controller) {
                    // Passing the message along lets didDismiss forward the same callback that
                    // came in, so the app's delegate hears which menu closed.
                    didDismiss(self, controller, did::didDismissOptionsMenu,
                               "-[LWDocumentInteractionControllerDelegateProxy "
                               "documentInteractionControllerDidDismissOptionsMenu:]");
                  })
          .method(did::didDismissOpenInMenu,
                  [](DelegateProxy* self, pf::Sel, const pf::Id& controller) {
                    didDismiss(self, controller, did::didDismissOpenInMenu,
                               "-[LWDocumentInteractionControllerDelegateProxy "
                               "documentInteractionControllerDidDismissOpenInMenu:]");
                  })
          // Everything else: the app's delegate, or nothing.
          .method(pf::msg::NSObject::respondsToSelector,
                  [](DelegateProxy* self, pf::Sel, pf::Sel s) {
                    // Looks at the class directly, because sending respondsToSelector to self
                    // would come back to this method. Selectors the proxy implements give true
                    // even when the app's delegate lacks them; for the others the answer follows
                    // the delegate and can change once it is gone.
                    if (pf::classRespondsToSelector(pf::objectGetClass(self), s)) return true;
                    pf::Id delegate = self->appLevelDelegate.lock();
                    return delegate && pf::msg::NSObject::respondsToSelector(delegate, s);
                  })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](DelegateProxy* self, pf::Sel, pf::Sel s) -> std::shared_ptr<pf::MethodSignature> {
                    if (pf::Id delegate = self->appLevelDelegate.lock())
                      if (auto signature = pf::msg::NSObject::methodSignatureForSelector(delegate, s)) return signature;
                    // A delegate message for a delegate that is gone is dropped
                    // with a zero answer rather than raising.
                    if (auto d = delegateProtocol()->methodDescription(s, false, true))
                      return pf::MethodSignature::make(d->types);
                    // Reached when neither the delegate nor the protocol's optional instance
                    // methods know the selector.
                    return nullptr;
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](DelegateProxy* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                    // The delegate is looked up again because it may have gone since the signature
                    // was given; the invocation is then left without being invoked.
                    pf::Id delegate = self->appLevelDelegate.lock();
                    if (delegate && pf::msg::NSObject::respondsToSelector(delegate, invocation->selector()))
                      invocation->invokeWithTarget(delegate);
                  })
          .build();
  return cls;
}

// Registers the class under its runtime name, with the function that builds it on first use.
PF_REGISTER_CLASS("LWDocumentInteractionControllerDelegateProxy",
                  &LWDocumentInteractionControllerDelegateProxy::runtimeClass);
