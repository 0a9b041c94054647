#pragma once

// The messages the SDK adds to UIPasteboard: the routing category
// UIPasteboard(LWMethodSwizzle) and the secure copy category
// UIPasteboard(LWSecurity). Each secure reader and writer has the signature
// of the system method it stands in for.

#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/PasteboardItemProviders.h"

namespace lw::msg::UIPasteboard {
using S = const std::string&;
using pf::msg::UIPasteboard::ItemSet;
using pf::msg::UIPasteboard::Items;
using pf::msg::UIPasteboard::Many;
using pf::msg::UIPasteboard::Providers;
using pf::msg::UIPasteboard::Types;

// --- UIPasteboard(LWMethodSwizzle) ---
// The real pasteboard of the name, without the SDK's proxy; for the general
// pasteboard's name (compared by text) the general pasteboard.
inline constinit const pf::ClassMessage<pf::Id(S, bool)> lw_pasteboardWithName{"lw_pasteboardWithName:create:"};
// While the category's switch is on, the APP proxy of the pasteboard (nil
// for nil); while it is off, the pasteboard itself.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> lw_conditionalProxyForPasteboard{
    "lw_conditionalProxyForPasteboard:"};
// The selector an APP proxy sends in place of the given one.
inline constinit const pf::ClassMessage<pf::Sel(pf::Sel)> alternativeSelectorFor{"alternativeSelectorFor:"};

// --- UIPasteboard(LWSecurity): the secure copy item ---
// Payload: an NSArray of NSDictionary (type -> value).
inline constinit const pf::Message<void(const pf::Id& payload)> savePayloadToPasteboard{"savePayloadToPasteboard:"};
inline constinit const pf::Message<pf::Id()> payloadArray{"payloadArray"};
inline constinit const pf::Message<pf::Id()> pasteboardTypesArray{"pasteboardTypesArray"};
inline constinit const pf::Message<bool(const pf::Id& payload)> validPayload{"validPayload:"};
inline constinit const pf::Message<pf::Id(const pf::Id& item, S type)> getDataFromPayloadDictionary{
    "getDataFromPayloadDictionary:forUTITypeEqualOrConformingTo:"};
inline constinit const pf::Message<pf::Id(const pf::Id& value, S type)> resolveObjectType{
    "resolveObjectType:forPasteboardType:"};
// The payload key (an LWSensitiveMutableData) and the two sealed entries (data)
// of the item on the pasteboard; NO unless all three were found and the key
// opened. Out-references may be null.
inline constinit const pf::Message<bool(pf::Id* payloadKey, pf::Id* sealedPayload, pf::Id* sealedTypes)>
    extractFromSecureCopyItem{"extractFromSecureCopyItem:encryptedPayload:encryptedPbTypesData:"};
// A new 32-byte payload key (LWSensitiveMutableData), or nil.
inline constinit const pf::Message<pf::Id()> generateEncryptionKey{"generateEncryptionKey"};
// The app's secure pasteboard key as this app's key master derives it
// (LWSensitiveData), or nil while it is locked.
inline constinit const pf::Message<pf::Id(S bundleIdentifier)> securePasteboardKeyForApp{"securePasteboardKeyForApp:"};
// The sealed types array of the payload under the key (data), or nil.
inline constinit const pf::Message<pf::Id(const pf::Id& payload, const pf::Id& key)>
    generatePasteboardTypesDataForPayloadArray{"generatePasteboardTypesDataForPayloadArray:withEncryptionKey:"};

// --- UIPasteboard(LWSecurity): typed writers ---
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureString{"setLwSecureString:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureStrings{"setLwSecureStrings:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureURL{"setLwSecureURL:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureURLs{"setLwSecureURLs:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureImage{"setLwSecureImage:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureImages{"setLwSecureImages:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureColor{"setLwSecureColor:"};
inline constinit const pf::Message<void(const pf::Id&)> setLwSecureColors{"setLwSecureColors:"};
inline constinit const pf::Message<void(const pf::Id&, S)> lwSecureSetData{"lwSecureSetData:forPasteboardType:"};
inline constinit const pf::Message<void(const pf::Id&, S)> lwSecureSetValue{"lwSecureSetValue:forPasteboardType:"};
inline constinit const pf::Message<void(const pf::Id& items)> setLwSecureItems{"setLwSecureItems:"};
inline constinit const pf::Message<void(const pf::Id& items)> lwSecureAddItems{"lwSecureAddItems:"};
inline constinit const pf::Message<void(const std::vector<pf::Id>&)> setLwSecureItemProviders{
    "setLwSecureItemProviders:"};

// --- UIPasteboard(LWSecurity): what the typed writers and readers build on ---
// The payload item of a string (NSDictionary: its UTF-8 data under the
// UTF-8 text type and the text type).
inline constinit const pf::Message<pf::Id(S text)> getStringItem{"getStringItem:"};
// The items with each image value replaced by its PNG data under public.png.
inline constinit const pf::Message<pf::Id(const pf::Id& items)> mangleNonArchivableDataInArray{
    "mangleNonArchivableDataInArray:"};
// One payload item per item provider or self-writing object, others left
// out; each load is waited for (NSArray). Runs on the archiving queue.
inline constinit const pf::Message<pf::Id(const std::vector<pf::Id>& providers)> archivableItemProviders{
    "archivableItemProviders:"};
inline constinit const pf::Message<pf::Id(const pf::Id& provider)> dictionaryRepresentationForItemProvider{
    "dictionaryRepresentationForItemProvider:"};
inline constinit const pf::Message<pf::Id(const pf::Id& object)> dictionaryRepresentationForWritableProvider{
    "dictionaryRepresentationForWritableProvider:"};
// An item provider offering each entry of a payload item; a non-dictionary
// is answered as it is.
inline constinit const pf::Message<pf::Id(const pf::Id& item)> itemProviderForDictionaryRepresentation{
    "itemProviderForDictionaryRepresentation:"};
// The concurrent archiving queue "com.lanternway.dispatch.queue.UIPasteboard",
// one per process.
inline constinit const pf::ClassMessage<pf::QueueRef()> lw_pasteboardDispatchQueue{"lw_pasteboardDispatchQueue"};

// --- UIPasteboard(LWSecurity): typed readers, each answering as the system's reader ---
inline constinit const pf::Message<std::optional<std::string>()> lwSecureString{"lwSecureString"};
inline constinit const pf::Message<Many<std::string>()> lwSecureStrings{"lwSecureStrings"};
inline constinit const pf::Message<std::optional<pf::URL>()> lwSecureURL{"lwSecureURL"};
inline constinit const pf::Message<Many<pf::URL>()> lwSecureURLs{"lwSecureURLs"};
inline constinit const pf::Message<pf::Id()> lwSecureImage{"lwSecureImage"};
inline constinit const pf::Message<Many<pf::Id>()> lwSecureImages{"lwSecureImages"};
inline constinit const pf::Message<pf::Id()> lwSecureColor{"lwSecureColor"};
inline constinit const pf::Message<Many<pf::Id>()> lwSecureColors{"lwSecureColors"};
inline constinit const pf::Message<pf::PasteboardItems()> lwSecureItems{"lwSecureItems"};
inline constinit const pf::Message<std::vector<pf::Id>()> lwSecureItemProviders{"lwSecureItemProviders"};
inline constinit const pf::Message<std::optional<pf::Bytes>(S)> lwSecureDataForPasteboardType{
    "lwSecureDataForPasteboardType:"};
inline constinit const pf::Message<pf::Id(S)> lwSecureValueForPasteboardType{"lwSecureValueForPasteboardType:"};
inline constinit const pf::Message<Many<pf::Bytes>(S, ItemSet)> lwSecureDataForPasteboardTypeInItemSet{
    "lwSecureDataForPasteboardType:inItemSet:"};
inline constinit const pf::Message<Many<pf::Id>(S, ItemSet)> lwSecureValuesForPasteboardTypeInItemSet{
    "lwSecureValuesForPasteboardType:inItemSet:"};
inline constinit const pf::Message<pf::Integer()> lwSecureNumberOfItems{"lwSecureNumberOfItems"};
inline constinit const pf::Message<bool(Types)> lwSecureContainsPasteboardTypes{"lwSecureContainsPasteboardTypes:"};
inline constinit const pf::Message<bool(Types, ItemSet)> lwSecureContainsPasteboardTypesInItemSet{
    "lwSecureContainsPasteboardTypes:inItemSet:"};
inline constinit const pf::Message<pf::IndexSet(Types)> lwSecureItemSetWithPasteboardTypes{
    "lwSecureItemSetWithPasteboardTypes:"};
}  // namespace lw::msg::UIPasteboard

// The name of the secure copy item's pasteboard type and its entries.
inline constexpr const char* kLWSecureCopyType = "com.quorvane.lanternway.securecopy";
inline constexpr const char* kLWSecureCopyKeybagKey = "com.quorvane.lanternway.securecopy.keybag";
inline constexpr const char* kLWSecureCopyPayloadKey = "com.quorvane.lanternway.securecopy.payload";
inline constexpr const char* kLWSecureCopyTypesKey = "com.quorvane.lanternway.securecopy.pbtypes";
// What a managed app's own secure pasteboard key is derived over, before its bundle identifier.
inline constexpr const char* kLWSecurePasteboardKeyPrefix = "MintGuardedClipRingTab";
