/*
 * Simulates a user's drag from lift to drop, both inside one app process and between app processes
 * of a device. A lift asks the source's delegate for items, keeps them in a record held once per
 * OS process, and publishes a description of them in a session file on the device. A drop first
 * looks at that record and, if it belongs to another app or is empty, rebuilds the items from the
 * file with providers that load on request. The record must be filled before publishing, since
 * publishing takes the session identifier from it. A performed drop or a cancel clears the record
 * and removes the file.
 */
#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/DragLoads.h"
#include "platform/uikit/detail/DragState.h"
#include "platform/uikit/detail/ItemData.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf {
namespace di = msg::UIDragItem;
namespace ia = msg::UIInteraction;
namespace ip = msg::NSItemProvider;
namespace drag = msg::UIDragInteractionDelegate;
namespace drop = msg::UIDropInteractionDelegate;
namespace tv = msg::UITableView;
namespace cv = msg::UICollectionView;
namespace root = msg::NSObject;

// Loads one object from each item whose provider can supply CLS and hands them to DONE in a single
// call on the main queue. Results keep item order whatever order the loads finish in, and failed
// loads are dropped. With three items of which two are loadable, pending starts at 2; if the
// second load finishes first it fills slot 1, and if the first then fails, slot 0 stays null and
// DONE gets one object.
Id detail::loadObjects(const std::vector<Id>& items, Class* cls, std::function<void(const std::vector<Id>&)> done) {
  // Shared between the load callbacks and the final block; the shared_ptr keeps it alive after
  // loadObjects has returned.
  struct Gather {
    Mutex mutex;
    std::vector<Id> objects PF_GUARDED_BY(mutex);
    std::size_t pending PF_GUARDED_BY(mutex) = 0;
  };
  auto gather = std::make_shared<Gather>();
  std::vector<Id> loadable;
  for (const Id& item : items)
    if (ip::canLoadObjectOfClass(di::itemProvider(item), cls)) loadable.push_back(item);
  {
    // The slots and the count must be complete before the first load starts: a load that finished
    // early would otherwise write past the end or bring the count to zero too soon.
    MutexLock lock(gather->mutex);
    gather->objects.resize(loadable.size());
    gather->pending = loadable.size();
  }
  Id progress = Progress::make(static_cast<std::int64_t>(loadable.size()));
  // The objects are collected inside the queued block, so DONE runs on the main queue and without
  // the mutex held.
  auto finish = [gather, done] {
    Queue::main()->async([gather, done] {
      std::vector<Id> objects;
      {
        MutexLock lock(gather->mutex);
        for (const Id& o : gather->objects)
          if (o) objects.push_back(o);
      }
      if (done) done(objects);
    });
  };
  // With nothing to load, no callback would ever count down to zero, so completion has to be
  // started here.
  if (loadable.empty()) finish();
  for (std::size_t i = 0; i < loadable.size(); ++i)
    ip::loadObjectOfClass(di::itemProvider(loadable[i]), cls,
                          [gather, i, finish, progress](const Id& object, const std::optional<Error>&) {
                            // The lock also covers the progress update, a read followed by a
                            // write: two loads finishing together could otherwise both store the
                            // same count.
                            MutexLock lock(gather->mutex);
                            gather->objects[i] = object;
                            msg::NSProgress::setCompletedUnitCount(progress,
                                                                   msg::NSProgress::completedUnitCount(progress) + 1);
                            // The load that takes the count to zero is the last one, so finish
                            // runs once. The lock is released first because the block that finish
                            // queues takes the same mutex.
                            if (--gather->pending == 0) {
                              lock.unlock();
                              finish();
                            }
                          });
  return progress;
}

// The one place that writes the private fields of the sessions, list views and coordinators, which
// name it as a friend. It also owns the live drag and its session file.
struct DragAccess {
  // The drag lifted in this app process, while it lasts.
  struct Live {
    // Null while no drag is live; this is what the other methods test.
    Id session;
    Id sourceView;
    // Compared with the app that asks for a drop, so that only the source app gets the original
    // items.
    std::string sourceApp;
    bool restricted = false;
    std::string identifier;  // names the session for the drops of other app processes
  };
  static Live& live() {
    // Allocated once and not deleted, so it remains usable while other static objects are
    // destroyed at exit.
    static Live* state = new Live();
    return *state;
  }

  // The device's drag session, kept by its drag service: reached through the
  // unconfined door.
  static std::filesystem::path sessionFile() {
    return AppProcess::require().device().runDirectory() / "drag" / "session.plist";
  }

  // Records the session below the device, loading nothing: its items'
  // representations are loaded from this process when a drop asks.
  static Status publish(const Id& session, bool restricted) {
    // Entry i describes drag item i. The receiving side hands the same position to its lazy
    // provider, so this order must match the list given to startDragServing.
    Plist::Array items;
    std::vector<Id> dragItems = msg::UIDragSession::items(session);
    // Any app may receive the drop: each receiver's own filter applies at the drop.
    for (const Id& item : dragItems) items.push_back(detail::describeDragProvider(di::itemProvider(item)));
    // A drag kept in its app is never served to another process.
    if (restricted) detail::stopDragServing();
    else detail::startDragServing(live().identifier, dragItems);
    // The identifier comes from the live record, so begin() fills that record before it calls
    // publish.
    PlistDictionary state{{"sourceApp", AppProcess::require().bundleIdentifier()},
                          {"session", live().identifier},
                          {"restricted", restricted},
                          {"items", Plist(std::move(items))}};
    auto bytes = Plist(std::move(state)).write(PlistFormat::Binary);
    if (!bytes) return Failure::make(StatusCode::NotSupported, "drag session does not encode");
    Env& env = unconfinedEnv();
    // The directory is opened to its owner only, and must exist before the file is written.
    if (Status made = env.makeDirectories(sessionFile().parent_path(), 0700); !made.ok()) return made;
    // The atomic write lets a process reading at the same moment see either the former session or
    // the new one, not a half-written file.
    return env.writeFileAtomically(sessionFile(), *bytes);
  }

  // The items a drop in this app process receives, or none; FOREIGN names
  // the session when another app process serves it.
  static std::optional<std::vector<Id>> receivedItems(Id* localSession, std::string* foreign) {
    // An empty optional means there is no drag to receive, which differs from a drag with an empty
    // item list. Only one of the two outputs is set: localSession for the source app's own drag,
    // foreign for one read from the file.
    AppProcess& app = AppProcess::require();
    Live& mine = live();
    if (mine.session && mine.sourceApp == app.bundleIdentifier()) {
      *localSession = mine.session;
      return msg::UIDragSession::items(mine.session);
    }
    // A file that can't be read counts as no drag at all, the normal state when nothing is lifted,
    // so it isn't logged.
    auto bytes = unconfinedEnv().readFile(sessionFile());
    if (!bytes.ok()) return std::nullopt;
    // Tells damaged content, which is logged, from content that simply yields no drag.
    bool unreadable = false;
    auto lifted = detail::readLiftedDrag(bytes.value(), &unreadable);
    if (unreadable) systemLog("The device's drag session does not read back");
    if (!lifted) return std::nullopt;
    *foreign = lifted->session;
    // Decides per representation, from its visibility, whether the receiving app may have it. The
    // source app is copied in because the providers keep this function after lifted is gone.
    auto admits = [&app, sourceApp = lifted->sourceApp](Integer visibility) {
      return detail::crossingAdmits(app.device(), visibility, sourceApp, app.bundleIdentifier());
    };
    std::vector<Id> items;
    for (std::size_t i = 0; i < lifted->items.size(); ++i)
      items.push_back(DragItem::make(detail::lazyDragProvider(app.sharedDevice(), lifted->session, i, lifted->items[i],
                                                              admits, app.bundleIdentifier())));
    return items;
  }

  // Tells the serving process that this app process drops FOREIGN, before
  // the drop's delegate may ask for loads.
  static void recordDrop(const std::string& foreign) {
    // Empty when the drop receives this app's own drag: no other process serves it, so there is
    // none to tell.
    if (foreign.empty()) return;
    AppProcess& app = AppProcess::require();
    detail::recordDrop(app.device(), foreign, app.bundleIdentifier(), app.processIdentifier());
  }

  static Id newDragSession(std::vector<Id> items, CGPoint point) {
    // A session has no initializer message that takes its contents, so the fields are written
    // straight into the native object after init.
    Id session = root::init(root::alloc(DragSession::runtimeClass()));
    auto* s = objectAs<DragSession>(session.get());
    s->items_ = std::move(items);
    s->location_ = point;
    return session;
  }

  // LOCAL is null when the drag comes from another app process; a delegate can tell the two cases
  // apart by it.
  static Id newDropSession(std::vector<Id> items, Id local, CGPoint point) {
    Id session = root::init(root::alloc(DropSession::runtimeClass()));
    auto* s = objectAs<DropSession>(session.get());
    s->items_ = std::move(items);
    s->localDragSession_ = std::move(local);
    s->location_ = point;
    return session;
  }

  // Makes SESSION the live drag, replacing an earlier one. Without items it returns false before
  // touching anything, so a live drag survives a failed lift. The items go into the session first,
  // because publish reads them back from there.
  static bool begin(const Id& view, Id session, std::vector<Id> items, bool restricted) {
    if (items.empty()) return false;
    objectAs<DragSession>(session.get())->items_ = std::move(items);
    Live& mine = live();
    mine = Live{session, view, AppProcess::require().bundleIdentifier(), restricted,
                msg::NSProcessInfo::globallyUniqueString(ProcessInfo::processInfo())};
    Status published = publish(session, restricted);
    // A failed publish is only logged: the drag is still live here, and the source app can drop it
    // without the file.
    if (!published.ok()) systemLog("The drag session could not be kept on the device");
    return true;
  }

  // New items go at the end, so those already published keep their positions. After two lifted
  // items, adding one publishes three, and the first two are still 0 and 1.
  static void addItems(const Id& session, const std::vector<Id>& more) {
    auto* s = objectAs<DragSession>(session.get());
    s->items_.insert(s->items_.end(), more.begin(), more.end());
    (void)publish(session, live().restricted);
  }

  static void end() {
    // After dropping another process's drag there is no live session here, so nothing is stopped
    // on this side.
    if (live().session) detail::stopDragServing();
    live() = Live{};
    // Removes the file whichever process wrote it. The check comes first because sessionFile()
    // requires a current app process.
    if (AppProcess::current()) (void)unconfinedEnv().remove(sessionFile());
  }

  // Gives a separate list in the view's order, so a delegate that adds or removes interactions
  // doesn't disturb a loop over it. Subclasses of CLS are included.
  static std::vector<Id> interactionsOf(const Id& view, Class* cls) {
    std::vector<Id> out;
    for (const Id& i : msg::UIView::interactions(view))
      if (root::isKindOfClass(i, cls)) out.push_back(i);
    return out;
  }

  static Id newCoordinator(bool table, Id session, IndexPath row) {
    Id coordinator = root::init(root::alloc(coordinatorClass(table)));
    auto* c = objectAs<DropCoordinator>(coordinator.get());
    c->session_ = std::move(session);
    c->destination_ = row;
    return coordinator;
  }

  static Class* listClass(bool table);
  static Class* coordinatorClass(bool table);
};

// Table and collection views, and their drop coordinators.
Class* DragAccess::listClass(bool table) {
  // Both list classes share the native ListView and the same delegate selectors, which is why the
  // driver can send the UITableView getters to a collection view too. The getters return null once
  // a delegate is gone. The classes are built on the first call and then reused.
  auto build = [](const char* name) {
    namespace tableView = msg::UITableView;
    return ClassBuilder(name, View::runtimeClass())
        .native<ListView>()
        .method(tableView::dragDelegate, [](ListView* self, Sel) { return self->dragDelegate_.lock(); })
        .method(tableView::setDragDelegate, [](ListView* self, Sel, const Id& d) { self->dragDelegate_ = d; })
        .method(tableView::dropDelegate, [](ListView* self, Sel) { return self->dropDelegate_.lock(); })
        .method(tableView::setDropDelegate, [](ListView* self, Sel, const Id& d) { self->dropDelegate_ = d; })
        .build();
  };
  static Class* tableClass = build("UITableView");
  static Class* collectionClass = build("UICollectionView");
  return table ? tableClass : collectionClass;
}

// Two runtime classes over one native type, differing only in name. The items aren't stored here
// but asked from the session, whose class answers the same "items" selector as a drag session.
Class* DragAccess::coordinatorClass(bool table) {
  auto build = [](const char* name) {
    namespace dropCoordinator = msg::UIDropCoordinator;
    return ClassBuilder(name, "NSObject")
        .native<DropCoordinator>()
        .method(dropCoordinator::session, [](DropCoordinator* self, Sel) { return self->session_; })
        .method(dropCoordinator::items,
                [](DropCoordinator* self, Sel) { return msg::UIDragSession::items(self->session_); })
        .method(dropCoordinator::destinationIndexPath, [](DropCoordinator* self, Sel) { return self->destination_; })
        .build();
  };
  static Class* tableCoordinator = build("UITableViewDropCoordinator");
  static Class* collectionCoordinator = build("UICollectionViewDropCoordinator");
  return table ? tableCoordinator : collectionCoordinator;
}

Class* ListView::tableViewClass() { return DragAccess::listClass(true); }
Class* ListView::collectionViewClass() { return DragAccess::listClass(false); }
Id ListView::make(Class* cls, const CGRect& frame) { return View::make(cls, frame); }
Class* DropCoordinator::tableCoordinatorClass() { return DragAccess::coordinatorClass(true); }
Class* DropCoordinator::collectionCoordinatorClass() { return DragAccess::coordinatorClass(false); }

namespace {
// Whatever isn't a table is handled as a collection view by the callers.
bool isTable(const Id& listView) { return root::isKindOfClass(listView, ListView::tableViewClass()); }
}  // namespace

// Tries the interactions in order, and the first whose delegate offers items wins. A delegate that
// offers none leaves the loop to go on with the next.
bool DragDriver::userBeginsDrag(const Id& view, CGPoint point) {
  for (const Id& interaction : DragAccess::interactionsOf(view, DragInteraction::runtimeClass())) {
    if (!ia::isEnabled(interaction)) continue;
    Id delegate = ia::delegate(interaction);
    if (!delegate || !respondsToSelector(delegate.get(), drag::itemsForBeginningSession)) continue;
    // Created empty because the delegate receives the session before its items exist; begin()
    // fills it in.
    Id session = DragAccess::newDragSession({}, point);
    auto items = drag::itemsForBeginningSession(delegate, interaction, session);
    // The question is optional: a delegate that doesn't answer it leaves the drag open to other
    // apps.
    bool restricted = respondsToSelector(delegate.get(), drag::sessionIsRestrictedToDraggingApplication) &&
                      drag::sessionIsRestrictedToDraggingApplication(delegate, interaction, session);
    if (DragAccess::begin(view, session, std::move(items), restricted)) return true;
  }
  return false;
}

// Needs a drag live in this process. The first delegate that returns items ends the search, so one
// call extends the drag from a single interaction.
bool DragDriver::userAddsToDrag(const Id& view, CGPoint point) {
  Id session = DragAccess::live().session;
  if (!session) return false;
  for (const Id& interaction : DragAccess::interactionsOf(view, DragInteraction::runtimeClass())) {
    Id delegate = ia::delegate(interaction);
    if (!delegate || !respondsToSelector(delegate.get(), drag::itemsForAddingToSession)) continue;
    auto more = drag::itemsForAddingToSession(delegate, interaction, session, point);
    if (more.empty()) continue;
    DragAccess::addItems(session, more);
    return true;
  }
  return false;
}

bool DragDriver::userBeginsRowDrag(const Id& listView, IndexPath row) {
  bool table = isTable(listView);
  Id delegate = msg::UITableView::dragDelegate(listView);
  // The table and collection messages differ in selector but share a type, so the choice is made
  // once and the rest of the method is common.
  auto itemsMessage = table ? tv::itemsForBeginningDragSession : cv::itemsForBeginningDragSession;
  auto restrictedMessage = table ? tv::dragSessionIsRestricted : cv::dragSessionIsRestricted;
  if (!delegate || !respondsToSelector(delegate.get(), itemsMessage)) return false;
  Id session = DragAccess::newDragSession({}, {});
  auto items = itemsMessage(delegate, listView, session, row);
  bool restricted =
      respondsToSelector(delegate.get(), restrictedMessage) && restrictedMessage(delegate, listView, session);
  return DragAccess::begin(listView, session, std::move(items), restricted);
}

// Offers the drag to the view's drop interactions until one performs it. Each gets its own drop
// session over the same items.
bool DragDriver::userDrops(const Id& view, CGPoint point) {
  Id local;
  std::string foreign;
  auto items = DragAccess::receivedItems(&local, &foreign);
  if (!items) return false;
  bool performed = false;
  for (const Id& interaction : DragAccess::interactionsOf(view, DropInteraction::runtimeClass())) {
    Id delegate = ia::delegate(interaction);
    if (!delegate) continue;
    auto has = [&](const auto& message) { return respondsToSelector(delegate.get(), message); };
    Id session = DragAccess::newDropSession(*items, local, point);
    if (has(drop::canHandleSession) && !drop::canHandleSession(delegate, interaction, session)) continue;
    if (has(drop::sessionDidEnter)) drop::sessionDidEnter(delegate, interaction, session);
    // With no proposal the operation is 0, Cancel. That is neither Copy (2) nor Move (3), so such
    // a delegate gets sessionDidExit and sessionDidEnd, and the next interaction is tried.
    Id proposal = has(drop::sessionDidUpdate) ? drop::sessionDidUpdate(delegate, interaction, session) : nullptr;
    Integer operation = proposal ? msg::UIDropProposal::operation(proposal) : 0;
    if (operation == static_cast<Integer>(DropOperation::Copy) ||
        operation == static_cast<Integer>(DropOperation::Move)) {
      // Must come before performDrop, where the delegate is likely to start its loads.
      DragAccess::recordDrop(foreign);
      if (has(drop::performDrop)) drop::performDrop(delegate, interaction, session);
      if (has(drop::concludeDrop)) drop::concludeDrop(delegate, interaction, session);
      performed = true;
    } else if (has(drop::sessionDidExit)) {
      drop::sessionDidExit(delegate, interaction, session);
    }
    if (has(drop::sessionDidEnd)) drop::sessionDidEnd(delegate, interaction, session);
    // Placed after sessionDidEnd so that the interaction that took the drop also hears of its end.
    if (performed) break;
  }
  // A refused drag stays live and can be dropped elsewhere.
  if (performed) DragAccess::end();
  return performed;
}

// Unlike a drop on a plain view, no proposal is asked for: a delegate that implements the perform
// message gets the drop, and the drag then ends. Without such a delegate the drag is left as it
// was.
bool DragDriver::userDropsOnRow(const Id& listView, IndexPath row) {
  Id local;
  std::string foreign;
  auto items = DragAccess::receivedItems(&local, &foreign);
  if (!items) return false;
  bool table = isTable(listView);
  Id delegate = msg::UITableView::dropDelegate(listView);
  auto performMessage = table ? tv::performDropWithCoordinator : cv::performDropWithCoordinator;
  if (!delegate || !respondsToSelector(delegate.get(), performMessage)) return false;
  Id coordinator = DragAccess::newCoordinator(table, DragAccess::newDropSession(*items, local, {}), row);
  DragAccess::recordDrop(foreign);
  performMessage(delegate, listView, coordinator);
  DragAccess::end();
  return true;
}

void DragDriver::userCancelsDrag() { DragAccess::end(); }

// Each name must equal the one given to ClassBuilder for the same class.
PF_REGISTER_CLASS("UITableView", &ListView::tableViewClass);
PF_REGISTER_CLASS("UICollectionView", &ListView::collectionViewClass);
PF_REGISTER_CLASS("UITableViewDropCoordinator", &DropCoordinator::tableCoordinatorClass);
PF_REGISTER_CLASS("UICollectionViewDropCoordinator", &DropCoordinator::collectionCoordinatorClass);

}  // namespace pf
