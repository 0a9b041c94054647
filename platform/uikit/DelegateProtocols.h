#pragma once

// The delegate and data-source protocols of UIKit and WebKit that code
// adopts or checks conformance to, registered when the platform loads and
// found by name (lookUpProtocol). Every method they declare is optional, as
// on the OS; they hold only the messages this platform sends. WebKit's two
// are registered by platform/webkit/WebKitDelegateProtocols.cpp.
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

// Registers protocol NAME, adopting NSObject, whose every message is optional.
template <class... M>
void registerOptionalProtocol(std::string_view name, const M&... messages) {
  ProtocolBuilder builder(name);
  builder.adopt("NSObject");
  (builder.method(messages, false), ...);
  builder.build();
}

}  // namespace pf
