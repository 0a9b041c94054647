// The pasteboard snapshot: what the app puts on the general pasteboard while
// copy and paste are refused does not outlive its time in the foreground.
// Items are compared by value, their types in any order.

#include <algorithm>

#include "engine/facade/Lanternway.h"
#include "platform/uikit/Pasteboard.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

// A new proxy of the general pasteboard for each step; nil while the SDK
// object is unset.
pf::Id generalPasteboardProxy(pf::Object* self) {
  pf::Id sdk = cloistra::detail::heldLanternway(self);
  return sdk ? wrapperPrivate::proxyForPasteboard(sdk, pf::Pasteboard::general()) : nullptr;
}

pf::PasteboardItems currentItems(pf::Object* self) {
  pf::Id proxy = generalPasteboardProxy(self);
  return proxy ? pf::msg::UIPasteboard::items(proxy) : pf::PasteboardItems{};
}

// Dictionary equality: the same types with the same data, in any order
// (a type appears once in an item).
bool sameItem(const pf::PasteboardItem& a, const pf::PasteboardItem& b) {
  if (a.entries().size() != b.entries().size()) return false;
  return std::all_of(a.entries().begin(), a.entries().end(), [&](const pf::PasteboardItem::Entry& entry) {
    const pf::Bytes* other = b.data(entry.first);
    return other && *other == entry.second;
  });
}

bool contains(const pf::PasteboardItems& set, const pf::PasteboardItem& item) {
  return std::any_of(set.begin(), set.end(), [&](const pf::PasteboardItem& other) { return sameItem(other, item); });
}

void insert(pf::PasteboardItems& set, const pf::PasteboardItem& item) {
  if (!contains(set, item)) set.push_back(item);
}

bool sameSet(const pf::PasteboardItems& a, const pf::PasteboardItems& b) {
  return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const auto& item) { return contains(b, item); });
}

// ITEMS less the ones in EXCLUDED, as a set.
pf::PasteboardItems without(const pf::PasteboardItems& items, const pf::PasteboardItems& excluded) {
  pf::PasteboardItems kept;
  for (const pf::PasteboardItem& item : items)
    if (!contains(excluded, item)) insert(kept, item);
  return kept;
}

// A type matches a format when it begins with it. A format holding "%@"
// reads as a pattern anchored at the start: "%@" becomes "*", which repeats
// the character before it any number of times (none included), and every
// other character is literal.
bool typeMatchesFormat(const std::string& type, const std::string& format) {
  const std::size_t hole = format.find("%@");
  if (hole == std::string::npos) return type.rfind(format, 0) == 0;
  if (hole == 0) return false;
  const std::string base = format.substr(0, hole - 1);
  const char repeated = format[hole - 1];
  const std::string tail = format.substr(hole + 2);
  if (type.rfind(base, 0) != 0) return false;
  for (std::size_t at = base.size();; ++at) {
    if (type.compare(at, tail.size(), tail) == 0) return true;
    if (at >= type.size() || type[at] != repeated) return false;
  }
}

bool isLanternwayItem(const pf::PasteboardItem& item) {
  const std::set<std::string> formats = wrapperPrivate::lwPasteboardTypePrefixes(Lanternway::runtimeClass());
  for (const std::string& type : item.types())
    for (const std::string& format : formats)
      if (typeMatchesFormat(type, format)) return true;
  return false;
}

void restorePasteboardSnapshot(LanternwayUtil* self) {
  const pf::PasteboardItems snapshot = cloistra::detail::snapshotOf(self).value_or(pf::PasteboardItems{});
  const pf::PasteboardItems snapshotSDK = util::lanternwayItems(self, snapshot);
  const pf::PasteboardItems currentSDK = util::lanternwayItems(self, currentItems(self));
  const pf::PasteboardItems snapshotPlain = without(snapshot, snapshotSDK);
  const pf::PasteboardItems currentPlain = without(currentItems(self), currentSDK);
  if (currentPlain.empty() || sameSet(currentPlain, snapshotPlain)) return;
  pf::PasteboardItems restored = snapshotPlain;
  restored.insert(restored.end(), currentSDK.begin(), currentSDK.end());
  if (pf::Id proxy = generalPasteboardProxy(self)) pf::msg::UIPasteboard::setItems(proxy, restored);
}

}  // namespace

namespace cloistra::detail {

void addSnapshotMethods(pf::ClassBuilder& builder) {
  using Self = LanternwayUtil;
  builder.method(util::takeSnapshot, [](Self* self, pf::Sel) { util::snapshotPasteboard(self); })
      .method(util::snapshotPasteboard,
              [](Self* self, pf::Sel) {
                pf::Id proxy = generalPasteboardProxy(self);
                cloistra::detail::snapshotOf(self) =
                    proxy ? std::optional<pf::PasteboardItems>(pf::msg::UIPasteboard::items(proxy)) : std::nullopt;
              })
      .method(util::restoreSnapshot,
              [](Self* self, pf::Sel) {
                if (!util::allowsPasteboard(self)) util::restorePasteboardSnapshot(self);
              })
      .method(util::restorePasteboardSnapshot, [](Self* self, pf::Sel) { restorePasteboardSnapshot(self); })
      .method(util::pasteboardContentChanged,
              [](Self* self, pf::Sel, const pf::Id&) {
                if (cloistra::detail::snapshotOf(self) && currentItems(self).empty())
                  cloistra::detail::snapshotOf(self) = pf::PasteboardItems{};
              })
      .method(util::isLanternwayItem,
              [](Self*, pf::Sel, const pf::PasteboardItem& item) { return isLanternwayItem(item); })
      .method(util::lanternwayItems, [](Self* self, pf::Sel, const pf::PasteboardItems& items) {
        pf::PasteboardItems found;
        for (const pf::PasteboardItem& item : items)
          if (util::isLanternwayItem(self, item)) insert(found, item);
        return found;
      });
}

}  // namespace cloistra::detail
