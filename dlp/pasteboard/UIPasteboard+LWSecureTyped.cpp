// The typed secure readers and writers: what the host app copies becomes
// payload items of the secure copy item, and reads answer from it in the
// terms of the system's own readers. Without secure services a writer writes
// nothing and a reader answers the system's reader; so does a reader that
// finds no payload.

#include <algorithm>

#include "dlp/pasteboard/LWSecureCopyUtils.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "dlp/pasteboard/detail/LWPasteboardObjects.h"
#include "base/LWLog.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/Image.h"

namespace {

namespace lm = lw::msg::UIPasteboard;
namespace pm = pf::msg::UIPasteboard;
using namespace lwpb_detail;
using Family = std::vector<std::string>;
// A plural answer in the platform's own terms: the readers below return either a filled vector or
// whatever the system's plural reader gave, through the same type.
template <class T>
using Many = pm::Many<T>;

// Writers: whether secure services let them write, with the Warning line when not.
bool mayWrite(const char* name) {
  // The check runs again for each write, so a writer follows the state of the services at the
  // moment of the call.
  if (LWSecureCopyUtils::secureServicesAvailable()) return true;
  LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) Secure services are unavailable. Will not write to the pasteboard.",
                      securityCategoryMethod(name));
  return false;
}

// Returns void so that a writer can log and leave in one statement, as in "return wrongKind(...)";
// the pasteboard is left as it was.
void wrongKind(const char* name, const char* kind) {
  LWLog::lwLogAtLevel(LWLogLevelWarning, "(%s) Data type is not %s. Will not write to pasteboard.",
                      securityCategoryMethod(name), kind);
}

// Callers pass the complete list of items for the payload. lwSecureAddItems therefore reads the
// present items first and hands over old and new together.
void save(pf::Object* self, std::vector<pf::Id> items) {
  lm::savePayloadToPasteboard(self, pf::makeArray(std::move(items)));
}

// --- Payload items ---

pf::Id stringItem(const std::string& text) {
  // No attributed strings here, so no flat RTFD entry.
  return pf::makeDictionary({{pf::makeString(pf::kUTTypeUTF8PlainText), makeData(pf::ByteView(text))},
                             {pf::makeString(pf::kUTTypeText), makeData(pf::ByteView(text))}});
}

// URL must hold a URL, since the result of urlOf is dereferenced unchecked; the writer family's
// isURL test sees to that. The second entry gives the absolute string, so a look-up under the text
// type has something to find as well.
pf::Id urlItem(const pf::Id& url) {
  return pf::makeDictionary({{pf::makeString(pf::kUTTypeURL), url},
                             {pf::makeString(pf::kUTTypeText), pf::makeString(pf::urlOf(url)->absoluteString())}});
}

// An image without PNG data gives no item, with the Error line.
pf::Id imageItem(const pf::Id& image, const char* name) {
  // Whatever format the image came from, the item carries PNG data alone, under the PNG type.
  pf::Id png = pf::UIImagePNGRepresentation(image);
  if (!dataOf(png)) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Cannot generate image data for type %@", securityCategoryMethod(name),
                        pf::kUTTypePNG);
    return nullptr;
  }
  return pf::makeDictionary({{pf::makeString(pf::kUTTypePNG), png}});
}

// A color is stored as keyed-archiver bytes, not as the object. When archiving gives nothing the
// result is null and the callers leave the item out; unlike imageItem, no log line is written
// here.
pf::Id colorItem(const pf::Id& color) {
  pf::Id archived = pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), color);
  if (!archived) return nullptr;
  return pf::makeDictionary({{pf::makeString(pf::kUIPasteboardTypeColor), archived}});
}

// These four tests look at the object's actual class or content, not at the type name it is stored
// under. Writers use them to accept a value, readers to check what a look-up produced.
bool isText(const pf::Id& v) { return pf::stringText(v) != nullptr; }
bool isURL(const pf::Id& v) { return pf::urlOf(v) != nullptr; }
bool isImage(const pf::Id& v) { return dynamic_cast<pf::Image*>(v.get()) != nullptr; }
bool isColor(const pf::Id& v) { return dynamic_cast<pf::Color*>(v.get()) != nullptr; }

// One writer family: its test of a value and its item.
struct WriterFamily {
  // The two selector names serve the log lines only: writeOne passes the single one, writeMany the
  // plural one, and both go on to the item function as NAME.
  const char* single;
  const char* plural;
  // The class name shown by wrongKind when a single value is refused.
  const char* kind;
  // Must have answered true before item is called, because the string and URL item functions
  // dereference the value's text or URL without a check of their own.
  bool (*accepts)(const pf::Id&);
  // May answer null, meaning that the value could not be turned into an item; the callers then
  // leave it out. Only the string family uses PASTEBOARD, and only the image family uses NAME.
  pf::Id (*item)(pf::Object* pasteboard, const pf::Id&, const char* name);
};
// The item is made by sending getStringItem to the pasteboard, not by calling stringItem directly,
// so the method registered on the class decides what a string item holds.
const WriterFamily kStringWriter{"setLwSecureString:", "setLwSecureStrings:", "NSString", isText,
                                 [](pf::Object* pasteboard, const pf::Id& v, const char*) {
                                   return lm::getStringItem(pasteboard, *pf::stringText(v));
                                 }};
const WriterFamily kURLWriter{"setLwSecureURL:", "setLwSecureURLs:", "NSURL", isURL,
                              [](pf::Object*, const pf::Id& v, const char*) { return urlItem(v); }};
const WriterFamily kImageWriter{"setLwSecureImage:", "setLwSecureImages:", "UIImage", isImage,
                                [](pf::Object*, const pf::Id& v, const char* name) { return imageItem(v, name); }};
const WriterFamily kColorWriter{"setLwSecureColor:", "setLwSecureColors:", "UIColor", isColor,
                                [](pf::Object*, const pf::Id& v, const char*) { return colorItem(v); }};

// The services check comes first, so its warning appears for a nil value too. A nil value, a value
// of the wrong kind or one that gives no item ends here without a save, and what was on the
// pasteboard stays.
void writeOne(pf::Object* self, const pf::Id& value, const WriterFamily& family) {
  if (!mayWrite(family.single) || !value) return;
  if (!family.accepts(value)) return wrongKind(family.single, family.kind);
  if (pf::Id item = family.item(self, value, family.single)) save(self, {item});
}

// Values of another kind are skipped without a log line: a string, a URL and a string given to
// setLwSecureStrings: make two items.
void writeMany(pf::Object* self, const pf::Id& values, const WriterFamily& family) {
  if (!mayWrite(family.plural) || !values) return;
  std::vector<pf::Id> items;
  for (const pf::Id& value : itemsOf(values))
    if (family.accepts(value))
      if (pf::Id item = family.item(self, value, family.plural)) items.push_back(item);
  // Saved even when no value was accepted, in which case the payload is an empty array. This
  // differs from writeOne, which saves nothing without an item.
  save(self, std::move(items));
}

// Items the host app sets: images become their PNG data under public.png.
pf::Id mangleNonArchivableData(const pf::Id& items) {
  std::vector<pf::Id> out;
  for (const pf::Id& element : itemsOf(items)) {
    const pf::Dictionary* item = pf::dictionaryOf(element);
    // An element that is not a dictionary is passed on unchanged, so the result has as many
    // elements as the input, in the same order.
    if (!item) {
      out.push_back(element);
      continue;
    }
    // Entries go into a new dictionary, so the host app's own item is not modified.
    pf::Id copy = pf::makeDictionary();
    // dictionaryOf gives a const view. Casting the const away is fine here because the dictionary
    // was made just above and nobody else holds it yet.
    auto* target = const_cast<pf::Dictionary*>(pf::dictionaryOf(copy));
    for (const auto& [key, value] : item->entries()) {
      if (!isImage(value)) {
        target->put(key, value);
        continue;
      }
      pf::Id png = pf::UIImagePNGRepresentation(value);
      if (dataOf(png)) {
        // The original key is dropped: an image under public.jpeg comes out as PNG data under
        // public.png, so that the type name matches the bytes.
        target->put(pf::makeString(pf::kUTTypePNG), png);
      } else {
        LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Cannot generate image data for type %@",
                            securityCategoryMethod("mangleNonArchivableDataInArray:"),
                            pf::stringText(key) ? *pf::stringText(key) : "");
        // The original key stays, with empty data, so the item still lists the type although its
        // content could not be made.
        target->put(key, makeData(pf::ByteView()));
      }
    }
    out.push_back(copy);
  }
  return pf::makeArray(std::move(out));
}

// --- Readers ---

std::vector<pf::Id> payloadOf(pf::Object* self) { return itemsOf(lm::payloadArray(self)); }
// The readers take entry i as the type list of item i, so the number of entries is the number of
// items.
std::vector<pf::Id> typesOf(pf::Object* self) { return itemsOf(lm::pasteboardTypesArray(self)); }

// Two steps: fetch what is stored under the type, then resolve it to the object that the type
// stands for. Readers that answer raw data send only the first message, since they want the stored
// bytes.
pf::Id convertedLookUp(pf::Object* self, const pf::Id& item, const std::string& type) {
  return lm::resolveObjectType(self, lm::getDataFromPayloadDictionary(self, item, type), type);
}

// The first non-nil converted look-up over the family.
pf::Id firstOfFamily(pf::Object* self, const pf::Id& item, const Family& family) {
  // The order of the family sets the preference. The first type that gives a value ends the
  // search, and the callers test the kind of that value only afterwards.
  for (const std::string& type : family)
    if (pf::Id value = convertedLookUp(self, item, type)) return value;
  return nullptr;
}

// P0's value of the family, when it is of the family's kind.
pf::Id firstValue(pf::Object* self, const Family& family, bool (*kind)(const pf::Id&)) {
  // Only the first item counts for the single readers. Null, for an empty payload, no value or a
  // value of another kind, makes them turn to the system's reader.
  std::vector<pf::Id> payload = payloadOf(self);
  if (payload.empty()) return nullptr;
  pf::Id value = firstOfFamily(self, payload.front(), family);
  return value && kind(value) ? value : nullptr;
}

// Items without a fitting value add nothing, so positions in the result need not match the
// payload: if the second of three items has no text, the two strings come from items 0 and 2.
std::vector<pf::Id> allValues(pf::Object* self, const Family& family, bool (*kind)(const pf::Id&)) {
  std::vector<pf::Id> values;
  for (const pf::Id& item : payloadOf(self))
    if (pf::Id value = firstOfFamily(self, item, family); value && kind(value)) values.push_back(value);
  return values;
}

// The data of a stored value as the system's items carry it.
std::optional<pf::Bytes> itemData(const pf::Id& value) {
  // Stored bytes go out as they are, and the other kinds are converted as far as a conversion is
  // known: text and URLs to their characters, colors to an archive as in colorItem, images to PNG.
  // Any other value gives nothing, and asItems then leaves out that entry.
  if (auto bytes = bytesOf(value)) return bytes;
  if (const std::string* text = pf::stringText(value)) return pf::Bytes::fromString(*text);
  if (const pf::URL* url = pf::urlOf(value)) return pf::Bytes::fromString(url->absoluteString());
  if (isColor(value))
    return bytesOf(pf::msg::NSKeyedArchiver::archivedDataWithRootObject(pf::KeyedArchiver::runtimeClass(), value));
  if (isImage(value)) return bytesOf(pf::UIImagePNGRepresentation(value));
  return std::nullopt;
}

// Gives the payload the shape of the system's items. Entries whose key is not a string, or whose
// value has no data form, are dropped.
pf::PasteboardItems asItems(const std::vector<pf::Id>& payload) {
  pf::PasteboardItems items;
  for (const pf::Id& element : payload) {
    pf::PasteboardItem item;
    if (const pf::Dictionary* dictionary = pf::dictionaryOf(element))
      for (const auto& [key, value] : dictionary->entries())
        if (const std::string* type = pf::stringText(key))
          if (auto data = itemData(value)) item.set(*type, std::move(*data));
    // Added even when the element was no dictionary or none of its entries could be converted, so
    // item i of the answer is still element i of the payload.
    items.push_back(std::move(item));
  }
  return items;
}

// The indexes of an item set below COUNT, ascending; all when nil. Indexes
// beyond the payload are skipped.
std::vector<std::size_t> indexesOf(const std::optional<pf::IndexSet>& set, std::size_t count) {
  std::vector<std::size_t> out;
  // The loop runs over the payload, not over the set, so each result is a valid index. With a
  // count of 3, the set {1, 5} gives 1, and nil gives 0, 1 and 2.
  for (std::size_t i = 0; i < count; ++i)
    if (!set || set->count(i)) out.push_back(i);
  return out;
}

std::vector<std::string> typeList(const pf::Id& list) {
  std::vector<std::string> out;
  for (const pf::Id& name : itemsOf(list))
    if (const std::string* text = pf::stringText(name)) out.push_back(*text);
  return out;
}

// Names are compared as exact strings, without type conformance: a list holding only
// public.utf8-plain-text does not share public.text. An empty list shares nothing.
bool shares(const pf::Id& list, const std::vector<std::string>& types) {
  for (const std::string& type : typeList(list))
    if (std::find(types.begin(), types.end(), type) != types.end()) return true;
  return false;
}

template <class T>
Many<T> orNone(std::vector<T> values) {
  if (values.empty()) return std::nullopt;
  return values;
}

// Copies the text out of the object, so the answer does not depend on how long the object lives;
// urlValue does the same for a URL.
std::optional<std::string> textOf(const pf::Id& v) {
  if (const std::string* text = pf::stringText(v)) return *text;
  return std::nullopt;
}
std::optional<pf::URL> urlValue(const pf::Id& v) {
  if (const pf::URL* url = pf::urlOf(v)) return *url;
  return std::nullopt;
}

// getStringItem and mangleNonArchivableDataInArray are registered along with the setters because
// the string family and setLwSecureItems reach them as messages.
void addTypedWriters(pf::Class* cls) {
  pf::addMethod(cls, lm::getStringItem, [](pf::Object*, pf::Sel, const std::string& text) { return stringItem(text); });
  pf::addMethod(cls, lm::mangleNonArchivableDataInArray,
                [](pf::Object*, pf::Sel, const pf::Id& items) { return mangleNonArchivableData(items); });
  pf::addMethod(cls, lm::setLwSecureString,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeOne(s, v, kStringWriter); });
  pf::addMethod(cls, lm::setLwSecureStrings,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeMany(s, v, kStringWriter); });
  pf::addMethod(cls, lm::setLwSecureURL, [](pf::Object* s, pf::Sel, const pf::Id& v) { writeOne(s, v, kURLWriter); });
  pf::addMethod(cls, lm::setLwSecureURLs, [](pf::Object* s, pf::Sel, const pf::Id& v) { writeMany(s, v, kURLWriter); });
  pf::addMethod(cls, lm::setLwSecureImage,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeOne(s, v, kImageWriter); });
  pf::addMethod(cls, lm::setLwSecureImages,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeMany(s, v, kImageWriter); });
  pf::addMethod(cls, lm::setLwSecureColor,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeOne(s, v, kColorWriter); });
  pf::addMethod(cls, lm::setLwSecureColors,
                [](pf::Object* s, pf::Sel, const pf::Id& v) { writeMany(s, v, kColorWriter); });
  pf::addMethod(cls, lm::lwSecureSetData, [](pf::Object* self, pf::Sel, const pf::Id& data, const std::string& type) {
    if (!mayWrite("lwSecureSetData:forPasteboardType:")) return;
    if (!dataOf(data)) return wrongKind("lwSecureSetData:forPasteboardType:", "NSData");
    // One item with one entry: the data is stored under exactly the type the caller named, with no
    // second representation beside it.
    save(self, {pf::makeDictionary({{pf::makeString(type), data}})});
  });
  pf::addMethod(cls, lm::lwSecureSetValue, [](pf::Object* self, pf::Sel, const pf::Id& value, const std::string& type) {
    // There is no kind check here: any value that is not nil is stored as given under the caller's
    // type.
    if (!mayWrite("lwSecureSetValue:forPasteboardType:") || !value) return;
    save(self, {pf::makeDictionary({{pf::makeString(type), value}})});
  });
  pf::addMethod(cls, lm::setLwSecureItems, [](pf::Object* self, pf::Sel, const pf::Id& items) {
    if (!mayWrite("setLwSecureItems:") || !items) return;
    // The conversion has to come before the save, so that images reach the payload as PNG data and
    // not as image objects.
    lm::savePayloadToPasteboard(self, lm::mangleNonArchivableDataInArray(self, items));
  });
  pf::addMethod(cls, lm::lwSecureAddItems, [](pf::Object* self, pf::Sel, const pf::Id& items) {
    if (!mayWrite("lwSecureAddItems:")) return;
    // The present items go first and the new ones after them, so the indexes of items already
    // there do not change.
    std::vector<pf::Id> all = payloadOf(self);
    for (const pf::Id& item : itemsOf(items)) all.push_back(item);
    save(self, std::move(all));
  });
}

void addTypedReaders(pf::Class* cls) {
  using pf::Object;
  using pf::Sel;
  using S = const std::string&;
  // Captured by each reader and called on every read, so a change in the services shows at the
  // next read without registering anything again.
  const auto secure = [] { return LWSecureCopyUtils::secureServicesAvailable(); };
  pf::addMethod(cls, lm::lwSecureString, [secure](Object* self, Sel) {
    pf::Id v = secure() ? firstValue(self, pf::UIPasteboardTypeListString, isText) : nullptr;
    // V has passed isText, so textOf gives a value here.
    return v ? textOf(v) : pm::string(self);
  });
  pf::addMethod(cls, lm::lwSecureStrings, [secure](Object* self, Sel) -> Many<std::string> {
    std::vector<std::string> out;
    if (secure())
      for (const pf::Id& v : allValues(self, pf::UIPasteboardTypeListString, isText)) out.push_back(*textOf(v));
    // The system's strings are also answered when there is a payload but none of its items gives a
    // string. The plural URL, image and color readers fall back in the same way.
    return out.empty() ? pm::strings(self) : out;
  });
  pf::addMethod(cls, lm::lwSecureURL, [secure](Object* self, Sel) {
    pf::Id v = secure() ? firstValue(self, pf::UIPasteboardTypeListURL, isURL) : nullptr;
    return v ? urlValue(v) : pm::url(self);
  });
  pf::addMethod(cls, lm::lwSecureURLs, [secure](Object* self, Sel) -> Many<pf::URL> {
    std::vector<pf::URL> out;
    if (secure())
      for (const pf::Id& v : allValues(self, pf::UIPasteboardTypeListURL, isURL)) out.push_back(*urlValue(v));
    return out.empty() ? pm::urls(self) : out;
  });
  pf::addMethod(cls, lm::lwSecureImage, [secure](Object* self, Sel) {
    pf::Id v = secure() ? firstValue(self, pf::UIPasteboardTypeListImage, isImage) : nullptr;
    // Images and colors are answered as the objects the look-up produced, so unlike text and URLs
    // they need no unwrapping.
    return v ? v : pm::image(self);
  });
  pf::addMethod(cls, lm::lwSecureImages, [secure](Object* self, Sel) -> Many<pf::Id> {
    std::vector<pf::Id> out =
        secure() ? allValues(self, pf::UIPasteboardTypeListImage, isImage) : std::vector<pf::Id>{};
    return out.empty() ? pm::images(self) : out;
  });
  pf::addMethod(cls, lm::lwSecureColor, [secure](Object* self, Sel) {
    pf::Id v = secure() ? firstValue(self, pf::UIPasteboardTypeListColor, isColor) : nullptr;
    return v ? v : pm::color(self);
  });
  pf::addMethod(cls, lm::lwSecureColors, [secure](Object* self, Sel) -> Many<pf::Id> {
    std::vector<pf::Id> out =
        secure() ? allValues(self, pf::UIPasteboardTypeListColor, isColor) : std::vector<pf::Id>{};
    return out.empty() ? pm::colors(self) : out;
  });
  pf::addMethod(cls, lm::lwSecureItems, [secure](Object* self, Sel) {
    std::vector<pf::Id> payload = secure() ? payloadOf(self) : std::vector<pf::Id>{};
    // The choice is made on the payload alone: once it has an item, the answer comes wholly from
    // it and is never mixed with the system's items.
    return payload.empty() ? pm::items(self) : asItems(payload);
  });
  pf::addMethod(cls, lm::lwSecureDataForPasteboardType, [secure](Object* self, Sel, S type) {
    // Looks at the first item only and takes the stored bytes unresolved. The system is asked both
    // when there is no payload and when that item has no bytes under the type.
    std::vector<pf::Id> payload = secure() ? payloadOf(self) : std::vector<pf::Id>{};
    if (!payload.empty())
      if (auto data = bytesOf(lm::getDataFromPayloadDictionary(self, payload.front(), type)))
        return std::optional(*data);
    return pm::dataForPasteboardType(self, type);
  });
  pf::addMethod(cls, lm::lwSecureValueForPasteboardType, [secure](Object* self, Sel, S type) {
    std::vector<pf::Id> payload = secure() ? payloadOf(self) : std::vector<pf::Id>{};
    // As in the data reader above only the first item is asked, but the stored value is resolved
    // to an object for the type.
    pf::Id value = payload.empty() ? nullptr : convertedLookUp(self, payload.front(), type);
    return value ? value : pm::valueForPasteboardType(self, type);
  });
  pf::addMethod(cls, lm::lwSecureDataForPasteboardTypeInItemSet,
                [secure](Object* self, Sel, S type, pm::ItemSet set) -> Many<pf::Bytes> {
                  std::vector<pf::Id> payload = secure() ? payloadOf(self) : std::vector<pf::Id>{};
                  // Here only an empty payload leads to the system's reader. With a payload,
                  // finding nothing answers an empty vector, unlike the single-item reader.
                  if (payload.empty()) return pm::dataForPasteboardTypeInItemSet(self, type, set);
                  std::vector<pf::Bytes> out;
                  // Items without bytes under the type leave no gap: for the set {0, 2}, where
                  // only item 2 has the type, the answer has one element.
                  for (std::size_t i : indexesOf(set, payload.size()))
                    if (auto data = bytesOf(lm::getDataFromPayloadDictionary(self, payload[i], type)))
                      out.push_back(std::move(*data));
                  return out;
                });
  pf::addMethod(cls, lm::lwSecureValuesForPasteboardTypeInItemSet,
                [secure](Object* self, Sel, S type, pm::ItemSet set) -> Many<pf::Id> {
                  std::vector<pf::Id> payload = secure() ? payloadOf(self) : std::vector<pf::Id>{};
                  // The same rule as for the data of an item set: once there is a payload the
                  // answer comes from it, even if it is empty.
                  if (payload.empty()) return pm::valuesForPasteboardTypeInItemSet(self, type, set);
                  std::vector<pf::Id> out;
                  for (std::size_t i : indexesOf(set, payload.size()))
                    if (pf::Id value = convertedLookUp(self, payload[i], type)) out.push_back(value);
                  return out;
                });
  pf::addMethod(cls, lm::lwSecureNumberOfItems, [secure](Object* self, Sel) {
    // Counted from the type lists, so the payload's content need not be requested.
    std::vector<pf::Id> types = secure() ? typesOf(self) : std::vector<pf::Id>{};
    return types.empty() ? pm::numberOfItems(self) : static_cast<pf::Integer>(types.size());
  });
  pf::addMethod(cls, lm::lwSecureContainsPasteboardTypes, [secure](Object* self, Sel, pm::Types wanted) {
    std::vector<pf::Id> types = secure() ? typesOf(self) : std::vector<pf::Id>{};
    // Without an item set the question concerns the first item only; a match in a later item does
    // not count.
    return types.empty() ? pm::containsPasteboardTypes(self, wanted) : shares(types.front(), wanted);
  });
  pf::addMethod(cls, lm::lwSecureContainsPasteboardTypesInItemSet,
                [secure](Object* self, Sel, pm::Types wanted, pm::ItemSet set) {
                  std::vector<pf::Id> types = secure() ? typesOf(self) : std::vector<pf::Id>{};
                  if (types.empty()) return pm::containsPasteboardTypesInItemSet(self, wanted, set);
                  // A nil set checks each item until one matches. A set with no index below the
                  // item count checks none, and the answer is false.
                  for (std::size_t i : indexesOf(set, types.size()))
                    if (shares(types[i], wanted)) return true;
                  return false;
                });
  pf::addMethod(cls, lm::lwSecureItemSetWithPasteboardTypes, [secure](Object* self, Sel, pm::Types wanted) {
    std::vector<pf::Id> types = secure() ? typesOf(self) : std::vector<pf::Id>{};
    if (types.empty()) return pm::itemSetWithPasteboardTypes(self, wanted);
    pf::IndexSet out;
    // The answer holds item positions: when the first and third of three items share a wanted
    // type, it is {0, 2}. No match gives an empty set, not the system's answer.
    for (std::size_t i = 0; i < types.size(); ++i)
      if (shares(types[i], wanted)) out.insert(i);
    return out;
  });
}

}  // namespace

// Writers and readers go onto the same pasteboard class. The order of the two calls does not
// matter, since each only adds methods and the messages between them are sent later, when a method
// runs.
PF_LOAD_CODE(UIPasteboardLWSecureTyped) {
  addTypedWriters(pf::Pasteboard::runtimeClass());
  addTypedReaders(pf::Pasteboard::runtimeClass());
}
