#pragma once

// The drag-and-drop policy as the drag decorators apply it, read from the
// engine at every call: type 1 keeps drag sessions inside the app, type 2
// wraps the offered items for managed apps, anything else (no policy, no
// engine) does not interfere.
//
// The decorators of the delegates that drag and drop interactions, table
// views and collection views are given: "LWDragAndDropInteractionDelegateProxy",
// "LWTableViewDragAndDropDelegateProxy", "LWCollectionViewDragAndDropDelegateProxy"
// (below LWDecorator). A decorated drop interaction's delegate receives its
// sessions through LWDropSessionProxy, a new one for each call, which the
// interaction decorator makes by sending dropSessionProxyFrom: to the
// delegate it decorates.

#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWDragAndDropInteractionDelegateProxy {
// A new LWDropSessionProxy of the system's drop session.
inline constinit const pf::Message<pf::Id(const pf::Id& session)> dropSessionProxyFrom{"dropSessionProxyFrom:"};
}  // namespace lw::msg::LWDragAndDropInteractionDelegateProxy

namespace lw::msg::LWDragAndDropInteractionHelper {
// The items to offer: under policy type 2 wrapped (wrappedItemsFromOriginalItems:
// of LWDragItemHelper), otherwise the array as given.
inline constinit const pf::ClassMessage<std::vector<pf::Id>(const std::vector<pf::Id>& items)>
    wrappedDragItemsFromOriginalItems{"wrappedDragItemsFromOriginalItems:"};
// Whether the policy type is 1.
inline constinit const pf::ClassMessage<bool()> dragSessionIsRestrictedToDraggingApplication{
    "dragSessionIsRestrictedToDraggingApplication"};
}  // namespace lw::msg::LWDragAndDropInteractionHelper

class LW_EXPORT LWDragAndDropInteractionHelper {
 public:
  LWDragAndDropInteractionHelper() = delete;
  static pf::Class* runtimeClass();
  static std::vector<pf::Id> wrappedDragItemsFromOriginalItems(const std::vector<pf::Id>& items);
  static bool dragSessionIsRestrictedToDraggingApplication();

  static pf::Class* interactionDecorator();
  static pf::Class* tableViewDecorator();
  static pf::Class* collectionViewDecorator();
};
