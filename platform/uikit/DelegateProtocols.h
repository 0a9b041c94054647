#pragma once

// The delegate and data-source protocols of UIKit and WebKit that code
// adopts or checks conformance to, registered when the platform loads and
// found by name (lookUpProtocol). Every method they declare is optional, as
// on the OS; they hold only the messages this platform sends.
//
//   "UIDocumentInteractionControllerDelegate", "UIActivityItemSource",
//   "UIWebViewDelegate", "WKUIDelegate", "UITextViewDelegate",
//   "UIDragInteractionDelegate", "UIDropInteractionDelegate",
//   "UITableViewDragDelegate", "UITableViewDropDelegate",
//   "UICollectionViewDragDelegate", "UICollectionViewDropDelegate",
//   "UIDragSession", "UIDropSession"

#include <string_view>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Protocol.h"

namespace pf {

// The names above, in that order.
PF_EXPORT const std::vector<std::string_view>& delegateProtocolNames();

}  // namespace pf
