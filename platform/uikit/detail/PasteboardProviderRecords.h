#pragma once

// What the pasteboard's items cannot carry of the item providers written to
// it: every representation with its visibility. The pasteboard's items hold
// only the representations visible to all apps (so hooks on setItems:options:
// see exactly what every app may read); the records keep the rest, the own
// process's in memory, the others below the device
// ("run/pasteboard-providers/...", beside the pasteboard's own file name).
// A record serves `itemProviders` only while the pasteboard still holds what
// was written with it (same change count, same items): a reader receives the
// representations its app is admitted to.

#include <optional>
#include <vector>

#include "platform/device/PasteboardStore.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf::detail {

// Every representation of PROVIDERS, each loaded once, with its visibility.
Plist recordProviders(const std::vector<Id>& providers);
// One item per provider of RECORD: its representations visible to all apps.
PasteboardItems itemsOfRecord(const Plist& record);
// Keeps RECORD, just written to the pasteboard of KEY as the change CHANGE_COUNT.
void keepProviderRecord(const PasteboardKey& key, const Plist& record, Integer changeCount);
// The providers this app process may read from the records, when they still
// describe the pasteboard (CHANGE_COUNT and ITEMS as it holds now).
std::optional<std::vector<Id>> recordedProviders(const PasteboardKey& key, Integer changeCount,
                                                 const PasteboardItems& items);

}  // namespace pf::detail
