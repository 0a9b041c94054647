/*
 * Stores each pasteboard as one file and lets callers read as little of it as they need: a summary
 * in an extended attribute, the index of types and sizes, the data of chosen items, or everything.
 * The store's accesses run under one exclusive lock on its folder, read through
 * StoredPasteboard::open() or load(), and write by having store() replace the whole file. Expired
 * content is not cleared by a timer but by a later access that finds it expired. That clearing,
 * update() and replace() raise the change count before they store.
 */
#include "platform/device/PasteboardStore.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <limits>

#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGeneralPasteboardName = "com.apple.UIKit.pboard.general";
// "<change count> <items>" and, when the content expires, " <seconds since 1970>".
constexpr const char* kSummaryAttribute = "user.pf.pasteboard-summary";

// A count that could not be bumped again is damage, not a count.
bool countIsDamage(std::int64_t count) { return count < 0 || count == std::numeric_limits<std::int64_t>::max(); }

// The integer under KEY of a dictionary, or -1 when it is missing or no
// integer (a plain value: GCC 12 takes an optional copied out of a
// conditional for uninitialized).
std::int64_t integerAt(const Plist& dictionary, const char* key) {
  // -1 can stand for "missing" because the callers take a negative count or size for damage
  // anyway.
  const Plist* value = dictionary.find(key);
  return value ? value->asInt64().value_or(-1) : -1;
}

// Seventeen significant digits bring a double back exactly. A change count of 4, two items and an
// expiry of 900.5 give "4 2 900.5"; without an expiry the text is "4 2".
std::string summaryText(const PasteboardContent& content, const PasteboardItems& items) {
  std::string text = std::to_string(content.changeCount) + " " + std::to_string(items.size());
  if (content.expirationDate) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " %.17g", *content.expirationDate);
    text += seconds;
  }
  return text;
}

// The summary of content that has not expired; nothing when it does not read.
std::optional<PasteboardSummary> parseSummary(const std::string& text) {
  long long count = 0;
  unsigned long long items = 0;
  double expiry = 0;
  int used = 0;
  // Each %n stores how many characters were read so far and does not count as a field. Comparing
  // it with the length rejects trailing text: "4 2" gives two fields and 3 characters used, while
  // "4 2 x" also gives two fields and 3 used but is 5 long.
  const int fields = std::sscanf(text.c_str(), "%lld %llu%n %lf%n", &count, &items, &used, &expiry, &used);
  if (fields < 2 || static_cast<std::size_t>(used) != text.size() || countIsDamage(count)) return std::nullopt;
  // With nothing returned here, summary() goes on to indexLocked(), which clears the expired
  // content.
  if (fields == 3 && Clock::now() >= expiry) return std::nullopt;
  return PasteboardSummary{count, static_cast<std::size_t>(items)};
}

// File names carry the name as hex, so any name is one plain file name.
std::string hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  // Taken as unsigned char, since a negative char would index before the start of the digits. Each
  // byte becomes two digits, so "ab" gives "6162" and different names never give the same text.
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A pasteboard file: this magic, the index's length (8 bytes, little
// endian), the index, then each item's data in the index's order.
constexpr char kMagic[8] = {'p', 'f', 'p', 'b', 'o', 'a', 'r', 'd'};
// Eight bytes of magic and eight of index length, so the index starts at offset 16.
constexpr std::uint64_t kHeaderBytes = 16;
// An index past this is damage: it only names types and sizes.
constexpr std::uint64_t kMaxIndexBytes = 16ull << 20;

// Takes the items from `stored` and ignores content.items, so replace() can pass content that
// carries only count and options. The index holds no data positions: a reader gets them by adding
// up the sizes, which makes the order of items and entries part of the format.
Plist encodeIndex(const PasteboardContent& content, const PasteboardItems& stored) {
  Plist::Array items;
  for (const PasteboardItem& item : stored) {
    Plist::Array entries;
    for (const auto& [type, data] : item.entries())
      entries.emplace_back(PlistDictionary{{"type", type}, {"size", static_cast<std::int64_t>(data.size())}});
    items.emplace_back(std::move(entries));
  }
  PlistDictionary root{{"changeCount", content.changeCount}, {"localOnly", content.localOnly}};
  if (content.expirationDate) root.set("expirationDate", Date{*content.expirationDate});
  root.set("items", std::move(items));
  return Plist(std::move(root));
}

// The index and the content without its items (count and options); nothing
// when the index is damaged or its sizes do not add up to DATA_BYTES.
std::optional<std::pair<PasteboardIndex, PasteboardContent>> decodeIndex(const Plist& root, std::uint64_t dataBytes) {
  const std::int64_t count = integerAt(root, "changeCount");
  const Plist* items = root.find("items");
  if (countIsDamage(count) || !items || !items->asArray()) return std::nullopt;
  PasteboardIndex index;
  PasteboardContent meta;
  index.changeCount = meta.changeCount = count;
  if (const Plist* localOnly = root.find("localOnly")) meta.localOnly = localOnly->asBool().value_or(false);
  if (const Plist* expiry = root.find("expirationDate"); expiry && expiry->asDate())
    meta.expirationDate = expiry->asDate()->secondsSince1970;
  std::uint64_t total = 0;
  for (const Plist& element : *items->asArray()) {
    if (!element.asArray()) return std::nullopt;
    PasteboardItemIndex item;
    for (const Plist& entry : *element.asArray()) {
      const Plist* type = entry.find("type");
      const std::int64_t bytes = integerAt(entry, "size");
      // Comparing with what is left, instead of adding first, keeps the sum from overflowing, as
      // total never exceeds dataBytes. With 10 data bytes and 6 already taken, a size of 5 is
      // refused because only 4 remain.
      if (!type || !type->asString() || bytes < 0 || static_cast<std::uint64_t>(bytes) > dataBytes - total)
        return std::nullopt;
      total += static_cast<std::uint64_t>(bytes);
      item.entries.emplace_back(*type->asString(), static_cast<std::uint64_t>(bytes));
    }
    index.items.push_back(std::move(item));
  }
  // A smaller sum means bytes that no entry accounts for, so the index does not belong to this
  // data.
  if (total != dataBytes) return std::nullopt;
  return std::make_pair(std::move(index), std::move(meta));
}

// A whole file in the earlier layout: one property list with the items.
std::optional<PasteboardContent> decode(const Plist& root) {
  const std::int64_t count = integerAt(root, "changeCount");
  const Plist* items = root.find("items");
  // A count that could not be bumped again is damage, not a count.
  if (countIsDamage(count) || !items || !items->asArray()) return std::nullopt;
  PasteboardContent content;
  content.changeCount = count;
  if (const Plist* localOnly = root.find("localOnly")) content.localOnly = localOnly->asBool().value_or(false);
  if (const Plist* expiry = root.find("expirationDate"); expiry && expiry->asDate())
    content.expirationDate = expiry->asDate()->secondsSince1970;
  // Here an item is a dictionary from type to bytes, where the index of the current layout has an
  // array of type and size entries.
  for (const Plist& element : *items->asArray()) {
    const PlistDictionary* entries = element.asDictionary();
    if (!entries) return std::nullopt;
    PasteboardItem item;
    for (const auto& [type, value] : *entries) {
      // One value that is not data makes the whole file damaged; the type is not silently dropped.
      if (!value.asData()) return std::nullopt;
      item.set(type, *value.asData());
    }
    content.items.push_back(std::move(item));
  }
  return content;
}

// Clears content whose expiration date has passed; true when it did.
bool dropExpired(PasteboardContent& content) {
  // The moment of expiry already counts as expired, as it does in parseSummary() and
  // StoredPasteboard::expired(). Only the content in memory changes: raising the change count and
  // storing are left to the caller, and localOnly keeps its value.
  if (!content.expirationDate || Clock::now() < *content.expirationDate) return false;
  content.items.clear();
  content.expirationDate.reset();
  return true;
}

// Reads until INTO is full; a file that ends first is damage.
Status readFully(int fd, std::span<std::uint8_t> into, std::uint64_t offset) {
  // One read may bring fewer bytes than asked for, so the span and the offset move on by what
  // came. An empty span succeeds without a read, which covers entries of size zero.
  while (!into.empty()) {
    auto n = unconfinedEnv().readAt(fd, into, offset);
    if (!n) return n.error();
    if (*n == 0) return Failure::make(StatusCode::Corruption, "pasteboard file ends early");
    into = into.subspan(*n);
    offset += *n;
  }
  return Status();
}

// One pasteboard's file, opened with its index read and its items' bytes not.
class StoredPasteboard {
 public:
  // Missing means there is no file, and Damaged that its content does not decode. Indexed is the
  // current layout with the items' bytes still on disk; Whole is the earlier layout, held in
  // memory with its items. Use the index only in the last two states, which found() tests for.
  enum class State { Missing, Damaged, Indexed, Whole };

  // A missing or damaged file is a successful result with that state; a failure means that reading
  // itself went wrong. For an indexed file the descriptor stays open, because bytes() reads the
  // items from it later.
  static Result<StoredPasteboard> open(const fs::path& file) {
    StoredPasteboard stored;
    auto fd = unconfinedEnv().open(file, O_RDONLY);
    if (!fd) {
      if (!fd.error().isNotFound()) return fd.error();
      stored.state_ = State::Missing;
      return stored;
    }
    stored.fd_ = *fd;
    auto info = unconfinedEnv().statDescriptor(stored.fd_);
    if (!info) return info.error();
    std::uint8_t header[kHeaderBytes];
    // Too short for a header, or without the magic below, the file may still be in the earlier
    // layout, so readWhole() decides whether it is Whole or Damaged.
    if (info->size < kHeaderBytes) return stored.readWhole(file);
    if (Status s = readFully(stored.fd_, header, 0); !s) return s.error();
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return stored.readWhole(file);
    std::uint64_t indexBytes = 0;
    // Goes from the highest byte down, as the lowest comes first in the file. A length of 300 is
    // stored as 44, 1 and six zeros, and the last two steps give 1 and then 1 * 256 + 44 = 300.
    for (int i = 7; i >= 0; --i) indexBytes = indexBytes << 8 | header[8 + i];
    // The length comes from the file, so it is bounded before a buffer of that size is allocated.
    // The subtraction cannot wrap, since the size was found to be at least kHeaderBytes.
    if (indexBytes > kMaxIndexBytes || indexBytes > info->size - kHeaderBytes) return stored.damaged();
    Bytes index(static_cast<std::size_t>(indexBytes));
    if (Status s = readFully(stored.fd_, std::span<std::uint8_t>(index.data(), index.size()), kHeaderBytes); !s)
      return s.error();
    const std::uint64_t dataStart = kHeaderBytes + indexBytes;
    auto plist = Plist::read(index.view());
    auto decoded = plist ? decodeIndex(*plist, info->size - dataStart) : std::nullopt;
    if (!decoded || info->size - dataStart > plistcheck::kMaxExpandedBytes) return stored.damaged();
    stored.index_ = std::move(decoded->first);
    stored.content_ = std::move(decoded->second);
    // Turns sizes into file positions. With an index of 40 bytes the data starts at 56; entries of
    // 5 and 20 bytes then lie at 56 and 61, and the next item begins at 81.
    std::uint64_t at = dataStart;
    for (const PasteboardItemIndex& item : stored.index_.items) {
      stored.offsets_.emplace_back();
      for (const auto& entry : item.entries) {
        stored.offsets_.back().push_back(at);
        at += entry.second;
      }
    }
    stored.state_ = State::Indexed;
    return stored;
  }

  // The members take their default values before the swap, so the source is left with fd_ at -1
  // and its destructor closes nothing. One object at a time owns the descriptor.
  StoredPasteboard(StoredPasteboard&& other) noexcept { *this = std::move(other); }
  StoredPasteboard& operator=(StoredPasteboard&& other) noexcept {
    std::swap(state_, other.state_);
    std::swap(fd_, other.fd_);
    std::swap(index_, other.index_);
    std::swap(content_, other.content_);
    std::swap(offsets_, other.offsets_);
    return *this;
  }
  ~StoredPasteboard() {
    if (fd_ >= 0) (void)unconfinedEnv().close(fd_);  // read only: nothing to lose
  }

  State state() const { return state_; }
  bool found() const { return state_ == State::Indexed || state_ == State::Whole; }
  bool expired() const { return content_.expirationDate && Clock::now() >= *content_.expirationDate; }
  const PasteboardIndex& index() const { return index_; }
  // The count and options of an indexed file, without its items.
  const PasteboardContent& withoutItems() const { return content_; }

  // The data of the ENTRY-th type of the ITEM-th item.
  Result<Bytes> bytes(std::size_t item, std::size_t entry) const {
    // Neither position is checked: both must come from index() of this same object, and found()
    // must hold.
    if (state_ == State::Whole) return content_.items[item].entries()[entry].second;
    Bytes out(static_cast<std::size_t>(index_.items[item].entries[entry].second));
    if (Status s = readFully(fd_, std::span<std::uint8_t>(out.data(), out.size()), offsets_[item][entry]); !s)
      return s.error();
    return out;
  }

  // Everything, items included.
  Result<PasteboardContent> content() && {
    // Moves the held content out, hence the && on the method: the object is not to be used for its
    // content afterwards. If one entry cannot be read, the call fails as a whole and returns no
    // partial content.
    if (state_ != State::Indexed) return std::move(content_);
    PasteboardContent whole = std::move(content_);
    for (std::size_t i = 0; i < index_.items.size(); ++i) {
      PasteboardItem item;
      for (std::size_t j = 0; j < index_.items[i].entries.size(); ++j) {
        auto data = bytes(i, j);
        if (!data) return data.error();
        item.set(index_.items[i].entries[j].first, std::move(*data));
      }
      whole.items.push_back(std::move(item));
    }
    return whole;
  }

 private:
  StoredPasteboard() = default;

  StoredPasteboard damaged() {
    state_ = State::Damaged;
    return std::move(*this);
  }

  // The earlier layout: the whole file is one property list.
  Result<StoredPasteboard> readWhole(const fs::path& file) {
    // Reads by path, not through fd_. The store's lock, held by the callers of open(), keeps other
    // accesses through the store from replacing the file between the two.
    auto bytes = unconfinedEnv().readFile(file);
    if (!bytes) return bytes.error();
    auto plist = Plist::read(bytes->view());
    auto content = plist ? decode(*plist) : std::nullopt;
    if (!content) return damaged();
    content_ = std::move(*content);
    // The index is filled in for the earlier layout too, so callers can work from index() and
    // bytes() without asking which layout the file has.
    index_.changeCount = content_.changeCount;
    for (const PasteboardItem& item : content_.items) {
      PasteboardItemIndex entries;
      for (const auto& [type, data] : item.entries()) entries.entries.emplace_back(type, data.size());
      index_.items.push_back(std::move(entries));
    }
    state_ = State::Whole;
    return std::move(*this);
  }

  State state_ = State::Missing;
  int fd_ = -1;
  PasteboardIndex index_{};
  PasteboardContent content_{};  // without items unless Whole
  // Position in the file of each entry's data, by item and then entry, parallel to index_.items.
  // Filled for Indexed files only.
  std::vector<std::vector<std::uint64_t>> offsets_{};
};

}  // namespace

std::vector<std::string> PasteboardItemIndex::types() const {
  std::vector<std::string> types;
  for (const auto& entry : entries) types.push_back(entry.first);
  return types;
}

bool PasteboardItemIndex::contains(std::string_view type) const {
  for (const auto& entry : entries)
    if (entry.first == type) return true;
  return false;
}

PasteboardItem::PasteboardItem(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

// A type already present keeps its place and gets the new data, so an item holds each type once,
// in the order in which the types were first set.
void PasteboardItem::set(std::string type, Bytes data) {
  for (Entry& entry : entries_) {
    if (entry.first == type) {
      entry.second = std::move(data);
      return;
    }
  }
  entries_.emplace_back(std::move(type), std::move(data));
}

// The pointer leads into this item and is null when the type is absent. A later set() may move the
// entries, so it must not be kept across one.
const Bytes* PasteboardItem::data(std::string_view type) const {
  for (const Entry& entry : entries_)
    if (entry.first == type) return &entry.second;
  return nullptr;
}

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> types;
  for (const Entry& entry : entries_) types.push_back(entry.first);
  return types;
}

PasteboardKey PasteboardKey::general() { return PasteboardKey{"", kGeneralPasteboardName}; }

// Device::service() keeps the store under this name and runs the lambda only on the first call, so
// the users of one Device object share one store.
std::shared_ptr<PasteboardStore> PasteboardStore::of(Device& device) {
  return device.service<PasteboardStore>(
      "pasteboards", [](Device& d) { return std::make_shared<PasteboardStore>(d.pasteboardDirectory()); });
}

// The general pasteboard lies beside the "named" folder, so no team or name can lead to its file.
// The name "ab" of team "t" becomes named/74/6162.plist.
fs::path PasteboardStore::fileFor(const PasteboardKey& key) const {
  if (key.isGeneral()) return folder_ / "general.plist";
  return folder_ / "named" / hex(key.team) / (hex(key.name) + ".plist");
}

// The caller holds the lock. Expired content is returned as it stands, so callers pass the result
// through dropExpired() where expiry matters.
Result<std::optional<PasteboardContent>> PasteboardStore::load(const PasteboardKey& key) {
  auto stored = StoredPasteboard::open(fileFor(key));
  if (!stored) return stored.error();
  switch (stored->state()) {
    case StoredPasteboard::State::Missing:
      // The general pasteboard exists even before its first write. A missing named one gives no
      // value, which is how create() tells a new pasteboard from an existing one.
      if (key.isGeneral()) return std::optional<PasteboardContent>(PasteboardContent{});
      return std::optional<PasteboardContent>();
    case StoredPasteboard::State::Damaged:
      systemLog(format("Pasteboard %@ does not read back; treating it as empty", key.name));
      // Empty content, not an absent value: a damaged pasteboard still exists, and its file stays
      // until the next store() replaces it.
      return std::optional<PasteboardContent>(PasteboardContent{});
    default: break;
  }
  auto content = std::move(*stored).content();
  if (!content) return content.error();
  return std::optional<PasteboardContent>(std::move(*content));
}

// Writes the change count as it is given; raising it is the caller's part, and so is holding the
// lock. Refusals come before the file system is touched, and the file is replaced atomically.
Status PasteboardStore::store(const PasteboardKey& key, const PasteboardContent& content,
                              const PasteboardItems& items) {
  // The items' bytes alone past the reader's limit: refused before any byte
  // is encoded.
  std::uint64_t itemBytes = 0;
  for (const PasteboardItem& item : items)
    for (const auto& [type, data] : item.entries()) itemBytes += type.size() + data.size();
  if (itemBytes > plistcheck::kMaxExpandedBytes)
    return Failure::make(StatusCode::NotSupported, "pasteboard content is past what a reader takes");
  std::string error;
  auto index = encodeIndex(content, items).write(PlistFormat::Binary, &error);
  if (!index) return Failure::make(StatusCode::NotSupported, "pasteboard content does not serialize");
  // What no reader could read back (past the reader's limits) is refused, so
  // the content before it stays.
  if (index->size() > kMaxIndexBytes || !plistcheck::checkBinary(index->view(), Plist::kMaxDepth, &error))
    return Failure::make(StatusCode::NotSupported, "pasteboard content is past what a reader takes: " + error);
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, kMagic, sizeof kMagic);
  for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<std::uint8_t>(index->size() >> (8 * i));
  // The pieces are views, not copies, so the header, the index and `items` must live until the
  // write returns. The data has to follow in the same order as in encodeIndex(), because readers
  // derive each position from the sizes before it.
  std::vector<ByteView> pieces{ByteView(header, sizeof header), index->view()};
  for (const PasteboardItem& item : items)
    for (const auto& entry : item.entries()) pieces.push_back(entry.second.view());
  fs::path file = fileFor(key);
  if (Status s = unconfinedEnv().makeDirectories(file.parent_path(), 0700); !s) return s;
  // The summary goes on the new file before it replaces the old one, so it
  // always describes the items beside it; a file system without extended
  // attributes only costs the readers a full read.
  AtomicWriteOptions options;
  const std::string summary = summaryText(content, items);
  options.beforeReplace = [&](const fs::path& temporary) {
    (void)unconfinedEnv().setAttribute(temporary, kSummaryAttribute, summary);
    return Status();
  };
  return unconfinedEnv().writeFileAtomically(file, pieces, options);
}

namespace {

// Holds the device's pasteboard lock for one access.
Result<FileLock> lockStore(const fs::path& folder) {
  // The folder is made on first use, open to its owner only. The lock is exclusive even for reads,
  // since a read that meets expired content writes the cleared pasteboard back.
  if (Status s = unconfinedEnv().makeDirectories(folder, 0700); !s) return s.error();
  return unconfinedEnv().lock(folder / "pasteboard.lock", LockMode::Exclusive);
}

}  // namespace

// The caller holds the lock.
Result<std::optional<PasteboardContent>> PasteboardStore::readLocked(const PasteboardKey& key) {
  auto content = load(key);
  // A failure, an absent pasteboard and content that has not expired are returned as they are, so
  // an ordinary read writes nothing.
  if (!content || !*content || !dropExpired(**content)) return content;
  // Clearing is a change like any other, so the count goes up and a caller comparing counts
  // notices that the items are gone.
  ++(*content)->changeCount;
  if (Status s = store(key, **content); !s) return s.error();
  return content;
}

Result<std::optional<PasteboardContent>> PasteboardStore::read(const PasteboardKey& key) {
  return guardStatus("pasteboard read", [&]() -> Result<std::optional<PasteboardContent>> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    return readLocked(key);
  });
}

// The caller holds the lock.
Result<PasteboardIndex> PasteboardStore::indexLocked(const PasteboardKey& key) {
  auto stored = StoredPasteboard::open(fileFor(key));
  if (!stored) return stored.error();
  // The usual case ends here, with the index read and none of the items' data in the current
  // layout.
  if (stored->found() && !stored->expired()) return stored->index();
  if (stored->state() == StoredPasteboard::State::Missing) return PasteboardIndex{};
  // Expired or damaged: the full read clears it (and says so) as any read does.
  auto content = readLocked(key);
  if (!content) return content.error();
  // After an expiry this is the raised count with no items.
  return PasteboardIndex{*content ? (*content)->changeCount : 0, {}};
}

Result<PasteboardIndex> PasteboardStore::index(const PasteboardKey& key) {
  return guardStatus("pasteboard index", [&]() -> Result<PasteboardIndex> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    return indexLocked(key);
  });
}

Result<PasteboardContent> PasteboardStore::options(const PasteboardKey& key) {
  return guardStatus("pasteboard options", [&]() -> Result<PasteboardContent> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto stored = StoredPasteboard::open(fileFor(key));
    if (!stored) return stored.error();
    // Expired content is reported as default content but not cleared here; this method never
    // writes.
    if (!stored->found() || stored->expired()) return PasteboardContent{};
    const PasteboardContent& held = stored->withoutItems();
    // Copied field by field because withoutItems() still carries the items when the file has the
    // earlier layout, and they are not part of this answer.
    PasteboardContent out;
    out.changeCount = held.changeCount;
    out.localOnly = held.localOnly;
    out.expirationDate = held.expirationDate;
    return out;
  });
}

Result<std::vector<Bytes>> PasteboardStore::data(const PasteboardKey& key, std::string_view type,
                                                 const std::function<bool(std::size_t)>& selected) {
  return guardStatus("pasteboard data", [&]() -> Result<std::vector<Bytes>> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto stored = StoredPasteboard::open(fileFor(key));
    if (!stored) return stored.error();
    std::vector<Bytes> out;
    if (!stored->found()) return out;
    if (stored->expired()) {
      // Called for its effect on disk: the expired items are cleared and the count is raised,
      // while the answer stays empty.
      if (auto cleared = readLocked(key); !cleared) return cleared.error();
      return out;
    }
    const auto& items = stored->index().items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items that are not selected or lack the type add nothing, so positions in the result are
      // not item positions. If three items are selected and only the first and third hold the
      // type, the result has two elements.
      if (!selected(i)) continue;
      for (std::size_t j = 0; j < items[i].entries.size(); ++j) {
        if (items[i].entries[j].first != type) continue;
        auto bytes = stored->bytes(i, j);
        if (!bytes) return bytes.error();
        out.push_back(std::move(*bytes));
        // At most one value per item, that of the first entry with the type.
        break;
      }
    }
    return out;
  });
}

Result<PasteboardSummary> PasteboardStore::summary(const PasteboardKey& key) {
  return guardStatus("pasteboard summary", [&]() -> Result<PasteboardSummary> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    // The cheapest answer, read from the attribute without opening the pasteboard's content. A
    // missing, unreadable or expired summary leads to the index below.
    if (auto text = unconfinedEnv().attribute(fileFor(key), kSummaryAttribute); text && *text) {
      if (auto summary = parseSummary(**text)) return *summary;
    }
    auto index = indexLocked(key);
    if (!index) return index.error();
    return PasteboardSummary{index->changeCount, index->items.size()};
  });
}

Result<PasteboardContent> PasteboardStore::create(const PasteboardKey& key) {
  return guardStatus("pasteboard create", [&]() -> Result<PasteboardContent> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto content = load(key);
    if (!content) return content.error();
    // Noted before value_or() below turns an absent pasteboard into empty content and hides the
    // difference.
    const bool existed = content->has_value();
    PasteboardContent made = content->value_or(PasteboardContent{});
    // An existing pasteboard that has not expired is returned without a write, so creating it
    // again leaves items and count alone. A new one is stored with its default count, not a raised
    // one.
    if (dropExpired(made)) ++made.changeCount;
    else if (existed) return made;
    if (Status s = store(key, made); !s) return s.error();
    return made;
  });
}

Result<PasteboardContent> PasteboardStore::update(const PasteboardKey& key,
                                                  const std::function<void(PasteboardContent&)>& change) {
  return guardStatus("pasteboard update", [&]() -> Result<PasteboardContent> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto content = load(key);
    if (!content) return content.error();
    PasteboardContent next = content->value_or(PasteboardContent{});
    // Expired items go before the change sees them. This clearing is not counted separately:
    // together with the change it takes a count of 7 to 8.
    dropExpired(next);
    change(next);
    ++next.changeCount;
    if (Status s = store(key, next); !s) return s.error();
    return next;
  });
}

Result<std::int64_t> PasteboardStore::replace(const PasteboardKey& key, const PasteboardItems& items,
                                              const ReplaceChange& change) {
  return guardStatus("pasteboard replace", [&]() -> Result<std::int64_t> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto stored = StoredPasteboard::open(fileFor(key));
    if (!stored) return stored.error();
    PasteboardContent next;
    std::vector<PasteboardItemIndex> before;
    if (stored->state() == StoredPasteboard::State::Indexed) {
      // Only the types and sizes of the old items are passed on, so replacing a large pasteboard
      // does not read its data.
      next = stored->withoutItems();
      before = stored->index().items;
    } else {
      // The earlier layout, damage and absence: as a full read takes them.
      auto content = load(key);
      if (!content) return content.error();
      next = content->value_or(PasteboardContent{});
      for (const PasteboardItem& item : next.items) {
        PasteboardItemIndex entry;
        for (const auto& [type, data] : item.entries()) entry.entries.emplace_back(type, data.size());
        before.push_back(std::move(entry));
      }
      // The new items come in `items`; from here on `next` carries just the count and the options.
      next.items.clear();
    }
    // Expired items are kept from the change as well, which then sees an empty list.
    if (dropExpired(next)) before.clear();
    // Runs under the lock, between reading the old state and storing the new one, and sees the
    // count before it is raised.
    change(next, before);
    ++next.changeCount;
    if (Status s = store(key, next, items); !s) return s.error();
    return next.changeCount;
  });
}

Status PasteboardStore::remove(const PasteboardKey& key) {
  // Refused before the lock is taken, since the rest of the store treats the general pasteboard as
  // existing at all times.
  if (key.isGeneral()) return Failure::make(StatusCode::IllegalArgument, "the general pasteboard stays");
  return guardStatus("pasteboard remove", [&]() -> Status {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    Status s = unconfinedEnv().remove(fileFor(key));
    // Removing a pasteboard that is not there succeeds, so a repeated removal is no failure. The
    // count goes with the file: a pasteboard created later under the same key starts from the
    // default one.
    if (!s && s.error().isNotFound()) return Status();
    return s;
  });
}

}  // namespace pf
