#pragma once

// The pasteboard's item-provider methods, added to UIPasteboard by this
// library. Writers funnel into setItems:options: by selector: each
// provider's representations are loaded (and waited for) once; those
// visible to all apps make one item, so a hook on the primitive sees them
// too; objects that write themselves into a provider are wrapped in one
// first (initWithObject:).
//   setObjects: -> setObjects:localOnly:expirationDate:
//     -> setItemProviders:localOnly:expirationDate: -> setItems:options:
//   setItemProviders: -> setItemProviders:localOnly:expirationDate:
// `itemProviders` reads `items`: while the pasteboard holds what a provider
// write left, it answers the written representations that the reading app
// process is admitted to (detail/PasteboardProviderRecords.h); otherwise one
// provider per item serving its data under each of its types.

#include <optional>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/runtime/Message.h"

namespace pf::msg::UIPasteboard {
// nullopt where the caller passed nil; nil and empty both clear.
using Providers = const std::optional<std::vector<Id>>&;
using Expiry = const std::optional<Date>&;
inline constinit const Message<std::vector<Id>()> itemProviders{"itemProviders"};
inline constinit const Message<void(Providers)> setItemProviders{"setItemProviders:"};
inline constinit const Message<void(Providers, bool, Expiry)> setItemProvidersLocalOnly{
    "setItemProviders:localOnly:expirationDate:"};
inline constinit const Message<void(Providers)> setObjects{"setObjects:"};
inline constinit const Message<void(Providers, bool, Expiry)> setObjectsLocalOnly{
    "setObjects:localOnly:expirationDate:"};
}  // namespace pf::msg::UIPasteboard
