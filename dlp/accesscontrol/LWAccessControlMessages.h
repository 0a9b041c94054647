#pragma once

// The messages of the extension access control that the picker and browser
// exchanges send to "LWRequestAccessDocumentPicker", found by class name.

#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::LWRequestAccessDocumentPicker {
inline constinit const pf::ClassMessage<pf::Id()> sharedInstance{"sharedInstance"};
inline constinit const pf::Message<void()> requestAccess{"requestAccess"};
inline constinit const pf::Message<void()> cancelRequest{"cancelRequest"};
}  // namespace lw::msg::LWRequestAccessDocumentPicker

namespace lwdlp {
// Sends requestAccess (YES) or cancelRequest (NO) to the shared request of
// "LWRequestAccessDocumentPicker"; nothing when the class is absent.
void requestExtensionAccess(bool request);
}  // namespace lwdlp
