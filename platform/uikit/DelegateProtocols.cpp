#include "platform/uikit/DelegateProtocols.h"

#include "platform/runtime/LoadCode.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TextView.h"
#include "platform/webkit/WKWebView.h"
#include "platform/webkit/WebView.h"

namespace pf {

const std::vector<std::string_view>& delegateProtocolNames() {
  static const std::vector<std::string_view> names{
      "UIDocumentInteractionControllerDelegate", "UIActivityItemSource",         "UIWebViewDelegate",
      "WKUIDelegate",                            "UITextViewDelegate",           "UIDragInteractionDelegate",
      "UIDropInteractionDelegate",               "UITableViewDragDelegate",      "UITableViewDropDelegate",
      "UICollectionViewDragDelegate",            "UICollectionViewDropDelegate", "UIDragSession",
      "UIDropSession"};
  return names;
}

namespace {

// A protocol adopting NSObject whose every message is optional.
template <class... M>
void optionalProtocol(std::string_view name, const M&... messages) {
  ProtocolBuilder builder(name);
  builder.adopt("NSObject");
  (builder.method(messages, false), ...);
  builder.build();
}

}  // namespace

PF_LOAD_CODE(delegateProtocols) {
  namespace dic = msg::UIDocumentInteractionControllerDelegate;
  optionalProtocol("UIDocumentInteractionControllerDelegate", dic::willBeginSendingToApplication,
                   dic::didEndSendingToApplication, dic::didDismissOptionsMenu, dic::didDismissOpenInMenu);
  optionalProtocol("UIActivityItemSource", msg::UIActivityItemSource::placeholderItem,
                   msg::UIActivityItemSource::itemForActivityType);
  optionalProtocol("UIWebViewDelegate", msg::UIWebViewDelegate::shouldStartLoadWithRequest,
                   msg::UIWebViewDelegate::webViewDidStartLoad, msg::UIWebViewDelegate::webViewDidFinishLoad);
  optionalProtocol("WKUIDelegate", msg::WKUIDelegate::shouldPreviewElement,
                   msg::WKUIDelegate::previewingViewControllerForElement,
                   msg::WKUIDelegate::commitPreviewingViewController);
  namespace tvd = msg::UITextViewDelegate;
  optionalProtocol("UITextViewDelegate", tvd::shouldInteractWithURLInteraction, tvd::shouldInteractWithURL,
                   tvd::textViewShouldBeginEditing, tvd::textViewDidBeginEditing, tvd::textViewDidEndEditing,
                   tvd::textViewDidChange);
  namespace drag = msg::UIDragInteractionDelegate;
  optionalProtocol("UIDragInteractionDelegate", drag::itemsForBeginningSession, drag::itemsForAddingToSession,
                   drag::sessionIsRestrictedToDraggingApplication);
  namespace drop = msg::UIDropInteractionDelegate;
  optionalProtocol("UIDropInteractionDelegate", drop::canHandleSession, drop::sessionDidEnter, drop::sessionDidUpdate,
                   drop::sessionDidExit, drop::performDrop, drop::concludeDrop, drop::sessionDidEnd);
  namespace tv = msg::UITableView;
  optionalProtocol("UITableViewDragDelegate", tv::itemsForBeginningDragSession, tv::itemsForAddingToDragSession,
                   tv::dragSessionIsRestricted);
  optionalProtocol("UITableViewDropDelegate", tv::performDropWithCoordinator);
  namespace cv = msg::UICollectionView;
  optionalProtocol("UICollectionViewDragDelegate", cv::itemsForBeginningDragSession, cv::itemsForAddingToDragSession,
                   cv::dragSessionIsRestricted);
  optionalProtocol("UICollectionViewDropDelegate", cv::performDropWithCoordinator);
  namespace ds = msg::UIDragSession;
  optionalProtocol("UIDragSession", ds::items, ds::localContext, ds::setLocalContext, ds::locationInView,
                   ds::hasItemsConformingToTypeIdentifiers, ds::canLoadObjectsOfClass);
  optionalProtocol("UIDropSession", ds::items, ds::locationInView, ds::hasItemsConformingToTypeIdentifiers,
                   ds::canLoadObjectsOfClass, msg::UIDropSession::loadObjectsOfClass,
                   msg::UIDropSession::localDragSession, msg::UIDropSession::allowsMoveOperation);
}

}  // namespace pf
