/*
 * Defines the runtime classes for drag items, interactions, sessions and proposals, and adds an
 * interaction list to UIView. Each class is built once, on first use, by binding selectors to
 * small functions over a native object's fields. Interactions learn their view through the
 * messages UIView sends while adding or removing them. Sessions answer questions about their items
 * by asking each item's provider, and a drop session can also load objects from them. Their items
 * and location are filled in from outside, since no message here sets them.
 */
#include "platform/uikit/DragDrop.h"

#include <algorithm>

#include "platform/objects/Array.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/detail/DragState.h"

namespace pf {
namespace di = msg::UIDragItem;
namespace ia = msg::UIInteraction;
namespace ds = msg::UIDragSession;
namespace root = msg::NSObject;

struct DragItemAccess {};

// The provider is read through its getter by the sessions and the loader, so one replaced with
// setItemProvider takes effect at the next question or load.
Class* DragItem::runtimeClass() {
  static Class* cls = ClassBuilder("UIDragItem", "NSObject")
                          .native<DragItem>()
                          .method(di::initWithItemProvider,
                                  [](DragItem* self, Sel, const Id& provider) -> Id {
                                    self->provider_ = provider;
                                    // An initializer returns an owned reference to the object it
                                    // was sent to.
                                    return retain(self);
                                  })
                          .method(di::itemProvider, [](DragItem* self, Sel) { return self->provider_; })
                          .method(di::setItemProvider, [](DragItem* self, Sel, const Id& p) { self->provider_ = p; })
                          .method(di::localObject, [](DragItem* self, Sel) { return self->localObject_; })
                          .method(di::setLocalObject, [](DragItem* self, Sel, const Id& o) { self->localObject_ = o; })
                          .build();
  return cls;
}

Id DragItem::make(const Id& provider) { return di::initWithItemProvider(root::alloc(runtimeClass()), provider); }

// The two interaction classes have no common native base, so their shared methods come from a
// template. Both name this struct as a friend, which lets it reach their private fields.
struct InteractionAccess {
  template <class T>
  static ClassBuilder& common(ClassBuilder& builder) {
    // Returns the unfinished builder, so the caller can add its own methods before build(). The
    // empty willMoveToView gives UIView something to call on each interaction, and didMoveToView
    // with null clears the view on removal.
    return builder.native<T>()
        .method(ia::initWithDelegate,
                [](T* self, Sel, const Id& delegate) -> Id {
                  self->delegate_ = delegate;
                  return retain(self);
                })
        .method(ia::delegate, [](T* self, Sel) { return self->delegate_.lock(); })
        .method(ia::view, [](T* self, Sel) { return self->view_.lock(); })
        .method(ia::willMoveToView, [](T*, Sel, const Id&) {})
        .method(ia::didMoveToView, [](T* self, Sel, const Id& view) { self->view_ = view; });
  }
};

Class* DragInteraction::runtimeClass() {
  static Class* cls = [] {
    // A named object is needed because common() takes the builder by non-const reference, which a
    // temporary can't bind to.
    ClassBuilder builder("UIDragInteraction", "NSObject");
    return InteractionAccess::common<DragInteraction>(builder)
        .method(ia::isEnabled, [](DragInteraction* self, Sel) { return self->enabled_; })
        .method(ia::setEnabled, [](DragInteraction* self, Sel, bool on) { self->enabled_ = on; })
        .build();
  }();
  return cls;
}

Id DragInteraction::make(const Id& delegate) { return ia::initWithDelegate(root::alloc(runtimeClass()), delegate); }

Class* DropInteraction::runtimeClass() {
  static Class* cls = [] {
    ClassBuilder builder("UIDropInteraction", "NSObject");
    return InteractionAccess::common<DropInteraction>(builder).build();
  }();
  return cls;
}

Id DropInteraction::make(const Id& delegate) { return ia::initWithDelegate(root::alloc(runtimeClass()), delegate); }

namespace {

// One item matching one type is enough. An empty item list or an empty type list gives false.
bool anyConforms(const std::vector<Id>& items, const std::vector<std::string>& types) {
  for (const Id& item : items)
    for (const auto& type : types)
      if (msg::NSItemProvider::hasItemConformingToTypeIdentifier(di::itemProvider(item), type)) return true;
  return false;
}

// Puts the same question to each provider as detail::loadObjects does when it picks items, so
// false here means a load of CLS would complete with an empty list.
bool anyLoads(const std::vector<Id>& items, Class* cls) {
  return std::any_of(items.begin(), items.end(), [cls](const Id& item) {
    return msg::NSItemProvider::canLoadObjectOfClass(di::itemProvider(item), cls);
  });
}

// Only its address matters, as a key unique to this association; the value isn't read.
char kInteractionsKey;

}  // namespace

// The location is the point stored when the session was made. The view passed to locationInView is
// ignored, so nothing is converted to that view's coordinates.
Class* DragSession::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIDragSession", "NSObject")
          .native<DragSession>()
          .method(ds::items, [](DragSession* self, Sel) { return self->items_; })
          .method(ds::localContext, [](DragSession* self, Sel) { return self->localContext_; })
          .method(ds::setLocalContext, [](DragSession* self, Sel, const Id& c) { self->localContext_ = c; })
          .method(ds::locationInView, [](DragSession* self, Sel, const Id&) { return self->location_; })
          .method(ds::hasItemsConformingToTypeIdentifiers,
                  [](DragSession* self, Sel, const std::vector<std::string>& types) {
                    return anyConforms(self->items_, types);
                  })
          .method(ds::canLoadObjectsOfClass,
                  [](DragSession* self, Sel, Class* cls) { return anyLoads(self->items_, cls); })
          .build();
  return cls;
}

// Reuses the drag session's selectors for items, location and type questions, so code can send
// those messages to either kind of session. A null localDragSession means the drag wasn't lifted
// by this app process.
Class* DropSession::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIDropSession", "NSObject")
          .native<DropSession>()
          .method(ds::items, [](DropSession* self, Sel) { return self->items_; })
          .method(ds::locationInView, [](DropSession* self, Sel, const Id&) { return self->location_; })
          .method(ds::hasItemsConformingToTypeIdentifiers,
                  [](DropSession* self, Sel, const std::vector<std::string>& types) {
                    return anyConforms(self->items_, types);
                  })
          .method(ds::canLoadObjectsOfClass,
                  [](DropSession* self, Sel, Class* cls) { return anyLoads(self->items_, cls); })
          .method(msg::UIDropSession::localDragSession, [](DropSession* self, Sel) { return self->localDragSession_; })
          .method(msg::UIDropSession::allowsMoveOperation, [](DropSession*, Sel) { return true; })
          .method(msg::UIDropSession::loadObjectsOfClass,
                  [](DropSession* self, Sel, Class* cls, msg::UIDropSession::Completion done) -> Id {
                    // The returned object is the load's progress; the objects themselves arrive
                    // later through the completion.
                    return detail::loadObjects(self->items_, cls, std::move(done));
                  })
          .build();
  return cls;
}

Class* DropProposal::runtimeClass() {
  namespace proposal = msg::UIDropProposal;
  static Class* cls = ClassBuilder("UIDropProposal", "NSObject")
                          .native<DropProposal>()
                          .method(proposal::initWithDropOperation,
                                  [](DropProposal* self, Sel, Integer operation) -> Id {
                                    // Kept as the plain number, with no range check. The driver
                                    // performs a drop only for Copy and Move, so another value
                                    // acts as a refusal.
                                    self->operation_ = operation;
                                    return retain(self);
                                  })
                          .method(proposal::operation, [](DropProposal* self, Sel) { return self->operation_; })
                          .build();
  return cls;
}

// UIView's interactions: kept in an array associated with the view.
PF_LOAD_CODE(viewInteractions) {
  namespace view = msg::UIView;
  Class* viewClass = View::runtimeClass();
  // Returns a copy, empty for a view that has had nothing added, so callers can change it freely;
  // a change counts only once a new array is stored.
  auto list = [](Object* self) -> std::vector<Id> {
    Id list = getAssociatedObject(self, &kInteractionsKey);
    const std::vector<Id>* items = arrayItems(list.get());
    return items ? *items : std::vector<Id>{};
  };
  addMethod(viewClass, view::interactions, [list](Object* self, Sel) { return list(self); });
  addMethod(viewClass, view::addInteraction, [list](Object* self, Sel, const Id& interaction) {
    if (!interaction) return;
    // Holds the view for the length of the call and serves as the argument of both messages.
    Id me = retain(self);
    ia::willMoveToView(interaction, me);
    // Read after willMoveToView, so a change the interaction makes to the list during that message
    // isn't overwritten.
    auto items = list(self);
    items.push_back(interaction);
    setAssociatedObject(self, &kInteractionsKey, makeArray(items), AssociationPolicy::RetainNonatomic);
    // Sent once the array is stored, so an interaction that looks at the view's list from here
    // finds itself in it.
    ia::didMoveToView(interaction, me);
  });
  addMethod(viewClass, view::removeInteraction, [list](Object* self, Sel, const Id& interaction) {
    auto items = list(self);
    // Finds the first match only. An interaction added twice is listed twice, and one removal
    // leaves the other entry.
    auto found = std::find(items.begin(), items.end(), interaction);
    // Removing an interaction this view doesn't hold sends no messages, so its link to another
    // view stays intact.
    if (found == items.end()) return;
    ia::willMoveToView(interaction, nullptr);
    items.erase(found);
    setAssociatedObject(self, &kInteractionsKey, makeArray(items), AssociationPolicy::RetainNonatomic);
    // The null view makes the interaction forget this one, after the list no longer contains it.
    ia::didMoveToView(interaction, nullptr);
  });
}

// Pairs each runtime name with the function that builds its class; the name must match the one
// used in that function.
PF_REGISTER_CLASS("UIDragItem", &DragItem::runtimeClass);
PF_REGISTER_CLASS("UIDragInteraction", &DragInteraction::runtimeClass);
PF_REGISTER_CLASS("UIDropInteraction", &DropInteraction::runtimeClass);
PF_REGISTER_CLASS("UIDragSession", &DragSession::runtimeClass);
PF_REGISTER_CLASS("UIDropSession", &DropSession::runtimeClass);
PF_REGISTER_CLASS("UIDropProposal", &DropProposal::runtimeClass);

}  // namespace pf
