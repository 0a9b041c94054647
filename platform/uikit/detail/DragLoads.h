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
//   "run/drag/answers/<request>.plist"  the source's answer, as an item
//                                       transfer records one representation.
// Each is written atomically and taken once. The source loads in its own
// process, with its own loaders, and checks again that the receiving app is
// admitted to the representation. A request whose source is gone (it ended,
// or its process no longer runs), whose answer does not read, or whose
// source never answers fails with the provider's -1000 error; only the last
// waits for a bound.

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Receiver side: asks the source of SESSION for representation TYPE of item
// ITEM on behalf of RECEIVER, and waits (on the calling thread, never the
// main queue's) for the answer. Nothing when the source is gone, its answer
// does not read, or it does not answer in time.
std::optional<Plist> requestDragLoad(Device& device, const std::string& session, std::size_t item,
                                     const std::string& type, const std::string& receiver);

// What a drag session records of PROVIDER when it is lifted, loading nothing:
// each representation that may leave the process, its type, visibility and
// whether an item loader serves it.
Plist describeDragProvider(const Id& provider);
// A receiver's provider for item ITEM of SESSION described by REPS: each
// representation ADMITS lets through, registered as the source registered
// it, loading through requestDragLoad when asked.
Id lazyDragProvider(std::shared_ptr<Device> device, const std::string& session, std::size_t item,
                    const Plist& reps, const Admits& admits, const std::string& receiver);

}  // namespace pf::detail
