#include "platform/uikit/detail/ItemTransfer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/files/ConfinedPath.h"
#include "platform/files/FileOps.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/host/detail/HeldFolder.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/detail/ItemData.h"

namespace pf::detail {
namespace ip = msg::NSItemProvider;

namespace {

bool shareAGroup(Device& device, const std::string& a, const std::string& b) {
  auto first = device.app(a);
  auto second = device.app(b);
  if (!first || !second) return false;
  return std::any_of(first->appGroups.begin(), first->appGroups.end(), [&](const std::string& group) {
    return std::find(second->appGroups.begin(), second->appGroups.end(), group) != second->appGroups.end();
  });
}

constexpr std::size_t kCopyChunk = 1 << 20;

// The file an app hands out at PATH (a share, a drag, a copy), opened for
// reading through the app's door: a regular file only, never waited on (a
// pipe there fails instead of hanging). In one of the app's group
// containers, where the group's other apps put what they like, it is
// reached from the container's folder one part at a time and no link is
// followed, so a link planted there cannot hand out a file of the app's own.
// That holds however the path spells the group's folder (through a link to
// the device's folder, a held descriptor, the app's own link to the group or
// to the file): the path's folder part is resolved as the sandbox resolves
// it, where a link inside a group container is refused; the app's own links
// at the item's name, outside the groups, are followed one at a time; and
// the first item that lies in a container is opened from it.
// Elsewhere the app's own links lead where the app made them lead.
Result<int> openHandedOutFile(const std::filesystem::path& path) {
  Env& env = Env::current();
  const std::filesystem::path file = path.lexically_normal();
  if (AppProcess::current()) {
    auto item = files::confinedFile(file, /*forWriting=*/false);
    if (!item) return item.error();
    if (item->inGroup) return openRegularFileInContainer(env, *sharedContainerHolding(item->path), item->path);
    return openRegularFile(env, item->path);
  }
  auto resolved = env.resolve(file);
  if (!resolved) return resolved.error();
  return openRegularFile(env, *resolved);
}

// Copies the regular file at SOURCE, opened in the source's sandbox, to a new
// file DESTINATION beside the record, a piece at a time: a file of any size
// crosses with no more than one piece in memory, and its holes stay holes.
// A failed copy leaves nothing.
Status copyOut(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto from = openHandedOutFile(source);
  if (!from) return from.status();
  Env& reader = Env::current();
  Env& device = unconfinedEnv();
  Status copied = [&]() -> Status {
    auto to = device.open(destination, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!to) return to.status();
    std::vector<std::uint8_t> piece(kCopyChunk);
    std::uint64_t end = 0;  // of the data written
    Status written = [&]() -> Status {
      for (std::uint64_t offset = 0;;) {
        auto extent = reader.nextData(*from, offset);
        if (!extent) return extent.status();
        if (!*extent) break;
        for (offset = (*extent)->begin; offset < (*extent)->end;) {
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, (*extent)->end - offset));
          auto read = reader.readAt(*from, std::span(piece.data(), want), offset);
          if (!read) return read.status();
          if (*read == 0) return Status();  // cut short meanwhile
          if (Status s = device.writeAt(*to, ByteView(piece.data(), *read), offset); !s) return s;
          offset += *read;
          end = offset;
        }
      }
      // A hole at the end is the file's length, not data.
      auto info = reader.statDescriptor(*from);
      if (!info) return info.status();
      return info->size > end ? device.truncate(*to, info->size) : Status();
    }();
    (void)device.close(*to);
    if (!written) (void)device.remove(destination);
    return written;
  }();
  (void)reader.close(*from);
  return copied;
}

// A representation whose item is a file URL travels as the file, read in the
// source's sandbox: handed over as a file of its own in HAND_OVER's folder
// ("fileRef", its name there) when the record has one, else its contents
// inline ("file"); with its name ("fileName") either way.
bool recordFile(const Id& item, PlistDictionary& entry, FileHandOver* handOver) {
  const auto* object = objectAs<URLObject>(item.get());
  if (!object || !object->url() || !object->url()->isFileURL()) return false;
  std::filesystem::path path(object->url()->path());
  if (handOver) {
    if (!unconfinedEnv().makeDirectories(handOver->folder, 0700).ok()) return false;
    std::string reference = std::to_string(handOver->next++);
    if (!copyOut(path, handOver->folder / reference).ok()) return false;
    entry.set("fileRef", reference);
  } else {
    auto fd = openHandedOutFile(path);
    if (!fd) return false;
    auto contents = readOpenFile(Env::current(), *fd);
    (void)Env::current().close(*fd);
    if (!contents) return false;
    entry.set("file", std::move(*contents));
  }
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

// The file a record handed over, in HAND_IN's folder: a plain name the
// record's writer gave it; nothing when the record names none.
std::optional<std::filesystem::path> handedOverFile(const Plist& rep, const FileHandIn* handIn) {
  const Plist* reference = rep.find("fileRef");
  if (!handIn || !reference || !reference->asString()) return std::nullopt;
  const std::string& name = *reference->asString();
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return handIn->folder / name;
}

// The receiver gets its own copy of a travelling file, in a new folder of its
// temporary directory, and the representation answers a file URL to it, as
// the OS hands an extension the files shared with it. A file handed over
// beside the record is moved there, not read. With HAND_IN, the new folder is
// listed in its received ones.
std::optional<URL> copyInFile(const Plist& rep, FileHandIn* handIn) {
  const Plist* file = rep.find("file");
  const Plist* name = rep.find("fileName");
  auto handed = handedOverFile(rep, handIn);
  if ((!handed && (!file || !file->asData())) || !name || !name->asString()) return std::nullopt;
  std::filesystem::path fileName = std::filesystem::path(*name->asString()).filename();
  if (fileName.empty() || fileName == "." || fileName == "..") fileName = "item";
  AppProcess* app = AppProcess::current();
  if (!app) return std::nullopt;
  std::filesystem::path folder = files::uniquePath(app->container().tmp, "shared-");
  if (!files::createDirectory(folder, true, {})) return std::nullopt;
  bool copied = false;
  if (handed) {
    // The device hands the file into the receiver's folder just made.
    copied = unconfinedEnv().rename(*handed, folder / fileName).ok();
  } else {
    files::WriteOptions options;
    options.withoutOverwriting = true;
    copied = files::writeFile(folder / fileName, *file->asData(), options).ok();
  }
  if (!copied) {
    (void)Env::current().removeAll(folder);
    return std::nullopt;
  }
  if (handIn) handIn->received.push_back(folder);
  return URL::fileURL((folder / fileName).string(), false);
}

bool replayFile(const Id& provider, const std::string& type, const Plist& rep, FileHandIn* handIn) {
  if (!rep.find("file") && !rep.find("fileRef")) return false;
  auto url = copyInFile(rep, handIn);
  std::optional<Error> error;
  if (!url) error = itemUnavailable(type);
  ip::registerItemForTypeIdentifier(provider, type, [url, error](ip::ItemCompletion done, Class*, const Id&) {
    done(url ? make<URLObject>(*url) : nullptr, error);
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

void recordRepresentation(const Id& provider, const std::string& type, PlistDictionary& entry, FileHandOver* handOver) {
  if (servesItem(provider, type)) {
    auto loaded = loadItemNow(provider, type);
    if (recordFile(loaded.data, entry, handOver) || recordPropertyList(loaded.data, entry)) return;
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
    if (auto url = copyInFile(rep, nullptr)) return LoadedData{make<URLObject>(*url), std::nullopt};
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

Plist recordProvider(const Id& provider, const Admits& admits, FileHandOver* handOver) {
  Plist::Array reps;
  for (const auto& type : ip::registeredTypeIdentifiers(provider)) {
    Integer visibility = visibilityOf(provider, type);
    if (!admits(visibility)) continue;
    PlistDictionary entry{{"type", type}, {"visibility", static_cast<std::int64_t>(visibility)}};
    recordRepresentation(provider, type, entry, handOver);
    reps.push_back(Plist(std::move(entry)));
  }
  return Plist(std::move(reps));
}

Id replayProvider(const Plist& record, const Admits& admits, FileHandIn* handIn) {
  Id provider = ItemProvider::make();
  if (!record.asArray()) return provider;
  for (const Plist& rep : *record.asArray()) {
    const Plist* type = rep.find("type");
    Integer visibility = recordedVisibility(rep);
    if (!type || !type->asString() || !admits(visibility)) continue;
    if (replayFile(provider, *type->asString(), rep, handIn) || replayPropertyList(provider, *type->asString(), rep))
      continue;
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
