/*
 * Stands as a session's delegate and passes messages on to another object that can be set,
 * replaced or cleared while the session lives. As a proxy it handles few messages itself; the rest
 * take the runtime's forwarding steps, first the direct target, then the signature and the
 * invocation. Each step fetches the delegate afresh, since it is held weakly and may disappear
 * between two of them.
 */
#include "network/protocol/LWURLSessionDelegatePlaceholder.h"

#include "platform/network/URLSession.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Runtime.h"

namespace {
using Placeholder = LWURLSessionDelegatePlaceholder;
namespace ph = lw::msg::LWURLSessionDelegatePlaceholder;
}  // namespace

pf::Id LWURLSessionDelegatePlaceholder::make() {
  return pf::msg::NSObject::init(pf::msg::NSObject::alloc(runtimeClass()));
}

// The result is a strong reference, so the delegate stays alive while the caller uses it; null if
// it is gone or was never set.
pf::Id LWURLSessionDelegatePlaceholder::currentDelegate() const {
  pf::MutexLock lock(mutex_);
  return delegate_.lock();
}

void LWURLSessionDelegatePlaceholder::replaceDelegate(const pf::Id& delegate) {
  {
    pf::MutexLock lock(mutex_);
    delegate_ = delegate;
  }
  // Clearing the delegate keeps the last class on purpose of the signature lookup below, which
  // still needs it for messages that arrive afterwards.
  if (delegate) delegateClass = pf::objectGetClass(delegate.get());
}

pf::Class* LWURLSessionDelegatePlaceholder::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWURLSessionDelegatePlaceholder", pf::proxyClass())
          .native<LWURLSessionDelegatePlaceholder>()
          .protocol(pf::urlSessionDelegateProtocol())
          .protocol(pf::urlSessionTaskDelegateProtocol())
          .protocol(pf::urlSessionDataDelegateProtocol())
          .method(pf::msg::NSObject::init, [](Placeholder* self, pf::Sel) { return pf::retain(self); })
          .method(ph::delegate, [](Placeholder* self, pf::Sel) { return self->currentDelegate(); })
          .method(ph::setDelegate,
                  [](Placeholder* self, pf::Sel, const pf::Id& delegate) { self->replaceDelegate(delegate); })
          .method(pf::msg::NSObject::respondsToSelector,
                  [](Placeholder* self, pf::Sel, pf::Sel s) {
                    // With no delegate every selector is denied, and a session then falls back on
                    // its default behaviour for that callback.
                    pf::Id delegate = self->currentDelegate();
                    return delegate && pf::msg::NSObject::respondsToSelector(delegate, s);
                  })
          .method(pf::msg::NSObject::forwardingTargetForSelector,
                  [](Placeholder* self, pf::Sel, pf::Sel s) -> pf::Id {
                    pf::Id delegate = self->currentDelegate();
                    // Null here sends the runtime on to the signature and invocation steps.
                    return delegate && pf::msg::NSObject::respondsToSelector(delegate, s) ? delegate : nullptr;
                  })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](Placeholder* self, pf::Sel, pf::Sel s) -> std::shared_ptr<pf::MethodSignature> {
                    pf::Class* described = self->delegateClass.load();
                    // A living delegate's class wins over the remembered one, which serves only
                    // once the delegate is gone. If there has never been a delegate, no signature
                    // is returned.
                    if (pf::Id delegate = self->currentDelegate()) described = pf::objectGetClass(delegate.get());
                    return described ? pf::msg::NSObject::instanceMethodSignatureForSelector(described, s) : nullptr;
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](Placeholder* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                    // The delegate may have gone since the signature was given, so it is checked
                    // once more; without one the message is dropped and no exception is raised.
                    pf::Id delegate = self->currentDelegate();
                    if (delegate &&
                        pf::msg::NSObject::respondsToSelector(delegate, pf::msg::NSInvocation::selector(invocation)))
                      pf::msg::NSInvocation::invokeWithTarget(invocation, delegate);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWURLSessionDelegatePlaceholder", &LWURLSessionDelegatePlaceholder::runtimeClass);
