/*
 * Declares to the runtime which messages belong to UIKit's delegate and session protocols, and
 * lists protocol names for callers. Each registration pairs a protocol's name with message
 * constants from the headers, so selectors are not spelled out again here. The list and the
 * registrations are separate and nothing ties them together, so a new protocol has to be added to
 * both by hand.
 */
#include "platform/uikit/DelegateProtocols.h"

#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TextView.h"

namespace pf {

// The list is built on the first call and lives until the process ends, so callers may keep the
// reference. Its views point at string literals, which need no owner. UIWebViewDelegate and
// WKUIDelegate are listed here but not registered below.
const std::vector<std::string_view>& delegateProtocolNames() {
  static const std::vector<std::string_view> names{"UIDocumentInteractionControllerDelegate",
                                                   "UIActivityItemSource",
                                                   "UIWebViewDelegate",
                                                   "WKUIDelegate",
                                                   "UITextViewDelegate",
                                                   "UIDragInteractionDelegate",
                                                   "UIDropInteractionDelegate",
                                                   "UITableViewDragDelegate",
                                                   "UITableViewDropDelegate",
                                                   "UICollectionViewDragDelegate",
                                                   "UICollectionViewDropDelegate",
                                                   "UIDragSession",
                                                   "UIDropSession"};
  return names;
}

PF_LOAD_CODE(delegateProtocols) {
  namespace dic = msg::UIDocumentInteractionControllerDelegate;
  registerOptionalProtocol("UIDocumentInteractionControllerDelegate", dic::willBeginSendingToApplication,
                           dic::didEndSendingToApplication, dic::didDismissOptionsMenu, dic::didDismissOpenInMenu);
  registerOptionalProtocol("UIActivityItemSource", msg::UIActivityItemSource::placeholderItem,
                           msg::UIActivityItemSource::itemForActivityType);
  namespace tvd = msg::UITextViewDelegate;
  // The two URL messages are separate constants, so both have to be named for the protocol to
  // contain both.
  registerOptionalProtocol("UITextViewDelegate", tvd::shouldInteractWithURLInteraction, tvd::shouldInteractWithURL,
                           tvd::textViewShouldBeginEditing, tvd::textViewDidBeginEditing, tvd::textViewDidEndEditing,
                           tvd::textViewDidChange);
  namespace drag = msg::UIDragInteractionDelegate;
  registerOptionalProtocol("UIDragInteractionDelegate", drag::itemsForBeginningSession, drag::itemsForAddingToSession,
                           drag::sessionIsRestrictedToDraggingApplication);
  namespace drop = msg::UIDropInteractionDelegate;
  registerOptionalProtocol("UIDropInteractionDelegate", drop::canHandleSession, drop::sessionDidEnter,
                           drop::sessionDidUpdate, drop::sessionDidExit, drop::performDrop, drop::concludeDrop,
                           drop::sessionDidEnd);
  namespace tv = msg::UITableView;
  // The table and collection view protocols use constants of the same names from different
  // namespaces. Writing cv for tv would still name an existing constant, but one declared for the
  // other view, so check the prefix when copying a line.
  registerOptionalProtocol("UITableViewDragDelegate", tv::itemsForBeginningDragSession, tv::itemsForAddingToDragSession,
                           tv::dragSessionIsRestricted);
  registerOptionalProtocol("UITableViewDropDelegate", tv::performDropWithCoordinator);
  namespace cv = msg::UICollectionView;
  registerOptionalProtocol("UICollectionViewDragDelegate", cv::itemsForBeginningDragSession,
                           cv::itemsForAddingToDragSession, cv::dragSessionIsRestricted);
  registerOptionalProtocol("UICollectionViewDropDelegate", cv::performDropWithCoordinator);
  namespace ds = msg::UIDragSession;
  // The drag session alone carries the local context and its setter.
  registerOptionalProtocol("UIDragSession", ds::items, ds::localContext, ds::setLocalContext, ds::locationInView,
                           ds::hasItemsConformingToTypeIdentifiers, ds::canLoadObjectsOfClass);
  // Four queries are the drag session's own constants, so one selector serves both kinds of
  // session. The last three belong to drops only. A new query common to both must be added to both
  // calls, as neither protocol is registered in terms of the other.
  registerOptionalProtocol("UIDropSession", ds::items, ds::locationInView, ds::hasItemsConformingToTypeIdentifiers,
                           ds::canLoadObjectsOfClass, msg::UIDropSession::loadObjectsOfClass,
                           msg::UIDropSession::localDragSession, msg::UIDropSession::allowsMoveOperation);
}

}  // namespace pf
