#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Status.h"

namespace pf {

class Device;

// One pasteboard item: type identifiers mapped to their data, in the order
// they were set. Setting a type again replaces its data in place.
class PF_EXPORT PasteboardItem {
 public:
  using Entry = std::pair<std::string, Bytes>;

  PasteboardItem() = default;
  PasteboardItem(std::initializer_list<Entry> entries);

  void set(std::string type, Bytes data);
  const Bytes* data(std::string_view type) const;
  bool contains(std::string_view type) const { return data(type) != nullptr; }
  std::vector<std::string> types() const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;

 private:
  std::vector<Entry> entries_;
};

using PasteboardItems = std::vector<PasteboardItem>;

// What one pasteboard holds on the device.
struct PF_EXPORT PasteboardContent {
  std::int64_t changeCount = 0;
  PasteboardItems items{};
  // Kept from the last write: the items must not leave this device (there is
  // no second device here, so every app on this one still sees them).
  bool localOnly = false;
  // Seconds since 1970 on the platform clock; the items are gone from then on.
  std::optional<double> expirationDate{};
};

// What a pasteboard holds, without its items.
struct PF_EXPORT PasteboardSummary {
  std::int64_t changeCount = 0;
  std::size_t items = 0;
};

// What one item holds without its bytes: its types with the size of each
// one's data, in the item's order.
struct PF_EXPORT PasteboardItemIndex {
  std::vector<std::pair<std::string, std::uint64_t>> entries{};

  std::vector<std::string> types() const;
  bool contains(std::string_view type) const;
};

// What a pasteboard holds, without the items' bytes.
struct PF_EXPORT PasteboardIndex {
  std::int64_t changeCount = 0;
  std::vector<PasteboardItemIndex> items{};
};

// Where a pasteboard lives: the general pasteboard is device-wide; a named
// pasteboard belongs to the team of the app that names it, so apps of one
// team share it and other teams' apps never see it.
struct PF_EXPORT PasteboardKey {
  std::string team{};  // empty for the general pasteboard
  std::string name{};

  static PasteboardKey general();
  bool isGeneral() const { return team.empty(); }
  friend bool operator==(const PasteboardKey&, const PasteboardKey&) = default;
};

// The pasteboards of one device, shared by every app process on it, in this
// OS process or another: one file per pasteboard below
// Device::pasteboardDirectory() ("general.plist", "named/<team>/<hex of
// name>.plist", mode 0600), each access under one lock file there
// ("pasteboard.lock"), every change written atomically. A file holds a
// small index (a binary property list: change count, options, each item's
// types and sizes) and then the items' bytes one after the other, so the
// queries read the index alone and a get reads only the bytes it answers.
// A file in the earlier layout (one property list holding everything) still
// reads. Each change bumps the
// pasteboard's change count. Content whose expiration date has passed is
// cleared (with a bump) by the first access that notices. A file that does
// not read back is treated as an empty pasteboard, with a line in the system
// log, and the next change replaces it.
class PF_EXPORT PasteboardStore {
 public:
  // The store of the device (one object per device in this OS process).
  static std::shared_ptr<PasteboardStore> of(Device& device);
  explicit PasteboardStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The content; nullopt when no such pasteboard exists (the general one
  // always exists).
  Result<std::optional<PasteboardContent>> read(const PasteboardKey& key);
  // The change count and number of items from the summary written with the
  // items (an extended attribute of their file), without reading the items;
  // from the items themselves when there is no summary or they may have
  // expired. A missing pasteboard summarizes as empty.
  Result<PasteboardSummary> summary(const PasteboardKey& key);
  // Each item's types and sizes, without reading the items' bytes. A missing
  // pasteboard answers no items.
  Result<PasteboardIndex> index(const PasteboardKey& key);
  // The change count and options of the content in force, without its
  // items; a missing or expired pasteboard answers none.
  Result<PasteboardContent> options(const PasteboardKey& key);
  // The data of TYPE in each item (by ascending index) that SELECTED takes
  // and that carries the type; only those bytes are read.
  Result<std::vector<Bytes>> data(const PasteboardKey& key, std::string_view type,
                                  const std::function<bool(std::size_t)>& selected);
  // Makes the pasteboard when missing; changes nothing otherwise.
  Result<PasteboardContent> create(const PasteboardKey& key);
  // Applies CHANGE (creating the pasteboard when missing), bumps the change
  // count and answers the new content. Nothing changes when the disk refuses.
  Result<PasteboardContent> update(const PasteboardKey& key, const std::function<void(PasteboardContent&)>& change);
  // Sets ITEMS anew: CHANGE gets the stored count and options (with no
  // items) to adjust, and what the stored items were; no stored item's bytes
  // are read and ITEMS are written without a copy. Answers the new count.
  using ReplaceChange = std::function<void(PasteboardContent&, const std::vector<PasteboardItemIndex>& before)>;
  Result<std::int64_t> replace(const PasteboardKey& key, const PasteboardItems& items, const ReplaceChange& change);
  // Removing a missing pasteboard succeeds; the general one cannot be removed.
  Status remove(const PasteboardKey& key);

  std::filesystem::path fileFor(const PasteboardKey& key) const;

 private:
  Result<std::optional<PasteboardContent>> load(const PasteboardKey& key);
  Result<std::optional<PasteboardContent>> readLocked(const PasteboardKey& key);
  Result<PasteboardIndex> indexLocked(const PasteboardKey& key);
  Status store(const PasteboardKey& key, const PasteboardContent& content) {
    return store(key, content, content.items);
  }
  // The count and options of CONTENT with ITEMS in place of its own.
  Status store(const PasteboardKey& key, const PasteboardContent& content, const PasteboardItems& items);

  std::filesystem::path folder_;
};

}  // namespace pf
