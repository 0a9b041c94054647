/*
 * Stands in for the system's drop session so that a drop delegate sees plain types and items even
 * when the drag was wrapped. Questions about types are widened with the prefixed names, items are
 * unwrapped on the way back, and object loading goes through a decorated reading class. Other
 * messages are forwarded to the real session, so the proxy can be used wherever a UIDropSession is
 * expected. Its only state is realObject, set by the initializer and checked before each use, as
 * it may be null.
 */
#include "dlp/drag/LWDropSessionProxy.h"

#include "base/LWLog.h"
#include "dlp/drag/LWDragItemHelper.h"
#include "dlp/drag/LWItemProviderReadingDecorator.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/ForwardingMessages.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/Progress.h"

namespace {

namespace dropProxy = lw::msg::LWDropSessionProxy;
namespace ds = pf::msg::UIDragSession;
namespace dropSession = pf::msg::UIDropSession;
namespace dh = lw::msg::LWDragItemHelper;
namespace deco = lw::msg::LWItemProviderReadingDecorator;
using DropProxy = LWDropSessionProxy;

// The generated reading class of READING.
pf::Class* readingClassFor(pf::Class* reading) {
  return deco::decoratedClass(LWItemProviderReadingDecorator::runtimeClass(), reading);
}

// Whether the real session has S; logs the Error line when not.
bool realResponds(DropProxy* self, pf::Sel s) {
  if (self->realObject && pf::msg::NSObject::respondsToSelector(self->realObject, s)) return true;
  LWLog::lwLogAtLevel(LWLogLevelError, "Wrapped UIDropSession does not implement %@", pf::selName(s));
  return false;
}

}  // namespace

pf::Id LWDropSessionProxy::proxyForObject(const pf::Id& session) {
  return dropProxy::proxyForObject(runtimeClass(), session);
}

pf::Class* LWDropSessionProxy::runtimeClass() {
  // Derives from the proxy root class, which implements very little itself, so session methods not
  // defined here reach forwardInvocation.
  static pf::Class* cls =
      pf::ClassBuilder("LWDropSessionProxy", pf::proxyClass())
          .native<DropProxy>()
          .protocol(pf::lookUpProtocol("UIDropSession"))
          .method(dropProxy::proxyForObject,
                  [](pf::Class* self, pf::Sel, const pf::Id& session) {
                    // Allocating from the receiving class lets a subclass make instances of its
                    // own.
                    return dropProxy::initWithRealObject(pf::msg::NSObject::alloc(self), session);
                  })
          .method(dropProxy::initWithRealObject,
                  [](DropProxy* self, pf::Sel, const pf::Id& session) -> pf::Id {
                    self->realObject = session;
                    return self->shared_from_this();
                  })
          .method(dropProxy::realObject, [](DropProxy* self, pf::Sel) { return self->realObject; })
          .method(ds::items,
                  [](DropProxy* self, pf::Sel) {
                    // Stays unset when the real session is null or lacks the method, which
                    // unwrappedItemsFrom turns into an empty list. Wrapped items are unwrapped
                    // anew at each call, so two reads give different item objects and identity
                    // must not be relied on.
                    std::optional<std::vector<pf::Id>> items;
                    if (self->realObject && pf::msg::NSObject::respondsToSelector(self->realObject, ds::items.sel()))
                      items = ds::items(self->realObject);
                    return dh::unwrappedItemsFrom(LWDragItemHelper::runtimeClass(), items);
                  })
          .method(ds::hasItemsConformingToTypeIdentifiers,
                  [](DropProxy* self, pf::Sel cmd, const std::vector<std::string>& types) {
                    if (!realResponds(self, cmd)) return false;
                    // A wrapped drag registers its types with the prefix, so asking for public.png
                    // alone would miss it. The session is asked for public.png and for the
                    // prefixed public.png, and either one is enough for a yes.
                    std::vector<std::string> extended = types;
                    for (const std::string& type : types)
                      extended.push_back(dh::lwDragTypeFromOriginal(LWDragItemHelper::runtimeClass(), type));
                    return ds::hasItemsConformingToTypeIdentifiers(self->realObject, extended);
                  })
          .method(ds::canLoadObjectsOfClass,
                  [](DropProxy* self, pf::Sel cmd, pf::Class* reading) {
                    if (!realResponds(self, cmd)) return false;
                    // Must use the same reading class as loadObjectsOfClass below, or the answer
                    // here would not foretell what a load can do.
                    return ds::canLoadObjectsOfClass(self->realObject, readingClassFor(reading));
                  })
          .method(dropSession::loadObjectsOfClass,
                  [](DropProxy* self, pf::Sel cmd, pf::Class* reading, dropSession::Completion done) -> pf::Id {
                    if (!realResponds(self, cmd)) {
                      // The completion still runs, with no objects, so a caller waiting for it is
                      // not left hanging.
                      if (done) done({});
                      return pf::Progress::make(0);
                    }
                    return dropSession::loadObjectsOfClass(self->realObject, readingClassFor(reading), std::move(done));
                  })
          .method(pf::msg::NSObject::respondsToSelector,
                  [](DropProxy* self, pf::Sel, pf::Sel s) {
                    // The proxy's own methods count even if the real session lacks them, which is
                    // why their handlers check again through realResponds. The second half keeps
                    // optional methods of the real session discoverable.
                    return pf::classRespondsToSelector(pf::objectGetClass(self), s) ||
                           (self->realObject && pf::msg::NSObject::respondsToSelector(self->realObject, s));
                  })
          .method(pf::msg::NSObject::methodSignatureForSelector,
                  [](DropProxy* self, pf::Sel, pf::Sel s) -> std::shared_ptr<pf::MethodSignature> {
                    // The runtime asks for a signature before it can build the invocation that
                    // forwardInvocation receives; with no real session there is none to give.
                    return self->realObject ? pf::msg::NSObject::methodSignatureForSelector(self->realObject, s)
                                            : nullptr;
                  })
          .method(pf::msg::NSObject::forwardInvocation,
                  [](DropProxy* self, pf::Sel, const std::shared_ptr<pf::Invocation>& invocation) {
                    // The real session's return value is left in the invocation, from which the
                    // runtime hands it to the caller.
                    if (self->realObject) invocation->invokeWithTarget(self->realObject);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWDropSessionProxy", &LWDropSessionProxy::runtimeClass);
