#include "platform/extensions/detail/ExtensionRequests.h"

#include <algorithm>
#include <memory>

#include "platform/app/AppProcess.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/extensions/Extension.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/extensions/detail/ExtensionServing.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/PlistConversion.h"
#include "platform/uikit/detail/ItemTransfer.h"

namespace pf::detail {
namespace fs = std::filesystem;
namespace item = msg::NSExtensionItem;

namespace {

constexpr const char* kSuffix = ".plist";

// Identifiers name files here: only plain reverse-DNS names and UUIDs pass.
bool plainName(const std::string& name) { return ExtensionStore::isPlainIdentifier(name); }

fs::path folder(Device& device, const std::string& extension, const char* kind) {
  return device.runDirectory() / "extensions" / extension / kind;
}

// The folder of the files that travel beside the record FILE (its name with
// ".files" in place of ".plist"); whoever takes the record takes them.
fs::path handOverFolder(const fs::path& record) {
  fs::path folder = record;
  folder.replace_extension(".files");
  return folder;
}

Plist encodeItems(const std::vector<Id>& items, const Admits& admits, FileHandOver* handOver) {
  Plist::Array out;
  for (const Id& extensionItem : items) {
    PlistDictionary entry;
    if (auto info = plistFromObject(item::userInfo(extensionItem).get())) entry.set("userInfo", std::move(*info));
    Plist::Array attachments;
    for (const Id& provider : item::attachments(extensionItem))
      attachments.push_back(recordProvider(provider, admits, handOver));
    entry.set("attachments", Plist(std::move(attachments)));
    out.push_back(Plist(std::move(entry)));
  }
  return Plist(std::move(out));
}

std::vector<Id> decodeItems(const Plist* items, FileHandIn& handIn) {
  std::vector<Id> out;
  if (!items || !items->asArray()) return out;
  auto everything = [](Integer) { return true; };  // admitted when recorded
  for (const Plist& entry : *items->asArray()) {
    const Plist* info = entry.find("userInfo");
    std::vector<Id> attachments;
    if (const Plist* list = entry.find("attachments"); list && list->asArray())
      for (const Plist& record : *list->asArray()) attachments.push_back(replayProvider(record, everything, &handIn));
    out.push_back(ExtensionItem::make(info ? objectFromPlist(*info) : nullptr, attachments));
  }
  return out;
}

std::string text(const Plist& dict, std::string_view key) {
  const Plist* value = dict.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

// Writes the record FILE of ITEMS and the rest of CONTENT; the items' files
// are handed over beside it first. Nothing is left when it fails.
Status keep(const fs::path& file, PlistDictionary content, const std::vector<Id>& items, const Admits& admits) {
  FileHandOver handOver{handOverFolder(file)};
  (void)unconfinedEnv().removeAll(handOver.folder);  // a record of the same name taken or withdrawn
  content.set("items", encodeItems(items, admits, &handOver));
  Status written = keepRecord(file, Plist(std::move(content)), "extension request");
  if (!written.ok()) (void)unconfinedEnv().removeAll(handOver.folder);
  return written;
}

struct Taken {
  Plist content;
  std::vector<Id> items;
  std::vector<fs::path> received;  // the taker's folders holding the items' files
};

// Takes the record FILE and hands its items, with their files, to the taker;
// the files no item took are removed.
std::optional<Taken> take(const fs::path& file) {
  FileHandIn handIn{handOverFolder(file)};
  auto content = takeRecord(file, [&file] {
    systemLog(format("An extension request of %@ does not read back", file.filename().string()).c_str());
  });
  std::optional<Taken> taken;
  if (content) {
    std::vector<Id> items = decodeItems(content->find("items"), handIn);
    taken.emplace(Taken{std::move(*content), std::move(items), std::move(handIn.received)});
  }
  (void)unconfinedEnv().removeAll(handIn.folder);
  return taken;
}

const char* replyName(ExtensionReply kind) {
  switch (kind) {
    case ExtensionReply::Completed: return "completed";
    case ExtensionReply::Cancelled: return "cancelled";
    default: return "interrupted";
  }
}

}  // namespace

std::string extensionAnswerNotification(const std::string& requestId) {
  return "com.apple.extensions.answer." + requestId;
}

Status postExtensionRequest(Device& device, const ExtensionRequest& request, const std::string& containingApp,
                            const std::vector<Id>& inputItems) {
  if (!plainName(request.extension) || !plainName(request.id))
    return Failure::make(StatusCode::IllegalArgument, "not an extension request");
  auto admits = [&](Integer visibility) { return crossingAdmits(device, visibility, request.hostApp, containingApp); };
  PlistDictionary content{{"hostApp", request.hostApp}};
  return keep(folder(device, request.extension, "requests") / (request.id + kSuffix), std::move(content), inputItems,
              admits);
}

void withdrawExtensionRequest(Device& device, const ExtensionRequest& request) {
  if (plainName(request.extension) && plainName(request.id)) {
    const fs::path record = folder(device, request.extension, "requests") / (request.id + kSuffix);
    (void)unconfinedEnv().remove(record);
    (void)unconfinedEnv().removeAll(handOverFolder(record));
  }
}

std::optional<ExtensionReplyRecord> takeExtensionAnswer(Device& device, const ExtensionRequest& request) {
  if (!plainName(request.extension) || !plainName(request.id)) return std::nullopt;
  auto taken = take(folder(device, request.extension, "answers") / (request.id + kSuffix));
  if (!taken) return std::nullopt;
  const Plist& answer = taken->content;
  ExtensionReplyRecord reply;
  std::string kind = text(answer, "kind");
  reply.kind = kind == "completed"   ? ExtensionReply::Completed
               : kind == "cancelled" ? ExtensionReply::Cancelled
                                     : ExtensionReply::Interrupted;
  reply.items = std::move(taken->items);
  if (answer.find("errorDomain")) reply.error = recordedError(answer);
  return reply;
}

std::optional<std::pair<ExtensionRequest, std::vector<Id>>> takeExtensionRequest(Device& device,
                                                                                 const std::string& extension) {
  if (!plainName(extension)) return std::nullopt;
  fs::path requests = folder(device, extension, "requests");
  auto names = unconfinedEnv().list(requests);
  if (!names.ok()) return std::nullopt;
  std::vector<std::string> sorted = names.value();
  std::sort(sorted.begin(), sorted.end());
  for (const auto& name : sorted) {
    if (!name.ends_with(kSuffix)) continue;
    std::string id = name.substr(0, name.size() - std::string(kSuffix).size());
    if (!plainName(id)) continue;
    // The serving lock first: a host that learns of the taking may then
    // rely on it to tell when this process ends.
    ServingLock serving = holdServingLock(device, extension, id);
    if (serving.servedElsewhere) continue;
    auto taken = take(requests / name);
    if (!taken) continue;
    const bool held = serving.lock.has_value();
    // Let go last, once every other end handler (the interruption of an
    // unanswered request among them) has run.
    if (held)
      AppProcess::addEndHandler(
          [held = std::make_shared<std::optional<FileLock>>(std::move(serving.lock))] { held->reset(); });
    // The files shared with the extension are its own until its process
    // ends, which ends the request: then they go, as the OS removes what it
    // handed an extension.
    if (!taken->received.empty())
      AppProcess::addEndHandler([received = std::move(taken->received)] {
        for (const fs::path& folder : received) (void)Env::current().removeAll(folder);
      });
    ExtensionRequest request{extension, id, text(taken->content, "hostApp")};
    if (held) announceTaken(device, id);
    return std::make_pair(std::move(request), std::move(taken->items));
  }
  return std::nullopt;
}

Status answerExtensionRequest(Device& device, const ExtensionRequest& request, const std::string& extensionApp,
                              const ExtensionReplyRecord& reply) {
  if (!plainName(request.extension) || !plainName(request.id))
    return Failure::make(StatusCode::IllegalArgument, "not an extension request");
  auto admits = [&](Integer visibility) { return crossingAdmits(device, visibility, extensionApp, request.hostApp); };
  PlistDictionary content{{"kind", replyName(reply.kind)}};
  if (reply.error) recordError(content, *reply.error);
  Status written = keep(folder(device, request.extension, "answers") / (request.id + kSuffix), std::move(content),
                        reply.items, admits);
  if (written.ok()) device.notifyCenter().post(extensionAnswerNotification(request.id));
  return written;
}

}  // namespace pf::detail
