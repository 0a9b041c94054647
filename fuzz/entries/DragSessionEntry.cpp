// The device's drag session file from outside, as a drop in another app
// process reads it: bytes that are no dictionary are reported unreadable; a
// restricted drag gives no item; otherwise each item's provider registers
// exactly the recorded representations (string types, in order) whose
// visibility admits the receiver, and loads nothing while it does so.

#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "fuzz/entries/DragFixture.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/detail/ItemTransfer.h"

int lwFuzzDragSession(const std::uint8_t* data, std::size_t size) {
  lwfuzz::DragFixture& fixture = lwfuzz::dragFixture();
  bool unreadable = false;
  auto lifted = pf::detail::readLiftedDrag(pf::ByteView(data, size), &unreadable);
  const auto read = pf::Plist::read(pf::ByteView(data, size));
  const bool dictionary = read && read->isDictionary();
  LW_FUZZ_CHECK(unreadable == !dictionary);
  const pf::Plist* restricted = dictionary ? read->find("restricted") : nullptr;
  LW_FUZZ_CHECK(lifted.has_value() == (dictionary && !(restricted && restricted->boolValue())));
  if (!lifted) return 0;
  const pf::Plist* items = read->find("items");
  LW_FUZZ_CHECK(lifted->items.size() == (items && items->asArray() ? items->asArray()->size() : 0));

  // The receiver is admitted to what all and the team may read.
  auto admits = [](pf::Integer visibility) { return visibility == 0 || visibility == 1; };
  for (std::size_t i = 0; i < lifted->items.size() && i < 64; ++i) {
    const pf::Plist& reps = lifted->items[i];
    std::vector<std::string> expected;
    if (reps.asArray())
      for (const pf::Plist& rep : *reps.asArray()) {
        const pf::Plist* type = rep.find("type");
        if (type && type->asString() && admits(pf::detail::recordedVisibility(rep)))
          expected.push_back(*type->asString());
      }
    pf::Id provider =
        pf::detail::lazyDragProvider(fixture.device, lifted->session, i, reps, admits, "com.example.sibling");
    LW_FUZZ_CHECK(pf::msg::NSItemProvider::registeredTypeIdentifiers(provider) == expected);
  }
  return 0;
}
