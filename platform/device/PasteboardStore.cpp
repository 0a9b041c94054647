#include "platform/device/PasteboardStore.h"

#include <cstdio>
#include <limits>

#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/host/Env.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGeneralPasteboardName = "com.apple.UIKit.pboard.general";
// "<change count> <items>" and, when the content expires, " <seconds since 1970>".
constexpr const char* kSummaryAttribute = "user.pf.pasteboard-summary";

std::string summaryText(const PasteboardContent& content) {
  std::string text = std::to_string(content.changeCount) + " " + std::to_string(content.items.size());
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
  const int fields = std::sscanf(text.c_str(), "%lld %llu%n %lf%n", &count, &items, &used, &expiry, &used);
  if (fields < 2 || static_cast<std::size_t>(used) != text.size() || count < 0 ||
      count == std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  if (fields == 3 && Clock::now() >= expiry) return std::nullopt;
  return PasteboardSummary{count, static_cast<std::size_t>(items)};
}

// File names carry the name as hex, so any name is one plain file name.
std::string hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Plist encode(const PasteboardContent& content) {
  Plist::Array items;
  for (const PasteboardItem& item : content.items) {
    PlistDictionary entries;
    for (const auto& [type, data] : item.entries()) entries.set(type, data);
    items.emplace_back(std::move(entries));
  }
  PlistDictionary root{{"changeCount", content.changeCount}, {"localOnly", content.localOnly}};
  if (content.expirationDate) root.set("expirationDate", Date{*content.expirationDate});
  root.set("items", std::move(items));
  return Plist(std::move(root));
}

std::optional<PasteboardContent> decode(const Plist& root) {
  auto count = root.find("changeCount") ? root.find("changeCount")->asInt64() : std::nullopt;
  const Plist* items = root.find("items");
  // A count that could not be bumped again is damage, not a count.
  if (!count || *count < 0 || *count == std::numeric_limits<std::int64_t>::max() || !items || !items->asArray())
    return std::nullopt;
  PasteboardContent content;
  content.changeCount = *count;
  if (const Plist* localOnly = root.find("localOnly")) content.localOnly = localOnly->asBool().value_or(false);
  if (const Plist* expiry = root.find("expirationDate"); expiry && expiry->asDate())
    content.expirationDate = expiry->asDate()->secondsSince1970;
  for (const Plist& element : *items->asArray()) {
    const PlistDictionary* entries = element.asDictionary();
    if (!entries) return std::nullopt;
    PasteboardItem item;
    for (const auto& [type, value] : *entries) {
      if (!value.asData()) return std::nullopt;
      item.set(type, *value.asData());
    }
    content.items.push_back(std::move(item));
  }
  return content;
}

// Clears content whose expiration date has passed; true when it did.
bool dropExpired(PasteboardContent& content) {
  if (!content.expirationDate || Clock::now() < *content.expirationDate) return false;
  content.items.clear();
  content.expirationDate.reset();
  return true;
}

}  // namespace

PasteboardItem::PasteboardItem(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

void PasteboardItem::set(std::string type, Bytes data) {
  for (Entry& entry : entries_) {
    if (entry.first == type) {
      entry.second = std::move(data);
      return;
    }
  }
  entries_.emplace_back(std::move(type), std::move(data));
}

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

std::shared_ptr<PasteboardStore> PasteboardStore::of(Device& device) {
  return device.service<PasteboardStore>("pasteboards", [](Device& d) {
    return std::make_shared<PasteboardStore>(d.pasteboardDirectory());
  });
}

fs::path PasteboardStore::fileFor(const PasteboardKey& key) const {
  if (key.isGeneral()) return folder_ / "general.plist";
  return folder_ / "named" / hex(key.team) / (hex(key.name) + ".plist");
}

Result<std::optional<PasteboardContent>> PasteboardStore::load(const PasteboardKey& key) {
  auto bytes = Env::current().readFile(fileFor(key));
  if (!bytes) {
    if (!bytes.error().isNotFound()) return bytes.error();
    if (key.isGeneral()) return std::optional<PasteboardContent>(PasteboardContent{});
    return std::optional<PasteboardContent>();
  }
  auto plist = Plist::read(bytes->view());
  auto content = plist ? decode(*plist) : std::nullopt;
  if (!content) {
    systemLog(format("Pasteboard %@ does not read back; treating it as empty", key.name));
    return std::optional<PasteboardContent>(PasteboardContent{});
  }
  return content;
}

Status PasteboardStore::store(const PasteboardKey& key, const PasteboardContent& content) {
  // The items' bytes alone past the reader's limit: refused before any byte
  // is encoded.
  std::uint64_t itemBytes = 0;
  for (const PasteboardItem& item : content.items)
    for (const auto& [type, data] : item.entries()) itemBytes += type.size() + data.size();
  if (itemBytes > plistcheck::kMaxExpandedBytes)
    return Failure::make(StatusCode::NotSupported, "pasteboard content is past what a reader takes");
  std::string error;
  auto bytes = encode(content).write(PlistFormat::Binary, &error);
  if (!bytes) return Failure::make(StatusCode::NotSupported, "pasteboard content does not serialize");
  // What no reader could read back (past the reader's limits) is refused, so
  // the content before it stays.
  if (!plistcheck::checkBinary(bytes->view(), Plist::kMaxDepth, &error))
    return Failure::make(StatusCode::NotSupported, "pasteboard content is past what a reader takes: " + error);
  fs::path file = fileFor(key);
  if (Status s = Env::current().makeDirectories(file.parent_path(), 0700); !s) return s;
  // The summary goes on the new file before it replaces the old one, so it
  // always describes the items beside it; a file system without extended
  // attributes only costs the readers a full read.
  AtomicWriteOptions options;
  const std::string summary = summaryText(content);
  options.beforeReplace = [&](const fs::path& temporary) {
    (void)Env::current().setAttribute(temporary, kSummaryAttribute, summary);
    return Status();
  };
  return Env::current().writeFileAtomically(file, bytes->view(), options);
}

namespace {

// Holds the device's pasteboard lock for one access.
Result<FileLock> lockStore(const fs::path& folder) {
  if (Status s = Env::current().makeDirectories(folder, 0700); !s) return s.error();
  return Env::current().lock(folder / "pasteboard.lock", LockMode::Exclusive);
}

}  // namespace

// The caller holds the lock.
Result<std::optional<PasteboardContent>> PasteboardStore::readLocked(const PasteboardKey& key) {
  auto content = load(key);
  if (!content || !*content || !dropExpired(**content)) return content;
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

Result<PasteboardSummary> PasteboardStore::summary(const PasteboardKey& key) {
  return guardStatus("pasteboard summary", [&]() -> Result<PasteboardSummary> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    if (auto text = Env::current().attribute(fileFor(key), kSummaryAttribute); text && *text) {
      if (auto summary = parseSummary(**text)) return *summary;
    }
    auto content = readLocked(key);
    if (!content) return content.error();
    if (!*content) return PasteboardSummary{};
    return PasteboardSummary{(*content)->changeCount, (*content)->items.size()};
  });
}

Result<PasteboardContent> PasteboardStore::create(const PasteboardKey& key) {
  return guardStatus("pasteboard create", [&]() -> Result<PasteboardContent> {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    auto content = load(key);
    if (!content) return content.error();
    const bool existed = content->has_value();
    PasteboardContent made = content->value_or(PasteboardContent{});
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
    dropExpired(next);
    change(next);
    ++next.changeCount;
    if (Status s = store(key, next); !s) return s.error();
    return next;
  });
}

Status PasteboardStore::remove(const PasteboardKey& key) {
  if (key.isGeneral()) return Failure::make(StatusCode::IllegalArgument, "the general pasteboard stays");
  return guardStatus("pasteboard remove", [&]() -> Status {
    auto lock = lockStore(folder_);
    if (!lock) return lock.error();
    Status s = Env::current().remove(fileFor(key));
    if (!s && s.error().isNotFound()) return Status();
    return s;
  });
}

}  // namespace pf
