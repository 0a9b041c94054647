/*
 * Builds the classes that stand in for an app's drag and drop delegates and apply the engine's
 * policy to their answers. Each decorated method calls the original delegate through its layer,
 * then wraps the dragged items, forces the restriction or passes the answer on. The decorator for
 * plain interactions also replaces each drop session with a proxy before the delegate sees it,
 * while the table and collection decorators share one template and pass their arguments unchanged.
 * The policy is asked for at each call, so a change applies without rebuilding a class.
 */
#include "dlp/drag/LWDragAndDropInteractionHelper.h"

#include "base/LWEngineMessages.h"
#include "dlp/drag/LWDragItemHelper.h"
#include "dlp/drag/LWDropSessionProxy.h"
#include "engine/hooks/LWDecorator.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"

namespace {

namespace drag = pf::msg::UIDragInteractionDelegate;
namespace drop = pf::msg::UIDropInteractionDelegate;
namespace ih = lw::msg::LWDragAndDropInteractionHelper;
using Items = std::vector<pf::Id>;
using Layer = LWDecoratorLayer;
using Obj = pf::Object;
using IdRef = const pf::Id&;

constexpr std::int64_t kInsideApp = 1;
constexpr std::int64_t kWrapped = 2;

// Without an engine the answer is 0, which matches neither constant, so items stay unwrapped and
// the delegate decides about the restriction.
std::int64_t policyType() {
  pf::Id engine = lw::engineInstance();
  return engine ? lw::msg::Lanternway_impl::dragAndDropPolicyType(engine) : 0;
}

// The session proxy the decorated delegate makes for one call.
pf::Id sessionProxy(Obj* self, IdRef session) {
  // Sent as a message to the decorated delegate itself, so it works only on a class that has this
  // method; here interactionDecorator alone adds it.
  return lw::msg::LWDragAndDropInteractionDelegateProxy::dropSessionProxyFrom(self, session);
}

// The items methods: the delegate's items, wrapped under policy 2; none
// when it has no method of its own.
template <class... A>
Items offered(const Layer& layer, Obj* self, const pf::Message<Items(A...)>& message, const std::decay_t<A>&... args) {
  // The argument types are written with decay_t, which takes no part in deduction, so A comes from
  // the message alone and the arguments convert to it. An empty optional means the delegate lacks
  // the method, and the empty list returned then offers nothing to drag.
  auto items = layer.callOriginal(self, message, args...);
  return items ? ih::wrappedDragItemsFromOriginalItems(LWDragAndDropInteractionHelper::runtimeClass(), *items)
               : Items{};
}

// The restriction: YES under policy 1 without asking; else the delegate's answer, NO without one.
template <class... A>
bool restricted(const Layer& layer, Obj* self, const pf::Message<bool(A...)>& message, const std::decay_t<A>&... args) {
  // Under policy 1 the answer is YES even where the delegate would say NO, and the delegate is not
  // called. Under policy 2 its own answer counts, and a delegate without the method gives NO.
  if (ih::dragSessionIsRestrictedToDraggingApplication(LWDragAndDropInteractionHelper::runtimeClass())) return true;
  return layer.callOriginal(self, message, args...).value_or(false);
}

// A drop notice handed on with a session proxy.
LWDecoratorClassBuilder& dropNotice(LWDecoratorClassBuilder& builder, const pf::Message<void(IdRef, IdRef)>& message) {
  // The message is captured by reference and used long after this function returns, so callers
  // must pass a namespace-scope message and never a temporary or a local copy.
  return builder.method(message, [&message](const Layer& layer, Obj* self, IdRef interaction, IdRef session) {
    layer.callOriginal(self, message, interaction, sessionProxy(self, session));
  });
}

// The message set comes in as a type, so the lambdas reach its static members without capturing
// anything and one body serves both kinds of list.
template <class ListMessages>
pf::Class* listDecorator(const char* name, const char* dragProtocol, const char* dropProtocol) {
  using L = ListMessages;
  // Both protocols go on one class, so a single decorator can stand in for the drag delegate as
  // well as the drop delegate.
  return LWDecoratorClassBuilder(name)
      .protocol(pf::lookUpProtocol(dragProtocol))
      .protocol(pf::lookUpProtocol(dropProtocol))
      .method(L::itemsForBeginningDragSession,
              [](const Layer& layer, Obj* self, IdRef view, IdRef session, const pf::IndexPath& path) {
                return offered(layer, self, L::itemsForBeginningDragSession, view, session, path);
              })
      .method(L::itemsForAddingToDragSession,
              [](const Layer& layer, Obj* self, IdRef view, IdRef session, const pf::IndexPath& path,
                 const pf::CGPoint& point) {
                return offered(layer, self, L::itemsForAddingToDragSession, view, session, path, point);
              })
      .method(L::dragSessionIsRestricted,
              [](const Layer& layer, Obj* self, IdRef view, IdRef session) {
                return restricted(layer, self, L::dragSessionIsRestricted, view, session);
              })
      .method(L::performDropWithCoordinator,
              [](const Layer& layer, Obj* self, IdRef view, IdRef coordinator) {
                // The coordinator is handed on as it came: this decorator has no session proxy
                // method, unlike the one for plain interactions.
                layer.callOriginal(self, L::performDropWithCoordinator, view, coordinator);
              })
      .build();
}

// The members are references bound to the platform's own message constants, so nothing is copied.
// Their names must match those in CollectionMessages, since listDecorator looks them up by name.
struct TableMessages {
  static constexpr const auto& itemsForBeginningDragSession = pf::msg::UITableView::itemsForBeginningDragSession;
  static constexpr const auto& itemsForAddingToDragSession = pf::msg::UITableView::itemsForAddingToDragSession;
  static constexpr const auto& dragSessionIsRestricted = pf::msg::UITableView::dragSessionIsRestricted;
  static constexpr const auto& performDropWithCoordinator = pf::msg::UITableView::performDropWithCoordinator;
};
struct CollectionMessages {
  static constexpr const auto& itemsForBeginningDragSession = pf::msg::UICollectionView::itemsForBeginningDragSession;
  static constexpr const auto& itemsForAddingToDragSession = pf::msg::UICollectionView::itemsForAddingToDragSession;
  static constexpr const auto& dragSessionIsRestricted = pf::msg::UICollectionView::dragSessionIsRestricted;
  static constexpr const auto& performDropWithCoordinator = pf::msg::UICollectionView::performDropWithCoordinator;
};

}  // namespace

// Wraps under policy 2 only; under any other value, including the 0 of a missing engine, the
// caller gets its items back unchanged.
std::vector<pf::Id> LWDragAndDropInteractionHelper::wrappedDragItemsFromOriginalItems(
    const std::vector<pf::Id>& items) {
  if (policyType() != kWrapped) return items;
  return lw::msg::LWDragItemHelper::wrappedItemsFromOriginalItems(LWDragItemHelper::runtimeClass(), items);
}

// Restricts under policy 1 only. The wrapping policy therefore does not confine a drag to the app
// by itself.
bool LWDragAndDropInteractionHelper::dragSessionIsRestrictedToDraggingApplication() {
  return policyType() == kInsideApp;
}

// The class is built inside the initializer of a static local, so the language guarantees one
// build even when several threads ask first at the same time.
pf::Class* LWDragAndDropInteractionHelper::interactionDecorator() {
  static pf::Class* cls = [] {
    LWDecoratorClassBuilder builder("LWDragAndDropInteractionDelegateProxy");
    builder.protocol(pf::lookUpProtocol("UIDragInteractionDelegate"))
        .protocol(pf::lookUpProtocol("UIDropInteractionDelegate"))
        .method(drag::itemsForBeginningSession,
                [](const Layer& layer, Obj* self, IdRef interaction, IdRef session) {
                  return offered(layer, self, drag::itemsForBeginningSession, interaction, session);
                })
        .method(drag::itemsForAddingToSession,
                [](const Layer& layer, Obj* self, IdRef interaction, IdRef session, const pf::CGPoint& point) {
                  return offered(layer, self, drag::itemsForAddingToSession, interaction, session, point);
                })
        .method(drag::sessionIsRestrictedToDraggingApplication,
                [](const Layer& layer, Obj* self, IdRef interaction, IdRef session) {
                  return restricted(layer, self, drag::sessionIsRestrictedToDraggingApplication, interaction, session);
                })
        .method(drop::sessionDidUpdate,
                [](const Layer& layer, Obj* self, IdRef interaction, IdRef session) -> pf::Id {
                  // The delegate's proposal is used when it gives one; the empty optional of a
                  // delegate without the method leads to the proposal made below.
                  if (auto proposal =
                          layer.callOriginal(self, drop::sessionDidUpdate, interaction, sessionProxy(self, session)))
                    return *proposal;
                  // The method has to return a proposal object, so one with operation 0 is made
                  // for a delegate that has no say of its own.
                  return pf::msg::UIDropProposal::initWithDropOperation(
                      pf::msg::NSObject::alloc(pf::DropProposal::runtimeClass()), 0);
                })
        .method(drop::canHandleSession,
                [](const Layer& layer, Obj* self, IdRef interaction, IdRef session) {
                  // A delegate without this method counts as able to handle the session, whereas
                  // the restriction above falls back to NO.
                  return layer.callOriginal(self, drop::canHandleSession, interaction, sessionProxy(self, session))
                      .value_or(true);
                })
        .method(lw::msg::LWDragAndDropInteractionDelegateProxy::dropSessionProxyFrom,
                [](const Layer&, Obj*, IdRef session) { return LWDropSessionProxy::proxyForObject(session); });
    // These five notices share one signature and return nothing, so one helper covers them. The
    // list holds pointers because dropNotice keeps a reference to each message; copies in the list
    // would be gone after the loop while the class still used them.
    for (const auto* notice :
         {&drop::performDrop, &drop::sessionDidEnter, &drop::sessionDidExit, &drop::concludeDrop, &drop::sessionDidEnd})
      dropNotice(builder, *notice);
    return builder.build();
  }();
  return cls;
}

// Built on first use and cached; collectionViewDecorator does the same with the other message set,
// so a method added to listDecorator reaches both classes.
pf::Class* LWDragAndDropInteractionHelper::tableViewDecorator() {
  static pf::Class* cls = listDecorator<TableMessages>("LWTableViewDragAndDropDelegateProxy", "UITableViewDragDelegate",
                                                       "UITableViewDropDelegate");
  return cls;
}

pf::Class* LWDragAndDropInteractionHelper::collectionViewDecorator() {
  static pf::Class* cls = listDecorator<CollectionMessages>(
      "LWCollectionViewDragAndDropDelegateProxy", "UICollectionViewDragDelegate", "UICollectionViewDropDelegate");
  return cls;
}

// The items and restriction helpers above call this class through messages, so both methods must
// be registered here for the decorators to work.
pf::Class* LWDragAndDropInteractionHelper::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWDragAndDropInteractionHelper")
          .method(ih::wrappedDragItemsFromOriginalItems,
                  [](pf::Class*, pf::Sel, const Items& items) { return wrappedDragItemsFromOriginalItems(items); })
          .method(ih::dragSessionIsRestrictedToDraggingApplication,
                  [](pf::Class*, pf::Sel) { return dragSessionIsRestrictedToDraggingApplication(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWDragAndDropInteractionHelper", &LWDragAndDropInteractionHelper::runtimeClass);
// The name in each of these registrations repeats the one given to its builder above, so the two
// have to be changed together.
PF_REGISTER_CLASS("LWDragAndDropInteractionDelegateProxy", &LWDragAndDropInteractionHelper::interactionDecorator);
PF_REGISTER_CLASS("LWTableViewDragAndDropDelegateProxy", &LWDragAndDropInteractionHelper::tableViewDecorator);
PF_REGISTER_CLASS("LWCollectionViewDragAndDropDelegateProxy", &LWDragAndDropInteractionHelper::collectionViewDecorator);
