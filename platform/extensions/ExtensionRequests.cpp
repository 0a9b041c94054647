#include "platform/extensions/detail/ExtensionRequests.h"

#include <algorithm>

#include "platform/device/DarwinNotifyCenter.h"
#include "platform/extensions/Extension.h"
#include "platform/extensions/ExtensionStore.h"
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

Plist encodeItems(const std::vector<Id>& items, const Admits& admits) {
  Plist::Array out;
  for (const Id& extensionItem : items) {
    PlistDictionary entry;
    if (auto info = plistFromObject(item::userInfo(extensionItem).get())) entry.set("userInfo", std::move(*info));
    Plist::Array attachments;
    for (const Id& provider : item::attachments(extensionItem)) attachments.push_back(recordProvider(provider, admits));
    entry.set("attachments", Plist(std::move(attachments)));
    out.push_back(Plist(std::move(entry)));
  }
  return Plist(std::move(out));
}

std::vector<Id> decodeItems(const Plist* items) {
  std::vector<Id> out;
  if (!items || !items->asArray()) return out;
  auto everything = [](Integer) { return true; };  // admitted when recorded
  for (const Plist& entry : *items->asArray()) {
    const Plist* info = entry.find("userInfo");
    std::vector<Id> attachments;
    if (const Plist* list = entry.find("attachments"); list && list->asArray())
      for (const Plist& record : *list->asArray()) attachments.push_back(replayProvider(record, everything));
    out.push_back(ExtensionItem::make(info ? objectFromPlist(*info) : nullptr, attachments));
  }
  return out;
}

std::string text(const Plist& dict, std::string_view key) {
  const Plist* value = dict.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

Status keep(const fs::path& file, Plist content) { return keepRecord(file, content, "extension request"); }

std::optional<Plist> take(const fs::path& file) {
  return takeRecord(file, [&file] {
    systemLog(format("An extension request of %@ does not read back", file.filename().string()).c_str());
  });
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
  PlistDictionary content{{"hostApp", request.hostApp}, {"items", encodeItems(inputItems, admits)}};
  return keep(folder(device, request.extension, "requests") / (request.id + kSuffix), Plist(std::move(content)));
}

void withdrawExtensionRequest(Device& device, const ExtensionRequest& request) {
  if (plainName(request.extension) && plainName(request.id))
    (void)unconfinedEnv().remove(folder(device, request.extension, "requests") / (request.id + kSuffix));
}

std::optional<ExtensionReplyRecord> takeExtensionAnswer(Device& device, const ExtensionRequest& request) {
  if (!plainName(request.extension) || !plainName(request.id)) return std::nullopt;
  auto answer = take(folder(device, request.extension, "answers") / (request.id + kSuffix));
  if (!answer) return std::nullopt;
  ExtensionReplyRecord reply;
  std::string kind = text(*answer, "kind");
  reply.kind = kind == "completed"   ? ExtensionReply::Completed
               : kind == "cancelled" ? ExtensionReply::Cancelled
                                     : ExtensionReply::Interrupted;
  reply.items = decodeItems(answer->find("items"));
  if (answer->find("errorDomain")) reply.error = recordedError(*answer);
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
    auto content = take(requests / name);
    if (!content) continue;
    ExtensionRequest request{extension, id, text(*content, "hostApp")};
    return std::make_pair(std::move(request), decodeItems(content->find("items")));
  }
  return std::nullopt;
}

Status answerExtensionRequest(Device& device, const ExtensionRequest& request, const std::string& extensionApp,
                              const ExtensionReplyRecord& reply) {
  if (!plainName(request.extension) || !plainName(request.id))
    return Failure::make(StatusCode::IllegalArgument, "not an extension request");
  auto admits = [&](Integer visibility) { return crossingAdmits(device, visibility, extensionApp, request.hostApp); };
  PlistDictionary content{{"kind", replyName(reply.kind)}, {"items", encodeItems(reply.items, admits)}};
  if (reply.error) recordError(content, *reply.error);
  Status written =
      keep(folder(device, request.extension, "answers") / (request.id + kSuffix), Plist(std::move(content)));
  if (written.ok()) device.notifyCenter().post(extensionAnswerNotification(request.id));
  return written;
}

}  // namespace pf::detail
