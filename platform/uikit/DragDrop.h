#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/View.h"

namespace pf {

// UIDropOperation.
enum class DropOperation : Integer { Cancel = 0, Forbidden = 1, Copy = 2, Move = 3 };

// A row (or item) of a table or collection view.
struct PF_EXPORT IndexPath {
  Integer section = 0;
  Integer item = 0;
  bool operator==(const IndexPath&) const = default;
};

// The runtime class "UIDragItem": an item provider and a local object. The
// provider may be replaced (`setItemProvider:`), which wrapping code does.
class PF_EXPORT DragItem : public Object {
 public:
  static Class* runtimeClass();
  // alloc + initWithItemProvider: sent.
  static Id make(const Id& provider);

 private:
  friend struct DragItemAccess;
  Id provider_;
  Id localObject_;
};

// The runtime classes "UIDragInteraction" and "UIDropInteraction": a delegate
// (not retained, read through `delegate` at each use) and the view they are
// added to (UIView's `addInteraction:`, added by this library).
class PF_EXPORT DragInteraction : public Object {
 public:
  static Class* runtimeClass();
  static Id make(const Id& delegate);  // alloc + initWithDelegate: sent

 private:
  friend struct InteractionAccess;
  WeakId delegate_;
  WeakId view_;
  bool enabled_ = true;
};

class PF_EXPORT DropInteraction : public Object {
 public:
  static Class* runtimeClass();
  static Id make(const Id& delegate);

 private:
  friend struct InteractionAccess;
  WeakId delegate_;
  WeakId view_;
};

// "UIDragSession" (the source's) and "UIDropSession" (the destination's).
class PF_EXPORT DragSession : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct DragAccess;
  std::vector<Id> items_;
  Id localContext_;
  CGPoint location_{};
};

class PF_EXPORT DropSession : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct DragAccess;
  std::vector<Id> items_;
  Id localDragSession_;
  CGPoint location_{};
};

// "UIDropProposal": the operation a destination proposes.
class PF_EXPORT DropProposal : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct DragAccess;
  Integer operation_ = 0;
};

// "UITableView" and "UICollectionView", as far as drag and drop goes: a drag
// delegate and a drop delegate (not retained, read through their getters).
// Their drops hand the delegate a coordinator ("UITableViewDropCoordinator",
// "UICollectionViewDropCoordinator") with the session, its items and the
// destination index path.
class PF_EXPORT ListView : public View {
 public:
  static Class* tableViewClass();
  static Class* collectionViewClass();
  static Id make(Class* cls, const CGRect& frame);

 private:
  friend struct DragAccess;
  WeakId dragDelegate_;
  WeakId dropDelegate_;
};

class PF_EXPORT DropCoordinator : public Object {
 public:
  static Class* tableCoordinatorClass();
  static Class* collectionCoordinatorClass();

 private:
  friend struct DragAccess;
  Id session_;
  IndexPath destination_{};
};

// The user's drags. A drag lifted in one app process is kept below the
// device ("run/drag/session.plist": the source app, whether it is
// restricted to that app, and each item's representation types, own-process
// ones left out), so a drop in any app process of the device, in any OS
// process, receives it: through new items whose providers offer the
// representations its app is admitted to and load each only when asked,
// from the app process that lifted the drag, which serves the loads while it
// runs and the drag lasts there (detail/DragLoads.h); once it is gone a load
// fails with the provider's -1000 error. In the app process that lifted it,
// the drop receives the source's own items. A drag restricted to its app
// reaches only that app.
class PF_EXPORT DragDriver {
 public:
  // The user lifts from VIEW: each drag interaction of the view asks its
  // delegate dragInteraction:itemsForBeginningSession:, then
  // dragInteraction:sessionIsRestrictedToDraggingApplication:. False when
  // no item is offered.
  static bool userBeginsDrag(const Id& view, CGPoint point = {});
  // The same from a row of a table or collection view, through its drag
  // delegate's ...itemsForBeginningDragSession:atIndexPath: and
  // ...dragSessionIsRestrictedToDraggingApplication:.
  static bool userBeginsRowDrag(const Id& listView, IndexPath row);
  // The user adds the item under POINT to the drag lifted from VIEW in this
  // process (dragInteraction:itemsForAddingToSession:withTouchAtPoint:).
  static bool userAddsToDrag(const Id& view, CGPoint point = {});
  // The user drops the device's current drag onto VIEW: each drop
  // interaction's delegate gets canHandleSession:, sessionDidEnter:,
  // sessionDidUpdate: and, when the proposal copies or moves, performDrop:
  // and concludeDrop:, otherwise sessionDidExit:; then sessionDidEnd:.
  // Answers whether a drop was performed.
  static bool userDrops(const Id& view, CGPoint point = {});
  // The same onto a table or collection view: tableView:performDropWithCoordinator:
  // (or the collection view's) with a coordinator for ROW.
  static bool userDropsOnRow(const Id& listView, IndexPath row);
  // The drag ends without a drop (also cancels a published session).
  static void userCancelsDrag();
};

}  // namespace pf

namespace pf::msg::UIDragItem {
inline constinit const Message<Id(const Id&)> initWithItemProvider{"initWithItemProvider:"};
inline constinit const Message<Id()> itemProvider{"itemProvider"};
inline constinit const Message<void(const Id&)> setItemProvider{"setItemProvider:"};
inline constinit const Message<Id()> localObject{"localObject"};
inline constinit const Message<void(const Id&)> setLocalObject{"setLocalObject:"};
}  // namespace pf::msg::UIDragItem

namespace pf::msg::UIInteraction {
inline constinit const Message<Id(const Id&)> initWithDelegate{"initWithDelegate:"};
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<Id()> view{"view"};
inline constinit const Message<void(const Id&)> willMoveToView{"willMoveToView:"};
inline constinit const Message<void(const Id&)> didMoveToView{"didMoveToView:"};
inline constinit const Message<bool()> isEnabled{"isEnabled"};
inline constinit const Message<void(bool)> setEnabled{"setEnabled:"};
}  // namespace pf::msg::UIInteraction

namespace pf::msg::UIView {
inline constinit const Message<void(const Id&)> addInteraction{"addInteraction:"};
inline constinit const Message<void(const Id&)> removeInteraction{"removeInteraction:"};
inline constinit const Message<std::vector<Id>()> interactions{"interactions"};
}  // namespace pf::msg::UIView

namespace pf::msg::UIDragSession {
inline constinit const Message<std::vector<Id>()> items{"items"};
inline constinit const Message<Id()> localContext{"localContext"};
inline constinit const Message<void(const Id&)> setLocalContext{"setLocalContext:"};
inline constinit const Message<CGPoint(const Id& view)> locationInView{"locationInView:"};
inline constinit const Message<bool(const std::vector<std::string>&)> hasItemsConformingToTypeIdentifiers{
    "hasItemsConformingToTypeIdentifiers:"};
inline constinit const Message<bool(Class*)> canLoadObjectsOfClass{"canLoadObjectsOfClass:"};
}  // namespace pf::msg::UIDragSession

namespace pf::msg::UIDropSession {
using Completion = std::function<void(const std::vector<Id>& objects)>;
inline constinit const Message<Id(Class*, Completion)> loadObjectsOfClass{"loadObjectsOfClass:completion:"};
inline constinit const Message<Id()> localDragSession{"localDragSession"};
inline constinit const Message<bool()> allowsMoveOperation{"allowsMoveOperation"};
}  // namespace pf::msg::UIDropSession

namespace pf::msg::UIDropProposal {
inline constinit const Message<Id(Integer)> initWithDropOperation{"initWithDropOperation:"};
inline constinit const Message<Integer()> operation{"operation"};
}  // namespace pf::msg::UIDropProposal

namespace pf::msg::UIDragInteractionDelegate {
inline constinit const Message<std::vector<Id>(const Id&, const Id&)> itemsForBeginningSession{
    "dragInteraction:itemsForBeginningSession:"};
inline constinit const Message<std::vector<Id>(const Id&, const Id&, const CGPoint&)> itemsForAddingToSession{
    "dragInteraction:itemsForAddingToSession:withTouchAtPoint:"};
inline constinit const Message<bool(const Id&, const Id&)> sessionIsRestrictedToDraggingApplication{
    "dragInteraction:sessionIsRestrictedToDraggingApplication:"};
}  // namespace pf::msg::UIDragInteractionDelegate

namespace pf::msg::UIDropInteractionDelegate {
inline constinit const Message<bool(const Id&, const Id&)> canHandleSession{"dropInteraction:canHandleSession:"};
inline constinit const Message<void(const Id&, const Id&)> sessionDidEnter{"dropInteraction:sessionDidEnter:"};
inline constinit const Message<Id(const Id&, const Id&)> sessionDidUpdate{"dropInteraction:sessionDidUpdate:"};
inline constinit const Message<void(const Id&, const Id&)> sessionDidExit{"dropInteraction:sessionDidExit:"};
inline constinit const Message<void(const Id&, const Id&)> performDrop{"dropInteraction:performDrop:"};
inline constinit const Message<void(const Id&, const Id&)> concludeDrop{"dropInteraction:concludeDrop:"};
inline constinit const Message<void(const Id&, const Id&)> sessionDidEnd{"dropInteraction:sessionDidEnd:"};
}  // namespace pf::msg::UIDropInteractionDelegate

// The table view's and collection view's drag and drop: the same messages
// with "tableView" or "collectionView" as the first keyword.
namespace pf::msg::UITableView {
inline constinit const Message<Id()> dragDelegate{"dragDelegate"};
inline constinit const Message<void(const Id&)> setDragDelegate{"setDragDelegate:"};
inline constinit const Message<Id()> dropDelegate{"dropDelegate"};
inline constinit const Message<void(const Id&)> setDropDelegate{"setDropDelegate:"};
inline constinit const Message<std::vector<Id>(const Id&, const Id&, const IndexPath&)> itemsForBeginningDragSession{
    "tableView:itemsForBeginningDragSession:atIndexPath:"};
inline constinit const Message<std::vector<Id>(const Id&, const Id&, const IndexPath&, const CGPoint&)>
    itemsForAddingToDragSession{"tableView:itemsForAddingToDragSession:atIndexPath:point:"};
inline constinit const Message<bool(const Id&, const Id&)> dragSessionIsRestricted{
    "tableView:dragSessionIsRestrictedToDraggingApplication:"};
inline constinit const Message<void(const Id&, const Id&)> performDropWithCoordinator{
    "tableView:performDropWithCoordinator:"};
}  // namespace pf::msg::UITableView

namespace pf::msg::UICollectionView {
inline constinit const Message<std::vector<Id>(const Id&, const Id&, const IndexPath&)> itemsForBeginningDragSession{
    "collectionView:itemsForBeginningDragSession:atIndexPath:"};
inline constinit const Message<std::vector<Id>(const Id&, const Id&, const IndexPath&, const CGPoint&)>
    itemsForAddingToDragSession{"collectionView:itemsForAddingToDragSession:atIndexPath:point:"};
inline constinit const Message<bool(const Id&, const Id&)> dragSessionIsRestricted{
    "collectionView:dragSessionIsRestrictedToDraggingApplication:"};
inline constinit const Message<void(const Id&, const Id&)> performDropWithCoordinator{
    "collectionView:performDropWithCoordinator:"};
}  // namespace pf::msg::UICollectionView

namespace pf::msg::UIDropCoordinator {
inline constinit const Message<Id()> session{"session"};
inline constinit const Message<std::vector<Id>()> items{"items"};
inline constinit const Message<IndexPath()> destinationIndexPath{"destinationIndexPath"};
}  // namespace pf::msg::UIDropCoordinator
