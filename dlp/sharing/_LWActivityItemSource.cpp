/*
 * Builds the runtime class of an object that wraps one shared item and answers the share sheet on
 * its behalf. The initializer settles which object is kept; from then on the item source methods
 * decide per request whether to pass the question to that object, hand it over as it is, or answer
 * null. Messages the class does not implement take the runtime's forwarding path to the kept item,
 * so the three forwarding methods have to agree with each other. All of them read the item through
 * one lock shared by every instance.
 */
#include "dlp/sharing/_LWActivityItemSource.h"

#include <mutex>

#include "base/LWLog.h"
#include "dlp/openin/LWDocumentInteractionControllerDelegateProxy.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Sharing.h"

namespace {

namespace is = lw::msg::LWActivityItemSource;
namespace src = pf::msg::UIActivityItemSource;
using ItemSource = LWActivityItemSource;

// The kept item is atomic: a share sheet may ask from another thread.
pf::Mutex& itemLock() {
  static pf::Mutex m;
  return m;
}
// The returned strong reference keeps the item alive after the lock is released, even if
// setOriginalItem: replaces it meanwhile. Callers then message the item without the lock, so app
// code that calls back into this object cannot deadlock.
pf::Id keptItem(ItemSource* self) {
  pf::MutexLock lock(itemLock());
  return self->originalItem;
}

bool isItemSource(const pf::Id& item) {
  return item && pf::msg::NSObject::conformsToProtocol(item, pf::lookUpProtocol("UIActivityItemSource"));
}

pf::Id itemFor(ItemSource* self, const pf::Id& controller, const std::optional<std::string>& type) {
  pf::Id proxy = LWDocumentInteractionControllerDelegateProxy::defaultDelegate();
  // The proxy is asked before the item is touched, so for a refused type the app's own item source
  // method never runs.
  if (!lw::msg::LWDocumentInteractionControllerDelegateProxy::isGoingToShareDocumentWithApplication(proxy,
                                                                                                    type.value_or("")))
    return nullptr;
  pf::Id item = keptItem(self);
  // An item that is itself a source picks its own value for the type, and its answer, null
  // included, is returned as it comes.
  if (isItemSource(item)) return src::itemForActivityType(item, controller, type);
  // A Quick Look preview goes as the URL of its current item; the class is
  // found by name, so the app need not link it.
  pf::Class* preview = pf::lookUpClass("QLPreviewController");
  // When the class is not found, preview is null and the item falls through to be returned as a
  // plain value.
  if (item && preview && pf::msg::NSObject::isKindOfClass(item, preview)) {
    pf::Id current = pf::msg::QLPreviewController::currentPreviewItem(item);
    auto url = current ? pf::msg::QLPreviewController::previewItemURL(current) : std::nullopt;
    // A preview with no current item, or one without a URL, yields null rather than the controller
    // itself.
    return url ? pf::makeURL(*url) : nullptr;
  }
  return item;
}

}  // namespace

pf::Id LWActivityItemSource::make(const pf::Id& item) {
  return is::initWithItem(pf::msg::NSObject::alloc(runtimeClass()), item);
}

pf::Class* LWActivityItemSource::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("_LWActivityItemSource", pf::proxyClass())
          .native<ItemSource>()
          .protocol(pf::lookUpProtocol("UIActivityItemSource"))
          .method(is::initWithItem,
                  [](ItemSource* self, pf::Sel, const pf::Id& item) -> pf::Id {
                    pf::Id kept = item;
                    // A provider is replaced by the item it supplies, once, at this point; later
                    // requests work on that item. The call may run app code, so it comes before
                    // the lock is taken.
                    if (item && pf::msg::NSObject::isKindOfClass(item, pf::ActivityItemProvider::runtimeClass()))
                      kept = pf::msg::UIActivityItemProvider::item(item);
                    pf::MutexLock lock(itemLock());
                    self->originalItem = kept;
                    return self->shared_from_this();
                  })
          .method(is::originalItem, [](ItemSource* self, pf::Sel) { return keptItem(self); })
          .method(is::setOriginalItem,
                  [](ItemSource* self, pf::Sel, const pf::Id& item) {
                    // The item is stored as given: unlike the initializer, this does not unwrap a
                    // provider.
                    pf::MutexLock lock(itemLock());
                    self->originalItem = item;
                  })
          .method(src::placeholderItem,
                  [](ItemSource* self, pf::Sel, const pf::Id& controller) {
                    // The item is read once, so the test and the call see the same object. The
                    // proxy is not consulted for a placeholder, and a plain item serves as its
                    // own.
                    pf::Id item = keptItem(self);
                    return isItemSource(item) ? src::placeholderItem(item, controller) : item;
                  })
          .method(src::itemForActivityType,
                  [](ItemSource* self, pf::Sel, const pf::Id& controller, const std::optional<std::string>& type) {
                    return itemFor(self, controller, type);
                  })
          .method(pf::msg::NSObject::respondsToSelector,
                  [](ItemSource* self, pf::Sel, pf::Sel s) {
                    // The class's own methods count first, then those of the kept item. Callers
                    // that probe before sending would otherwise never reach the item's extra
                    // methods.
                    if (pf::classRespondsToSelector(pf::objectGetClass(self), s)) return true;
                    pf::Id item = keptItem(self);
                    return item && pf::msg::NSObject::respondsToSelector(item, s);
                  })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](ItemSource* self, pf::Sel, pf::Sel s) -> std::shared_ptr<pf::MethodSignature> {
                    // The runtime asks for a signature before it builds an invocation, so without
                    // an item a forwarded message does not get as far as forwardInvocation:.
                    pf::Id item = keptItem(self);
                    return item ? pf::msg::NSObject::methodSignatureForSelector(item, s) : nullptr;
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](ItemSource* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                    static constexpr const char* kMethod = "-[_LWActivityItemSource forwardInvocation:]";
                    const std::string name = pf::selName(invocation->selector());
                    pf::Id item = keptItem(self);
                    // The item is checked again because it may have been replaced since the
                    // signature was given. A message it cannot take is logged and dropped here,
                    // with no exception raised.
                    if (item && pf::msg::NSObject::respondsToSelector(item, invocation->selector())) {
                      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Handling method: %@", kMethod, name);
                      invocation->invokeWithTarget(item);
                    } else {
                      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Unable to handle method: %@", kMethod, name);
                    }
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("_LWActivityItemSource", &LWActivityItemSource::runtimeClass);
