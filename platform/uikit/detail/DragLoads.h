#pragma once

// A drag's representations load only when a drop asks for them. The app
// process that lifted the drag serves the loads of drops in other app
// processes through files below the device:
//   "run/drag/serving/<session>"        the serving app and process, while the
//                                       source serves the session and while
//                                       an answer it took is still loading;
//   "run/drag/loads/<request>.plist"    a drop's request (session, item,
//                                       type, receiving app), announced by
//                                       the Darwin notification "com.apple.uikit.drag.load";
//   "run/drag/drops/<session>/<pid>.plist"  a drop of the session: the
//                                       receiving app and its process;
//   "run/drag/answers/<request>.plist"  the source's answer, as an item
//                                       transfer records one representation.
// A restricted drag is never served. The source answers only requests of
// its session from a receiver whose drop is recorded and whose process runs,
// and leaves any other request alone.
// Each is written atomically and taken once. The source loads in its own
// process, with its own loaders, and checks again that the receiving app is
// admitted to the representation. A request whose source is gone (it ended,
// or its process no longer runs), whose answer does not read, or whose
// source never answers fails with the provider's -1000 error; only the last
// waits for a bound.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/device/Device.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf::detail {

// Source side: serves SESSION's ITEMS (UIDragItems) to drops in other app
// processes of the running app's device until stopDragServing() or the app
// process's end. Serving another session first stops this one.
void startDragServing(const std::string& session, std::vector<Id> items);
void stopDragServing();

// The drag a source serves: its items in order, lifted by SOURCEAPP.
struct ServedDrag {
  std::shared_ptr<Device> device;
  std::string session;
  std::vector<Id> items;
  std::string sourceApp;
};
// One file NAME of the loads folder, as the source handles it: a request of
// DRAG's session from a receiver with a live drop is taken (removed) and its
// answer handed to ANSWERLATER (true); anything else is left alone (false).
PF_EXPORT bool takeDragRequest(const ServedDrag& drag, const std::string& name,
                               const std::function<void(std::function<void()>)>& answerLater);
// Loads representation TYPE of item ITEM for RECEIVER and leaves the answer
// of request ID: the data (or the loader's error) when the item registered
// TYPE under a visibility that admits RECEIVER, else the -1000 error.
PF_EXPORT void answerDragLoad(const ServedDrag& drag, std::size_t item, const std::string& id, const std::string& type,
                              const std::string& receiver);

// Receiver side: records that RECEIVER drops SESSION in process PROCESS,
// before any load is asked; the source answers only the requests of a
// receiver whose drop is recorded and whose process still runs.
PF_EXPORT void recordDrop(Device& device, const std::string& session, const std::string& receiver, int process);

// Receiver side: asks the source of SESSION for representation TYPE of item
// ITEM on behalf of RECEIVER, and waits (on the calling thread, never the
// main queue's) for the answer. Nothing when the source is gone, its answer
// does not read, or it does not answer in time.
PF_EXPORT std::optional<Plist> requestDragLoad(Device& device, const std::string& session, std::size_t item,
                                               const std::string& type, const std::string& receiver);

// The device's drag session ("run/drag/session.plist") as a drop in another
// app process reads it: the lifting app, the session and each item's
// recorded representations. Nothing for a drag kept in its app, or for bytes
// that do not read as a dictionary (UNREADABLE is then set).
struct LiftedDrag {
  std::string sourceApp;
  std::string session;
  std::vector<Plist> items;
};
PF_EXPORT std::optional<LiftedDrag> readLiftedDrag(ByteView bytes, bool* unreadable = nullptr);

// What a drag session records of PROVIDER when it is lifted, loading nothing:
// each representation that may leave the process, its type, visibility and
// whether an item loader serves it.
Plist describeDragProvider(const Id& provider);
// A receiver's provider for item ITEM of SESSION described by REPS: each
// representation ADMITS lets through, registered as the source registered
// it, loading through requestDragLoad when asked.
PF_EXPORT Id lazyDragProvider(std::shared_ptr<Device> device, const std::string& session, std::size_t item,
                              const Plist& reps, const Admits& admits, const std::string& receiver);

}  // namespace pf::detail
