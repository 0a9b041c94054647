/*
 * Replaces the items in one update of the device's pasteboard store, clearing the local-only flag
 * and expiry an earlier copy left.
 */
#include "tests/support/PasteboardPeer.h"

namespace lwtest {

std::int64_t copyAsAnotherApp(pf::Device& device, const pf::PasteboardItems& items, const pf::PasteboardKey& key) {
  auto updated = pf::PasteboardStore::of(device)->update(key, [&](pf::PasteboardContent& content) {
    content.items = items;
    content.localOnly = false;
    content.expirationDate.reset();
  });
  return updated ? updated->changeCount : -1;
}

}  // namespace lwtest
