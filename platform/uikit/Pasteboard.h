#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/device/PasteboardStore.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

class Class;

// A pasteboard's name as an object: the general pasteboard's name is one
// shared object, so "is this the general pasteboard" can be an identity test.
using PasteboardName = std::shared_ptr<const std::string>;
// The one name object of the general pasteboard ("com.apple.UIKit.pboard.general").
PF_EXPORT const PasteboardName& UIPasteboardNameGeneral();

// Indexes of pasteboard items (the OS's NSIndexSet); nullopt where the OS
// takes nil for "every item".
using IndexSet = std::set<std::size_t>;

// Notifications, posted to the app process's default center with the
// pasteboard as object. Changed: after each change this process makes, with
// the types added and removed (arrays of strings) in the user info. Removed:
// when this process removes a named pasteboard it holds. Changes made by
// other processes are seen through changeCount, as on the OS.
inline constexpr const char* UIPasteboardChangedNotification = "UIPasteboardChangedNotification";
inline constexpr const char* UIPasteboardChangedTypesAddedKey = "UIPasteboardChangedTypesAddedKey";
inline constexpr const char* UIPasteboardChangedTypesRemovedKey = "UIPasteboardChangedTypesRemovedKey";
inline constexpr const char* UIPasteboardRemovedNotification = "UIPasteboardRemovedNotification";

// Type identifiers the typed writers use, and the families the typed readers
// search, each in its order.
inline constexpr const char* kUTTypeUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kUTTypeText = "public.text";
inline constexpr const char* kUTTypeURL = "public.url";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUIPasteboardTypeColor = "com.apple.uikit.color";
inline const std::vector<std::string> UIPasteboardTypeListString{"public.utf8-plain-text", "public.plain-text",
                                                                 "public.text"};
inline const std::vector<std::string> UIPasteboardTypeListURL{"public.url", "public.file-url"};
inline const std::vector<std::string> UIPasteboardTypeListImage{"public.png", "public.jpeg", "public.image"};
inline const std::vector<std::string> UIPasteboardTypeListColor{"com.apple.uikit.color"};

// Turns a value object of some types into pasteboard data and back, for
// setValue:forPasteboardType:, valueForPasteboardType: and the image and
// color accessors. Built in: the string family as NSString (UTF-8), the URL
// family as NSURL (its absolute string), the image family as UIImage (PNG),
// the color family as UIColor (its secure keyed archive). A type without a
// coding reads as NSData.
struct PF_EXPORT PasteboardCoding {
  std::function<std::optional<Bytes>(const Id& value)> encode;
  std::function<Id(ByteView data)> decode;
};
// Later registrations for a type win.
PF_EXPORT void registerPasteboardCoding(const std::vector<std::string>& types, PasteboardCoding coding);

}  // namespace pf

// Option names of setItems:options:, looked up by name (dlsym) as on the OS.
// Local-only takes a boolean, the expiration date a date.
extern "C" {
PF_EXPORT extern const char* const UIPasteboardOptionLocalOnly;
PF_EXPORT extern const char* const UIPasteboardOptionExpirationDate;
}

namespace pf {

// The runtime class "UIPasteboard" (messages below). Needs a running app
// process. What it holds lives below the device (PasteboardStore), so every
// app process on the device, in any OS process, sees each copy at once; each
// read goes to the store.
//
// - The general pasteboard is device-wide. Named pasteboards belong to the
//   app's team: the stand-in has no signing identities, so an app's team is
//   its bundle identifier without the last label ("com.example.host" ->
//   "com.example"); apps of one team share a name, others never see it.
// - Local-only content must not leave the device. There is no other device
//   here, so it stays visible to every app on this one; the flag is kept
//   with the content (PasteboardContent::localOnly) for tests to see.
// - An expiration date (platform clock) clears the content at the first
//   access at or after it, bumping changeCount.
// - A removed named pasteboard reads as empty; a later write through an
//   object still held makes it again.
// - Writes funnel, by selector, into two primitives that every change goes
//   through: setItems:options: (replace) and addItems: (append).
//     setString: -> setStrings: -> setItems: -> setItems:options:
//     setURL: -> setURLs: -> setItems:;  setImage: -> setImages: -> setItems:
//     setColor: -> setColors: -> setItems:
//     setValue:forPasteboardType: -> setData:forPasteboardType: -> setItems:
//   A nil argument to a writer clears the pasteboard (setItems: with nil);
//   addItems: with nil adds nothing. Readers funnel the same way: string -> strings -> items,
//   dataForPasteboardType: -> dataForPasteboardType:inItemSet:,
//   valueForPasteboardType: -> dataForPasteboardType:,
//   containsPasteboardTypes: and hasStrings/... ->
//   containsPasteboardTypes:inItemSet:.
// - Factories are class methods whose bodies make or find the instance; the
//   C++ shortcuts send them and answer whatever the method answers (a hook
//   may answer a proxy), so they hand out Id.
class PF_EXPORT Pasteboard : public Object {
 public:
  static Class* runtimeClass();

  // Shortcuts that send the class messages.
  static Id general();
  static Id withName(const std::string& name, bool create);
  static Id withUniqueName();
  static void remove(const std::string& name);

  const PasteboardKey& key() const { return key_; }

 private:
  friend struct PasteboardAccess;
  PasteboardKey key_{};
  PasteboardName name_{};
};

}  // namespace pf

namespace pf::msg::UIPasteboard {
using S = const std::string&;
using Types = const std::vector<std::string>&;
using ItemSet = const std::optional<IndexSet>&;  // nullopt: every item
// The writers of items tell nil (nullopt) from an empty list, as the OS's
// arrays do; both clear the pasteboard.
using Items = const std::optional<PasteboardItems>&;
template <class T>
using Many = std::optional<std::vector<T>>;  // nullopt where the OS answers nil

inline constinit const ClassMessage<Id()> generalPasteboard{"generalPasteboard"};
// Nil when CREATE is NO and no such pasteboard exists, or for an empty name;
// the general pasteboard's name answers the general pasteboard.
inline constinit const ClassMessage<Id(S, bool)> pasteboardWithName{"pasteboardWithName:create:"};
inline constinit const ClassMessage<Id()> pasteboardWithUniqueName{"pasteboardWithUniqueName"};
// The general pasteboard cannot be removed.
inline constinit const ClassMessage<void(S)> removePasteboardWithName{"removePasteboardWithName:"};

inline constinit const Message<PasteboardName()> name{"name"};
inline constinit const Message<Integer()> changeCount{"changeCount"};
inline constinit const Message<Integer()> numberOfItems{"numberOfItems"};

// Items: type identifiers mapped to data, in order.
inline constinit const Message<PasteboardItems()> items{"items"};
inline constinit const Message<void(Items)> setItems{"setItems:"};
// OPTIONS: UIPasteboardOptionLocalOnly (boolean), UIPasteboardOptionExpirationDate
// (date); other keys are ignored.
inline constinit const Message<void(Items, const PlistDictionary&)> setItemsOptions{"setItems:options:"};
inline constinit const Message<void(Items)> addItems{"addItems:"};
// The options the content in force was written with, as setItems:options:
// takes them: local-only when set, the expiration date when there is one.
// The stand-in's own reader; empty for an empty or expired pasteboard.
inline constinit const Message<PlistDictionary()> writtenOptions{"_writtenOptions"};

// The types of the first item.
inline constinit const Message<std::vector<std::string>()> pasteboardTypes{"pasteboardTypes"};
// The types of each item of the set; indexes past the last item are skipped.
inline constinit const Message<Many<std::vector<std::string>>(ItemSet)> pasteboardTypesForItemSet{
    "pasteboardTypesForItemSet:"};
// Whether the first item carries one of the types.
inline constinit const Message<bool(Types)> containsPasteboardTypes{"containsPasteboardTypes:"};
inline constinit const Message<bool(Types, ItemSet)> containsPasteboardTypesInItemSet{
    "containsPasteboardTypes:inItemSet:"};
// The indexes of the items carrying one of the types (possibly none).
inline constinit const Message<IndexSet(Types)> itemSetWithPasteboardTypes{"itemSetWithPasteboardTypes:"};

// The data of the type in the first item.
inline constinit const Message<std::optional<Bytes>(S)> dataForPasteboardType{"dataForPasteboardType:"};
// The data of the type in each item of the set that carries it, by
// ascending index; nil when none does.
inline constinit const Message<Many<Bytes>(S, ItemSet)> dataForPasteboardTypeInItemSet{
    "dataForPasteboardType:inItemSet:"};
inline constinit const Message<void(const std::optional<Bytes>&, S)> setData{"setData:forPasteboardType:"};
// Values through the type's coding (PasteboardCoding), else NSData.
inline constinit const Message<Id(S)> valueForPasteboardType{"valueForPasteboardType:"};
inline constinit const Message<Many<Id>(S, ItemSet)> valuesForPasteboardTypeInItemSet{
    "valuesForPasteboardType:inItemSet:"};
// Written through the type's coding; under other types NSData, NSString
// (UTF-8) and NSURL (absolute string) are written; anything else writes
// nothing.
inline constinit const Message<void(const Id&, S)> setValue{"setValue:forPasteboardType:"};

// Strings: UTF-8 text under public.utf8-plain-text (read over the string family).
inline constinit const Message<std::optional<std::string>()> string{"string"};
inline constinit const Message<Many<std::string>()> strings{"strings"};
inline constinit const Message<void(const std::optional<std::string>&)> setString{"setString:"};
inline constinit const Message<void(const Many<std::string>&)> setStrings{"setStrings:"};
// URLs: the absolute string under public.url.
inline constinit const Message<std::optional<URL>()> url{"URL"};
inline constinit const Message<Many<URL>()> urls{"URLs"};
inline constinit const Message<void(const std::optional<URL>&)> setURL{"setURL:"};
inline constinit const Message<void(const Many<URL>&)> setURLs{"setURLs:"};
// Images (UIImage): PNG data under public.png; an image without PNG data is left out.
inline constinit const Message<Id()> image{"image"};
inline constinit const Message<Many<Id>()> images{"images"};
inline constinit const Message<void(const Id&)> setImage{"setImage:"};
inline constinit const Message<void(const Many<Id>&)> setImages{"setImages:"};
// Colors (UIColor): its secure keyed archive under com.apple.uikit.color;
// other objects are left out.
inline constinit const Message<Id()> color{"color"};
inline constinit const Message<Many<Id>()> colors{"colors"};
inline constinit const Message<void(const Id&)> setColor{"setColor:"};
inline constinit const Message<void(const Many<Id>&)> setColors{"setColors:"};

// Whether any item carries a type of the family.
inline constinit const Message<bool()> hasStrings{"hasStrings"};
inline constinit const Message<bool()> hasURLs{"hasURLs"};
inline constinit const Message<bool()> hasImages{"hasImages"};
inline constinit const Message<bool()> hasColors{"hasColors"};
}  // namespace pf::msg::UIPasteboard
