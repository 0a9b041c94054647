#include "platform/uikit/detail/ItemTransfer.h"

#include <algorithm>

#include "platform/app/AppProcess.h"
#include "platform/files/FileOps.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/ItemData.h"

namespace pf::detail {
namespace ip = msg::NSItemProvider;

std::string teamOfApp(const std::string& bundleIdentifier) {
  const auto dot = bundleIdentifier.rfind('.');
  return dot == std::string::npos || dot == 0 ? bundleIdentifier : bundleIdentifier.substr(0, dot);
}

namespace {

bool shareAGroup(Device& device, const std::string& a, const std::string& b) {
  auto first = device.app(a);
  auto second = device.app(b);
  if (!first || !second) return false;
  return std::any_of(first->appGroups.begin(), first->appGroups.end(), [&](const std::string& group) {
    return std::find(second->appGroups.begin(), second->appGroups.end(), group) != second->appGroups.end();
  });
}

// A representation whose item is a file URL travels as the file: its
// contents and name ("file", "fileName"), read in the source's sandbox.
bool recordFile(const Id& item, PlistDictionary& entry) {
  const auto* object = objectAs<URLObject>(item.get());
  if (!object || !object->url() || !object->url()->isFileURL()) return false;
  std::filesystem::path path(object->url()->path());
  auto contents = files::readFile(path);
  if (!contents) return false;
  entry.set("file", std::move(*contents));
  entry.set("fileName", path.filename().string());
  return true;
}

// A representation whose item is a property-list object other than data or
// text (a dictionary, an array, a number, a date) travels serialized as a
// binary property list ("propertyList") and comes back as that object; one
// that is no property list is refused.
bool recordPropertyList(const Id& item, PlistDictionary& entry) {
  if (!item || objectAs<Data>(item.get()) || stringText(item.get())) return false;
  Id serialized = serializedPropertyList(item);
  const Data* data = objectAs<Data>(serialized.get());
  if (!data) return false;
  entry.set("propertyList", Bytes(data->bytes()));
  return true;
}

// The object a travelling property list stands for; nil when it does not read.
Id propertyListObject(const Plist& rep) {
  const Plist* serialized = rep.find("propertyList");
  auto value = serialized && serialized->asData() ? Plist::read(*serialized->asData()) : std::nullopt;
  return value ? objectFromPlist(*value) : nullptr;
}

// The receiver gets its own copy of a travelling file, in a new folder of its
// temporary directory, and the representation answers a file URL to it, as
// the OS hands an extension the files shared with it.
std::optional<URL> copyInFile(const Plist& rep) {
  const Plist* file = rep.find("file");
  const Plist* name = rep.find("fileName");
  if (!file || !file->asData() || !name || !name->asString()) return std::nullopt;
  std::filesystem::path fileName = std::filesystem::path(*name->asString()).filename();
  if (fileName.empty() || fileName == "." || fileName == "..") fileName = "item";
  AppProcess* app = AppProcess::current();
  if (!app) return std::nullopt;
  std::filesystem::path folder = files::uniquePath(app->container().tmp, "shared-");
  files::WriteOptions options;
  options.withoutOverwriting = true;
  if (!files::createDirectory(folder, true, {}) || !files::writeFile(folder / fileName, *file->asData(), options))
    return std::nullopt;
  return URL::fileURL((folder / fileName).string(), false);
}

bool replayFile(const Id& provider, const std::string& type, const Plist& rep) {
  auto url = copyInFile(rep);
  if (!url) return false;
  ip::registerItemForTypeIdentifier(provider, type, [url = *url](ip::ItemCompletion done, Class*, const Id&) {
    done(make<URLObject>(url), std::nullopt);
  });
  return true;
}

bool replayPropertyList(const Id& provider, const std::string& type, const Plist& rep) {
  if (!rep.find("propertyList")) return false;
  Id object = propertyListObject(rep);
  std::optional<Error> error;
  if (!object) error = itemUnavailable(type);
  ip::registerItemForTypeIdentifier(
      provider, type, [object, error](ip::ItemCompletion done, Class*, const Id&) { done(object, error); });
  return true;
}

}  // namespace

Integer recordedVisibility(const Plist& rep) {
  const Plist* value = rep.find("visibility");
  return value && value->asInt64() ? static_cast<Integer>(*value->asInt64())
                                   : static_cast<Integer>(ItemProviderVisibility::OwnProcess);
}

bool crossingAdmits(Device& device, Integer visibility, const std::string& source, const std::string& receiver) {
  switch (static_cast<ItemProviderVisibility>(visibility)) {
    case ItemProviderVisibility::All: return true;
    case ItemProviderVisibility::Team: return teamOfApp(source) == teamOfApp(receiver);
    case ItemProviderVisibility::Group: return shareAGroup(device, source, receiver);
    default: return false;  // own process, or a visibility this system does not know
  }
}

void recordError(PlistDictionary& into, const Error& error) {
  into.set("errorDomain", error.domain());
  into.set("errorCode", error.code());
  into.set("errorInfo", error.userInfo());
}

Error recordedError(const Plist& record) {
  const Plist* domain = record.find("errorDomain");
  const Plist* code = record.find("errorCode");
  const Plist* info = record.find("errorInfo");
  return Error(domain && domain->asString() ? *domain->asString() : NSItemProviderErrorDomain,
               code && code->asInt64() ? *code->asInt64() : -1,
               info && info->asDictionary() ? *info->asDictionary() : PlistDictionary{});
}

bool mayLeaveProcess(Integer visibility) {
  return visibility != static_cast<Integer>(ItemProviderVisibility::OwnProcess);
}

void recordRepresentation(const Id& provider, const std::string& type, PlistDictionary& entry) {
  if (servesItem(provider, type)) {
    auto loaded = loadItemNow(provider, type);
    if (recordFile(loaded.data, entry) || recordPropertyList(loaded.data, entry)) return;
  }
  auto loaded = loadDataNow(provider, type);
  if (const Data* data = objectAs<Data>(loaded.data.get())) {
    entry.set("data", Bytes(data->bytes()));
  } else {
    recordError(entry, loaded.error.value_or(itemUnavailable(type)));
  }
}

LoadedData replayedRepresentation(const Plist& rep, const std::string& type) {
  if (rep.find("file")) {
    if (auto url = copyInFile(rep)) return LoadedData{make<URLObject>(*url), std::nullopt};
    return LoadedData{nullptr, itemUnavailable(type)};
  }
  if (rep.find("propertyList")) {
    if (Id object = propertyListObject(rep)) return LoadedData{object, std::nullopt};
    return LoadedData{nullptr, itemUnavailable(type)};
  }
  const Plist* data = rep.find("data");
  if (data && data->asData()) return LoadedData{make<Data>(Bytes(*data->asData())), std::nullopt};
  return LoadedData{nullptr, rep.find("errorDomain") ? recordedError(rep) : itemUnavailable(type)};
}

Plist recordProvider(const Id& provider, const Admits& admits) {
  Plist::Array reps;
  for (const auto& type : ip::registeredTypeIdentifiers(provider)) {
    Integer visibility = visibilityOf(provider, type);
    if (!admits(visibility)) continue;
    PlistDictionary entry{{"type", type}, {"visibility", static_cast<std::int64_t>(visibility)}};
    recordRepresentation(provider, type, entry);
    reps.push_back(Plist(std::move(entry)));
  }
  return Plist(std::move(reps));
}

Id replayProvider(const Plist& record, const Admits& admits) {
  Id provider = ItemProvider::make();
  if (!record.asArray()) return provider;
  for (const Plist& rep : *record.asArray()) {
    const Plist* type = rep.find("type");
    Integer visibility = recordedVisibility(rep);
    if (!type || !type->asString() || !admits(visibility)) continue;
    if (replayFile(provider, *type->asString(), rep) || replayPropertyList(provider, *type->asString(), rep)) continue;
    const Plist* data = rep.find("data");
    Id bytes = data && data->asData() ? make<Data>(Bytes(*data->asData())) : nullptr;
    std::optional<Error> error;
    if (!bytes) error = recordedError(rep);
    ip::registerDataRepresentation(provider, *type->asString(), visibility, [bytes, error](ip::DataCompletion done) {
      done(bytes, error);
      return Progress::make(1);
    });
  }
  return provider;
}

Status keepRecord(const std::filesystem::path& file, const Plist& content, const std::string& what) {
  auto bytes = content.write(PlistFormat::Binary);
  if (!bytes) return Failure::make(StatusCode::NotSupported, what + " does not encode");
  Env& env = unconfinedEnv();
  if (Status made = env.makeDirectories(file.parent_path(), 0700); !made.ok()) return made;
  return env.writeFileAtomically(file, *bytes);
}

std::optional<Plist> takeRecord(const std::filesystem::path& file, const std::function<void()>& unreadable) {
  Env& env = unconfinedEnv();
  std::filesystem::path taken = file;
  taken += ".taken";
  if (!env.rename(file, taken).ok()) return std::nullopt;
  auto bytes = env.readFile(taken);
  (void)env.remove(taken);
  auto plist = bytes.ok() ? Plist::read(bytes.value()) : std::nullopt;
  if (!plist || !plist->isDictionary()) {
    if (unreadable) unreadable();
    return std::nullopt;
  }
  return plist;
}

}  // namespace pf::detail
