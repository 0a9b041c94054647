/*
 * Builds the runtime class of the pasteboard proxies and decides what a message sent to one turns
 * into. The class methods create a proxy through makeProxy, and the initialiser stores the real
 * pasteboard and the type. For a message the class has no method for, the runtime first asks
 * methodSignatureForSelector and then passes the invocation to forwardInvocation. The SDK type
 * sends it on as it is, while the APP type first asks UIPasteboard which selector to send instead.
 */
#include "dlp/pasteboard/LWUIPasteboardProxy.h"

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "base/LWLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace pasteboardProxy = lw::msg::LWUIPasteboardProxy;
namespace lm = lw::msg::UIPasteboard;

// A nil pasteboard gives nil, not a proxy with nothing behind it, so callers see the same answer
// as from the system's factory.
pf::Id makeProxy(pf::Class* cls, const pf::Id& pasteboard, pf::Integer type) {
  if (!pasteboard) return nullptr;
  return pasteboardProxy::initWithPasteboard(pf::msg::NSObject::alloc(cls), pasteboard, type);
}

void forwardInvocation(LWUIPasteboardProxy* self, const std::shared_ptr<pf::Invocation>& invocation) {
  switch (self->type) {
    case LWUIPasteboardProxyTypeSDK: invocation->invokeWithTarget(self->pasteboard); return;
    case LWUIPasteboardProxyTypeAPP: {
      pf::Sel original = invocation->selector();
      // A mapped setString: comes back as sb_setString:. A selector outside the map, or any
      // selector while the switch is off, comes back unchanged and reaches the system's method.
      pf::Sel mapped = lm::alternativeSelectorFor(pf::Pasteboard::runtimeClass(), original);
      LWLog::logAtLevel(LWLogLevelDebug, "Original Selector: %@ \t Mapped to Selector: %@", pf::selName(original),
                        pf::selName(mapped));
      // Only the selector changes; the arguments stay in the invocation as they were packed, so
      // the mapped method must take the same ones.
      invocation->setSelector(mapped);
      // When the pasteboard lacks the selector the message ends here, with a log entry and no
      // call.
      if (!pf::respondsToSelector(self->pasteboard.get(), mapped)) {
        LWLog::logAtLevel(LWLogLevelDebug, "Logic Error: instance does not respond to swizzled method.");
        return;
      }
      invocation->invokeWithTarget(self->pasteboard);
      return;
    }
    default: LWLog::logAtLevel(LWLogLevelError, "Logic error. Type not set for proxy.");
  }
}

}  // namespace

pf::Id LWUIPasteboardProxy::realPasteboard(const pf::Id& proxy) {
  // The cast gives null for nil and for foreign objects, which are then returned as they came.
  // Unwrapping one level is enough because the initialiser stores only unwrapped pasteboards.
  auto* own = dynamic_cast<LWUIPasteboardProxy*>(proxy.get());
  return own ? own->pasteboard : proxy;
}

pf::Class* LWUIPasteboardProxy::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWUIPasteboardProxy", pf::proxyClass())
          .native<LWUIPasteboardProxy>()
          .method(pasteboardProxy::initWithPasteboard,
                  [](LWUIPasteboardProxy* self, pf::Sel, const pf::Id& pasteboard, pf::Integer type) -> pf::Id {
                    if (!pasteboard) return nullptr;
                    // A factory reached by message may already answer a
                    // proxy: stand for the real pasteboard behind it.
                    self->pasteboard = realPasteboard(pasteboard);
                    self->type = type;
                    return self->shared_from_this();
                  })
          .method(pf::msg::NSObject::init, [](LWUIPasteboardProxy*, pf::Sel) -> pf::Id { return nullptr; })
          .method(pasteboardProxy::proxyForPasteboard,
                  [](pf::Class* self, pf::Sel, const pf::Id& pasteboard) {
                    return makeProxy(self, pasteboard, LWUIPasteboardProxyTypeSDK);
                  })
          .method(pasteboardProxy::proxyForGeneralPasteboard,
                  [](pf::Class* self, pf::Sel) {
                    // This road skips the APP proxy, so library code writing through the result
                    // does not meet the clipboard policy.
                    pf::Id general = lm::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(),
                                                               *pf::UIPasteboardNameGeneral(), false);
                    return makeProxy(self, general, LWUIPasteboardProxyTypeSDK);
                  })
          .method(pasteboardProxy::appProxyForPasteboard,
                  [](pf::Class* self, pf::Sel, const pf::Id& pasteboard) {
                    return makeProxy(self, pasteboard, LWUIPasteboardProxyTypeAPP);
                  })
          .method(pasteboardProxy::pasteboard, [](LWUIPasteboardProxy* self, pf::Sel) { return self->pasteboard; })
          .method(pasteboardProxy::type, [](LWUIPasteboardProxy* self, pf::Sel) { return self->type; })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](LWUIPasteboardProxy* self, pf::Sel, pf::Sel s) {
                    // The signature is looked up for the selector as it was sent, before any
                    // mapping.
                    return pf::msg::NSObject::methodSignatureForSelector(self->pasteboard, s);
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](LWUIPasteboardProxy* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                    forwardInvocation(self, invocation);
                  })
          .method(pf::msg::NSObject::description,
                  [](LWUIPasteboardProxy* self, pf::Sel) {
                    pf::PasteboardName name = pf::msg::UIPasteboard::name(self->pasteboard);
                    return pf::format("UIPastebaordProxy: Type: %@ Name: %@", self->type != 0 ? "APP" : "SDK",
                                      name ? *name : std::string());
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWUIPasteboardProxy", &LWUIPasteboardProxy::runtimeClass);
