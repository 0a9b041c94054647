/*
 * Stands in front of the app's session delegate and funnels authentication challenges into one
 * task-level method. That method wraps the completion handler, then offers the challenge to the
 * app's session-level method, its task-level method or default handling, in that order. The
 * wrapped handler first answers the sender of the challenge stored on the task, then clears it,
 * then calls the original handler. Other messages are forwarded to the app's delegate, which the
 * proxy holds strongly.
 */
#include "network/session/LWURLSessionDelegateProxy.h"

#include "network/protocol/LWURLProtocolAdditions.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Runtime.h"

namespace {
namespace delegateProxy = lw::msg::LWURLSessionDelegateProxy;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace sd = pf::msg::NSURLSessionDelegate;
namespace snd = pf::msg::NSURLAuthenticationChallengeSender;
using SessionDelegateProxy = LWURLSessionDelegateProxy;

bool responds(const pf::Id& object, pf::Sel s) { return object && pf::msg::NSObject::respondsToSelector(object, s); }

// The app's answer also reaches the sender of the task's current challenge.
pf::ChallengeCompletion wrapChallengeHandler(const pf::ChallengeCompletion& handler, const pf::Id& task) {
  // Handler and task are captured by value, because the app may answer long after the delegate
  // method has returned.
  return [handler, task](std::int64_t disposition, const pf::Id& credential) {
    namespace tk = lw::msg::NSURLSessionTask_LW;
    // A task without a stored challenge, or no task at all, skips the sender and goes straight to
    // the handler.
    if (pf::Id current = task ? tk::lw_currentChallenge(task) : nullptr) {
      pf::Id sender = pf::msg::NSURLAuthenticationChallenge::sender(current);
      switch (disposition) {
        case pf::NSURLSessionAuthChallengeUseCredential: snd::useCredential(sender, credential, current); break;
        case pf::NSURLSessionAuthChallengePerformDefaultHandling: snd::performDefaultHandling(sender, current); break;
        case pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge:
          snd::cancelAuthenticationChallenge(sender, current);
          break;
        case pf::NSURLSessionAuthChallengeRejectProtectionSpace:
          snd::rejectProtectionSpaceAndContinue(sender, current);
          break;
        // An unknown disposition tells the sender nothing, yet it still reaches the handler below.
        default: break;
      }
    }
    // Cleared before the handler runs, so a challenge stored while the handler works is not wiped
    // out afterwards.
    if (task) tk::setLw_currentChallenge(task, nullptr);
    if (handler) handler(disposition, credential);
  };
}

// Picks out the methods the platform treats as belonging to the connection rather than to one
// request. Server trust gives true, HTTP Basic gives false. A challenge without a protection space
// has an empty method and counts as task level.
bool isSessionLevel(const pf::Id& challenge) {
  pf::Id space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
  const std::string method = space ? pf::msg::NSURLProtectionSpace::authenticationMethod(space) : std::string();
  return method == "NSURLAuthenticationMethodNTLM" || method == "NSURLAuthenticationMethodNegotiate" ||
         method == pf::kNSURLAuthenticationMethodClientCertificate ||
         method == pf::kNSURLAuthenticationMethodServerTrust;
}
}  // namespace

pf::Id LWURLSessionDelegateProxy::make(const pf::Id& delegate) {
  return delegateProxy::initWithDelegate(pf::msg::NSObject::alloc(runtimeClass()), delegate);
}

pf::Class* LWURLSessionDelegateProxy::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWURLSessionDelegateProxy", pf::proxyClass())
          .native<LWURLSessionDelegateProxy>()
          .protocol(pf::urlSessionDelegateProtocol())
          .protocol(pf::urlSessionTaskDelegateProtocol())
          .method(delegateProxy::initWithDelegate,
                  [](SessionDelegateProxy* self, pf::Sel, const pf::Id& delegate) -> pf::Id {
                    self->originalDelegate = delegate;
                    return pf::retain(self);
                  })
          .method(delegateProxy::originalDelegate,
                  [](SessionDelegateProxy* self, pf::Sel) { return self->originalDelegate; })
          .method(pf::msg::NSObject::respondsToSelector,
                  [](SessionDelegateProxy* self, pf::Sel, pf::Sel s) {
                    // The platform falls back to the task-level method when the session-level one
                    // is missing. Claiming the first and denying the second therefore brings both
                    // kinds here, where the task is known, whatever the app itself implements.
                    if (s == td::didReceiveChallenge.sel()) return true;
                    if (s == sd::didReceiveChallenge.sel()) return false;
                    // For any other selector the proxy mirrors the app's delegate, so the session
                    // sees the same optional methods as without the proxy. With no delegate the
                    // answer is false.
                    return responds(self->originalDelegate, s);
                  })
          .method(pf::msg::NSObject::forwardingTargetForSelector,
                  [](SessionDelegateProxy* self, pf::Sel, pf::Sel) { return self->originalDelegate; })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](SessionDelegateProxy* self, pf::Sel, pf::Sel s) -> std::shared_ptr<pf::MethodSignature> {
                    // The signature has to come from the app's delegate, since the proxy does not
                    // implement the forwarded methods itself.
                    return self->originalDelegate
                               ? pf::msg::NSObject::methodSignatureForSelector(self->originalDelegate, s)
                               : nullptr;
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](SessionDelegateProxy*, pf::Sel, const std::shared_ptr<pf::Invocation>&) {})
          .method(delegateProxy::wrapCompletionHandler,
                  [](SessionDelegateProxy*, pf::Sel, const pf::ChallengeCompletion& handler, const pf::Id& task) {
                    return wrapChallengeHandler(handler, task);
                  })
          .method(delegateProxy::isSessionLevelChallenge,
                  [](SessionDelegateProxy*, pf::Sel, const pf::Id& challenge) { return isSessionLevel(challenge); })
          .method(td::didReceiveChallenge,
                  [](SessionDelegateProxy* self, pf::Sel, const pf::Id& session, const pf::Id& task,
                     const pf::Id& challenge, pf::ChallengeCompletion handler) {
                    // Wrapped before the branch is chosen, so each of the three outcomes below
                    // also answers the stored challenge.
                    pf::ChallengeCompletion wrapped = delegateProxy::wrapCompletionHandler(self, handler, task);
                    const pf::Id& app = self->originalDelegate;
                    // A server trust challenge goes to the app's session-level method if there is
                    // one. An app with just the task-level method gets it in the second branch, as
                    // it would from the platform.
                    if (delegateProxy::isSessionLevelChallenge(self, challenge) &&
                        responds(app, sd::didReceiveChallenge.sel())) {
                      sd::didReceiveChallenge(app, session, challenge, wrapped);
                    } else if (responds(app, td::didReceiveChallenge.sel())) {
                      td::didReceiveChallenge(app, session, task, challenge, wrapped);
                    } else {
                      // Nobody in the app can answer, so the proxy must: a challenge whose handler
                      // is never called leaves the task waiting.
                      wrapped(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
                    }
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWURLSessionDelegateProxy", &LWURLSessionDelegateProxy::runtimeClass);
