/*
 * Turns the answer to a relayed challenge into a call of the private session's completion handler.
 * The initializer stores the handler, each sender method picks a disposition and a credential, and
 * all of them meet in answer, which uses the handler up. Answers may come from different threads,
 * so the handler is touched only under the lock.
 */
#include "network/protocol/LWURLProtocolChallengeSender.h"

#include "platform/network/URLAuthentication.h"
#include "platform/network/URLTypes.h"
#include "platform/runtime/Runtime.h"

namespace {
namespace snd = pf::msg::NSURLAuthenticationChallengeSender;
using ChallengeSender = LWURLProtocolChallengeSender;
}  // namespace

void LWURLProtocolChallengeSender::answer(std::int64_t disposition, const pf::Id& credential) {
  pf::ChallengeCompletion handler;
  {
    pf::MutexLock lock(mutex_);
    // The swap leaves the member empty in the same locked step, so of two answers racing each
    // other only one finds a handler.
    handler.swap(handler_);
  }
  // Called after the lock is released, so a handler that leads back to this sender cannot
  // deadlock.
  if (handler) handler(disposition, credential);
}

pf::Id LWURLProtocolChallengeSender::make(const pf::ChallengeCompletion& handler) {
  return lw::msg::LWURLProtocolChallengeSender::initWithCompletionHandler(pf::msg::NSObject::alloc(runtimeClass()),
                                                                          handler);
}

pf::Class* LWURLProtocolChallengeSender::runtimeClass() {
  // A local static is initialized once even when several threads ask at the same time.
  static pf::Class* cls =
      pf::ClassBuilder("LWURLProtocolChallengeSender")
          .native<LWURLProtocolChallengeSender>()
          .protocol(pf::urlAuthenticationChallengeSenderProtocol())
          .method(lw::msg::LWURLProtocolChallengeSender::initWithCompletionHandler,
                  [](ChallengeSender* self, pf::Sel, const pf::ChallengeCompletion& handler) -> pf::Id {
                    pf::MutexLock lock(self->mutex_);
                    self->handler_ = handler;
                    return pf::retain(self);
                  })
          .method(snd::useCredential,
                  [](ChallengeSender* self, pf::Sel, const pf::Id& credential, const pf::Id&) {
                    self->answer(pf::NSURLSessionAuthChallengeUseCredential, credential);
                  })
          .method(snd::continueWithoutCredential,
                  [](ChallengeSender* self, pf::Sel, const pf::Id&) {
                    // Going on without a credential is expressed as using a null one; the session
                    // has no separate disposition for it.
                    self->answer(pf::NSURLSessionAuthChallengeUseCredential, nullptr);
                  })
          .method(snd::cancelAuthenticationChallenge,
                  [](ChallengeSender* self, pf::Sel, const pf::Id&) {
                    self->answer(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
                  })
          .method(snd::performDefaultHandling,
                  [](ChallengeSender* self, pf::Sel, const pf::Id&) {
                    self->answer(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
                  })
          .method(snd::rejectProtectionSpaceAndContinue,
                  [](ChallengeSender* self, pf::Sel, const pf::Id&) {
                    self->answer(pf::NSURLSessionAuthChallengeRejectProtectionSpace, nullptr);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWURLProtocolChallengeSender", &LWURLProtocolChallengeSender::runtimeClass);
