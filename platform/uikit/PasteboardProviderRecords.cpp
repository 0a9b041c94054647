/*
 * Keeps what item providers offered in a pasteboard write, so that a later read can answer with
 * the same representations instead of only the items. A write first becomes a record, from which
 * the plain items are derived; once the pasteboard has changed, the record is stored in full in
 * this process and in reduced form in a file on the device. A read tries the process copy, then
 * the file, and accepts either only if its change count and items match the pasteboard's present
 * state.
 */
#include "platform/uikit/detail/PasteboardProviderRecords.h"

#include <map>
#include <mutex>

#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/device/PasteboardStore.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf::detail {
namespace fs = std::filesystem;

namespace {

// What this app process wrote, own-process representations included.
struct LocalRecords {
  Mutex mutex;
  // Keyed by the path of the shared file, so a new write to a pasteboard replaces the record of
  // the one before.
  std::map<fs::path, Plist> byPasteboard PF_GUARDED_BY(mutex);
};

// The holder is allocated once and never deleted, so it stays usable during static destruction;
// each app process gets its own records from it.
std::shared_ptr<LocalRecords> localRecords() {
  static auto* shared = new PerProcess<LocalRecords>();
  return shared->get([] { return std::make_shared<LocalRecords>(); });
}

// Beside the pasteboard's own file, below the device's run folder.
fs::path sharedFile(const PasteboardKey& key) {
  // Repeats the pasteboard file's relative path under another root: a/b below the pasteboard
  // directory becomes pasteboard-providers/a/b below the run directory. It needs a current app
  // process.
  Device& device = AppProcess::require().device();
  fs::path own = PasteboardStore::of(device)->fileFor(key).lexically_relative(device.pasteboardDirectory());
  return device.runDirectory() / "pasteboard-providers" / own;
}

const Plist* field(const Plist& record, std::string_view key) { return record.find(key); }

// A record describes the pasteboard only while nothing has changed it since.
bool describes(const Plist& record, Integer changeCount, const PasteboardItems& items) {
  // Both tests are needed: the count catches later writes, the items catch a write whose content
  // was changed on the way. A record without a count, as recordProviders returns it, describes
  // nothing.
  const Plist* count = field(record, "changeCount");
  return count && count->asInt64() == static_cast<std::int64_t>(changeCount) && itemsOfRecord(record) == items;
}

std::vector<Id> replay(const Plist& record, const Admits& admits) {
  std::vector<Id> out;
  if (const Plist* providers = field(record, "providers"); providers && providers->asArray())
    for (const Plist& provider : *providers->asArray()) out.push_back(replayProvider(provider, admits));
  return out;
}

}  // namespace

// Each provider gives one item, even an empty one, so item and provider positions agree.
// Representations with a narrower visibility, or without a usable type and data, are left out.
PasteboardItems itemsOfRecord(const Plist& record) {
  PasteboardItems items;
  const Plist* providers = field(record, "providers");
  if (!providers || !providers->asArray()) return items;
  for (const Plist& provider : *providers->asArray()) {
    PasteboardItem item;
    if (provider.asArray())
      for (const Plist& rep : *provider.asArray()) {
        const Plist* type = rep.find("type");
        const Plist* data = rep.find("data");
        if (type && type->asString() && data && data->asData() &&
            recordedVisibility(rep) == static_cast<Integer>(ItemProviderVisibility::All))
          item.set(*type->asString(), Bytes(*data->asData()));
      }
    items.push_back(std::move(item));
  }
  return items;
}

// Accepts every visibility, because the limits are applied later: when items are derived, when the
// shared copy is made and when another process reads it.
Plist recordProviders(const std::vector<Id>& providers) {
  Plist::Array recorded;
  for (const Id& provider : providers) recorded.push_back(recordProvider(provider, [](Integer) { return true; }));
  return Plist(PlistDictionary{{"providers", Plist(std::move(recorded))}});
}

// The process copy is stored first and does not depend on the file, so the writing app can still
// replay its providers after a failed file write.
void keepProviderRecord(const PasteboardKey& key, const Plist& record, Integer changeCount) {
  const std::string& source = AppProcess::require().bundleIdentifier();
  Plist local = record;
  if (auto* dict = local.asDictionary()) dict->set("changeCount", static_cast<std::int64_t>(changeCount));
  fs::path file = sharedFile(key);
  {
    // The lock covers only the map update and is released before the encoding and file work below.
    auto records = localRecords();
    MutexLock lock(records->mutex);
    records->byPasteboard[file] = local;
  }
  // Below the device, without what must stay in this process.
  Plist::Array leaving;
  if (const Plist* providers = field(record, "providers"); providers && providers->asArray())
    for (const Plist& provider : *providers->asArray()) {
      // A provider with nothing left to share still adds an empty array. Dropping it would change
      // the number of items that itemsOfRecord derives, and the reader's comparison would fail.
      Plist::Array reps;
      if (provider.asArray())
        for (const Plist& rep : *provider.asArray())
          if (mayLeaveProcess(recordedVisibility(rep))) reps.push_back(rep);
      leaving.push_back(Plist(std::move(reps)));
    }
  Plist shared(PlistDictionary{{"changeCount", static_cast<std::int64_t>(changeCount)},
                               {"sourceApp", source},
                               {"providers", Plist(std::move(leaving))}});
  Env& env = unconfinedEnv();  // the device's pasteboard service keeps the record
  auto bytes = shared.write(PlistFormat::Binary);
  // Each step runs only while the status is ok, so bytes is dereferenced only when encoding
  // worked. A failure is logged and not reported to the caller.
  Status kept = bytes ? env.makeDirectories(file.parent_path(), 0700)
                      : Status(Failure::make(StatusCode::NotSupported, "record does not encode"));
  if (kept.ok()) kept = env.writeFileAtomically(file, *bytes);
  if (!kept.ok()) systemLog("UIPasteboard: the item providers' representations could not be kept on the device");
}

// Answers nullopt when neither copy describes the pasteboard, which tells the caller to use the
// items.
std::optional<std::vector<Id>> recordedProviders(const PasteboardKey& key, Integer changeCount,
                                                 const PasteboardItems& items) {
  fs::path file = sharedFile(key);
  {
    auto local = localRecords();
    MutexLock lock(local->mutex);
    auto it = local->byPasteboard.find(file);
    // The writing process gets its own record back without a visibility check; an outdated entry
    // is passed over, not removed.
    if (it != local->byPasteboard.end() && describes(it->second, changeCount, items))
      return replay(it->second, [](Integer) { return true; });
  }
  auto bytes = unconfinedEnv().readFile(file);
  if (!bytes.ok()) return std::nullopt;
  auto record = Plist::read(bytes.value());
  if (!record || !describes(*record, changeCount, items)) return std::nullopt;
  const Plist* source = field(*record, "sourceApp");
  std::string sourceApp = source && source->asString() ? *source->asString() : std::string();
  AppProcess& app = AppProcess::require();
  // A record from the file is filtered per representation, by its visibility, the app that wrote
  // it and the app now reading.
  return replay(*record, [&](Integer visibility) {
    return crossingAdmits(app.device(), visibility, sourceApp, app.bundleIdentifier());
  });
}

}  // namespace pf::detail
