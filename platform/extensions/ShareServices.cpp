// The share sheet's calls into the device's share extensions
// (platform/uikit/ShareServices.h), installed when the platform loads.

#include "platform/uikit/ShareServices.h"

#include "platform/extensions/Extension.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"

namespace pf {
namespace {

constexpr std::int64_t kConnectionInterrupted = 4097;  // NSXPCConnectionInterrupted

// An item as an extension's attachment: providers as they are, objects
// that write themselves through their writing methods, others by their own type.
Id attachment(const Id& item) {
  if (msg::NSObject::isKindOfClass(item, ItemProvider::runtimeClass())) return item;
  Id provider = msg::NSObject::alloc(ItemProvider::runtimeClass());
  if (respondsToSelector(item.get(), msg::NSItemProviderWriting::loadData))
    return msg::NSItemProvider::initWithObject(provider, item);
  return msg::NSItemProvider::initWithItem(provider, item, std::nullopt);
}

// Extension items go as they are; the other items are the attachments of one more.
std::vector<Id> inputItems(const std::vector<Id>& items) {
  std::vector<Id> input;
  std::vector<Id> attachments;
  for (const Id& item : items) {
    if (msg::NSObject::isKindOfClass(item, ExtensionItem::runtimeClass())) input.push_back(item);
    else attachments.push_back(attachment(item));
  }
  if (!attachments.empty()) input.push_back(ExtensionItem::make(nullptr, attachments));
  return input;
}

std::vector<ShareServices::Service> installedShareExtensions(Device& device) {
  std::vector<ShareServices::Service> out;
  for (const auto& ext : ExtensionStore::installed(device, kShareServicesExtensionPoint))
    out.push_back({ext.identifier, ext.displayName});
  return out;
}

bool requestExtension(const std::string& identifier, const std::vector<Id>& items, ShareServices::Answer answer,
                      std::optional<Error>* error) {
  namespace ext = msg::NSExtension;
  Id extension = ext::extensionWithIdentifier(Extension::runtimeClass(), identifier, error);
  if (!extension) return false;
  ext::setRequestCompletionBlock(
      extension, [answer](const Id&, const std::vector<Id>& returned) { answer(true, returned, std::nullopt); });
  ext::setRequestCancellationBlock(
      extension, [answer](const Id&, const std::optional<Error>& failure) { answer(false, {}, failure); });
  // An extension that went away without answering failed the share: the
  // sheet hears it as the connection's interruption.
  ext::setRequestInterruptionBlock(
      extension, [answer](const Id&) { answer(false, {}, Error(NSCocoaErrorDomain, kConnectionInterrupted)); });
  ext::beginExtensionRequest(extension, inputItems(items), nullptr);
  return true;
}

}  // namespace

PF_LOAD_CODE(shareSheetServices) {
  ShareServices services;
  services.installed = installedShareExtensions;
  services.isInstalled = [](Device& device, const std::string& identifier) {
    return ExtensionStore::find(device, identifier).has_value();
  };
  services.request = requestExtension;
  setShareServices(std::move(services));
}

}  // namespace pf
