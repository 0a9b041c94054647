#pragma once

// "Another app copied this": changes a pasteboard of the device the way an
// app in another process does, through the device's pasteboard store, so
// the change count moves and no notification reaches this process.
//
//   lwtest::copyAsAnotherApp(device, {{{"public.utf8-plain-text", pf::Bytes::fromString("hi")}}});

#include "platform/device/Device.h"
#include "platform/device/PasteboardStore.h"

namespace lwtest {

// Replaces the items of the pasteboard (the general one unless KEY names
// another); answers the new change count, or -1 when the store refused.
std::int64_t copyAsAnotherApp(pf::Device& device, const pf::PasteboardItems& items,
                              const pf::PasteboardKey& key = pf::PasteboardKey::general());

}  // namespace lwtest
