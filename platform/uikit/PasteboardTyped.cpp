// The typed readers and writers of UIPasteboard. Each reaches the primitives
// (items, setItems:, dataForPasteboardType:...) by selector, so a hook on
// any of them sees every typed call that funnels through it.
#include "platform/foundation/Format.h"
#include "platform/foundation/StringValue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/detail/PasteboardMethods.h"

namespace pf::detail {
namespace {

using namespace msg::UIPasteboard;

// One family of typed values: how one value is written and read.
template <class T>
struct Family {
  // Held by reference, so the list must outlive the family. Its order is the order of preference
  // when an item holds several of the types.
  const std::vector<std::string>& types;
  // Writers store under this one type, while readers accept every type in the list.
  const char* writtenType;
  // An answer of nullopt makes the plural writer skip the value.
  std::optional<Bytes> (*encode)(const T& value);
  // An answer of nullopt makes valueIn go on to the item's next type in the family.
  std::optional<T> (*decode)(std::string_view type, ByteView data);
};

std::optional<Bytes> encodeText(const std::string& text) { return Bytes::fromString(text); }
// Empty data counts as no text, as do bytes that are not valid UTF-8, so a later type of the same
// item can still supply the string.
std::optional<std::string> decodeText(std::string_view, ByteView data) {
  if (data.empty() || !isValidUTF8(data.asStringView())) return std::nullopt;
  return std::string(data.asStringView());
}

std::optional<Bytes> encodeURL(const URL& url) { return Bytes::fromString(url.absoluteString()); }
// The bytes are checked as UTF-8 before parsing; whether the text is a URL is left to the parser.
std::optional<URL> decodeURL(std::string_view, ByteView data) {
  if (!isValidUTF8(data.asStringView())) return std::nullopt;
  return URL::parse(data.asStringView());
}

// Images and colors are objects that go through their family's coding.
std::optional<Bytes> encodeObject(const Id& value, const std::vector<std::string>& family) {
  // The coding is looked up by the family's first type, but the result is stored under
  // writtenType, so the two have to stand for the same format.
  const PasteboardCoding* coding = pasteboardCodingFor(family.front());
  if (!value || !coding || !coding->encode) return std::nullopt;
  return coding->encode(value);
}
std::optional<Id> decodeObject(std::string_view type, ByteView data) {
  const PasteboardCoding* coding = pasteboardCodingFor(type);
  if (!coding || !coding->decode) return std::nullopt;
  Id value = coding->decode(data);
  // A null object would otherwise count as a found value and stop the search in valueIn.
  if (!value) return std::nullopt;
  return value;
}

const Family<std::string> kStrings{UIPasteboardTypeListString, kUTTypeUTF8PlainText, encodeText, decodeText};
const Family<URL> kURLs{UIPasteboardTypeListURL, kUTTypeURL, encodeURL, decodeURL};
// The encoder is a plain function pointer, so the lambda cannot capture anything and has to name
// its type list itself.
const Family<Id> kImages{UIPasteboardTypeListImage, kUTTypePNG,
                         [](const Id& v) { return encodeObject(v, UIPasteboardTypeListImage); }, decodeObject};
const Family<Id> kColors{UIPasteboardTypeListColor, kUIPasteboardTypeColor,
                         [](const Id& v) { return encodeObject(v, UIPasteboardTypeListColor); }, decodeObject};

// The first value of the family that an item holds, in the family's order.
template <class T>
std::optional<T> valueIn(const PasteboardItem& item, const Family<T>& family) {
  // The family's order decides, not the item's. If the first listed type is present but does not
  // decode and the second does, the second one's value is returned.
  for (const std::string& type : family.types)
    if (const Bytes* data = item.data(type))
      if (auto value = family.decode(type, data->view())) return value;
  return std::nullopt;
}

// Plural reader: one value per item that holds one, through `items`.
template <class T>
Many<T> readAll(Pasteboard* self, const Family<T>& family) {
  // Items without a value are skipped, so positions in the result need not match item positions:
  // text, image, text gives two strings.
  std::vector<T> values;
  for (const PasteboardItem& item : items(self))
    if (auto value = valueIn(item, family)) values.push_back(std::move(*value));
  // No value at all is answered as nil, never as an empty list.
  if (values.empty()) return std::nullopt;
  return values;
}

// Plural writer: one item per value that encodes, through `setItems:`.
template <class T>
void writeAllValues(Pasteboard* self, const Many<T>& values, const Family<T>& family) {
  // A nil list is passed on as nil, apart from the empty list handled below.
  if (!values) return setItems(self, std::nullopt);
  // Constructed in place so that it holds an empty list from the start. Values that do not encode
  // are dropped: three values with one failure give two items, and none that encode give an empty
  // list, not nil.
  std::optional<PasteboardItems> written(std::in_place);
  for (const T& value : *values)
    if (auto data = family.encode(value)) written->push_back(PasteboardItem{{family.writtenType, std::move(*data)}});
  setItems(self, written);
}

// Lets the singular setters call the plural ones: nil becomes a nil list, not a list with nothing
// in it.
template <class T>
Many<T> one(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return std::vector<T>{*value};
}
// An object reference has no optional around it, so the template above cannot take it; here null
// plays the part of nil.
Many<Id> one(const Id& value) {
  if (!value) return std::nullopt;
  return std::vector<Id>{value};
}

template <class T>
std::optional<T> first(const Many<T>& values) {
  // Covers nil and empty alike, since front() on an empty vector is undefined.
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

// Asks about types alone and decodes nothing, so hasStrings can be true for bytes that strings
// then rejects as invalid UTF-8.
bool has(Pasteboard* self, const std::vector<std::string>& family) {
  return containsPasteboardTypesInItemSet(self, family, std::nullopt);
}

// A value object of TYPE from its data: the type's coding, else NSData.
Id valueOf(std::string_view type, const Bytes& data) {
  // Once the type has a decoder its answer is final: a null result is returned as it is, without
  // falling back to a data object.
  if (const PasteboardCoding* coding = pasteboardCodingFor(type); coding && coding->decode)
    return coding->decode(data.view());
  return make<Data>(data);
}

// The data of a value object written under TYPE: the type's coding; else
// what the OS writes under any type (data as it is, text, URLs).
std::optional<Bytes> dataOf(const Id& value, std::string_view type) {
  // Unlike in valueOf, a coding that fails here does not end the search; the general forms below
  // are tried next.
  if (const PasteboardCoding* coding = pasteboardCodingFor(type); coding && coding->encode)
    if (auto data = coding->encode(value)) return data;
  if (auto* bytes = dynamic_cast<Data*>(value.get())) return Bytes(bytes->bytes());
  // Text is tried before URL, and the first coding that accepts the value wins. The bytes are then
  // stored under the caller's type, not under the one whose coding made them.
  for (const char* family : {kUTTypeUTF8PlainText, kUTTypeURL})
    if (const PasteboardCoding* coding = pasteboardCodingFor(family); coding && coding->encode)
      if (auto data = coding->encode(value)) return data;
  return std::nullopt;
}

}  // namespace

// Singular methods send the plural message, and the plural ones send items or setItems:, so string
// goes through strings to items. A singular read therefore decodes the values of all items and
// then takes the first.
void addTypedPasteboardMethods(ClassBuilder& builder) {
  builder
      // Strings.
      .method(string, [](Pasteboard* self, Sel) { return first(strings(self)); })
      .method(strings, [](Pasteboard* self, Sel) { return readAll(self, kStrings); })
      .method(setString, [](Pasteboard* self, Sel, const std::optional<std::string>& s) { setStrings(self, one(s)); })
      .method(setStrings, [](Pasteboard* self, Sel, const Many<std::string>& s) { writeAllValues(self, s, kStrings); })
      // URLs.
      .method(url, [](Pasteboard* self, Sel) { return first(urls(self)); })
      .method(urls, [](Pasteboard* self, Sel) { return readAll(self, kURLs); })
      .method(setURL, [](Pasteboard* self, Sel, const std::optional<URL>& u) { setURLs(self, one(u)); })
      .method(setURLs, [](Pasteboard* self, Sel, const Many<URL>& u) { writeAllValues(self, u, kURLs); })
      // Images.
      .method(image, [](Pasteboard* self, Sel) -> Id { return first(images(self)).value_or(nullptr); })
      .method(images, [](Pasteboard* self, Sel) { return readAll(self, kImages); })
      .method(setImage, [](Pasteboard* self, Sel, const Id& i) { setImages(self, one(i)); })
      .method(setImages, [](Pasteboard* self, Sel, const Many<Id>& i) { writeAllValues(self, i, kImages); })
      // Colors.
      .method(color, [](Pasteboard* self, Sel) -> Id { return first(colors(self)).value_or(nullptr); })
      .method(colors, [](Pasteboard* self, Sel) { return readAll(self, kColors); })
      .method(setColor, [](Pasteboard* self, Sel, const Id& c) { setColors(self, one(c)); })
      .method(setColors, [](Pasteboard* self, Sel, const Many<Id>& c) { writeAllValues(self, c, kColors); })
      // Presence of a family in any item.
      .method(hasStrings, [](Pasteboard* self, Sel) { return has(self, UIPasteboardTypeListString); })
      .method(hasURLs, [](Pasteboard* self, Sel) { return has(self, UIPasteboardTypeListURL); })
      .method(hasImages, [](Pasteboard* self, Sel) { return has(self, UIPasteboardTypeListImage); })
      .method(hasColors, [](Pasteboard* self, Sel) { return has(self, UIPasteboardTypeListColor); })
      // Values of any type.
      .method(valueForPasteboardType,
              [](Pasteboard* self, Sel, S type) -> Id {
                auto data = dataForPasteboardType(self, type);
                return data ? valueOf(type, *data) : nullptr;
              })
      .method(valuesForPasteboardTypeInItemSet,
              [](Pasteboard* self, Sel, S type, ItemSet set) -> Many<Id> {
                auto data = dataForPasteboardTypeInItemSet(self, type, set);
                // No data at all gives nil, whereas data of which nothing decodes gives an empty
                // list. Values that fail are skipped, so the result can be shorter than the data.
                if (!data) return std::nullopt;
                std::vector<Id> values;
                for (const Bytes& d : *data)
                  if (Id value = valueOf(type, d)) values.push_back(std::move(value));
                return values;
              })
      .method(setValue, [](Pasteboard* self, Sel, const Id& value, S type) {
        // A nil value is passed to setData as missing data, without looking for a coding.
        if (!value) return setData(self, std::nullopt, type);
        auto data = dataOf(value, type);
        // A value that cannot be encoded is logged and leaves the pasteboard untouched, as setData
        // is not sent.
        if (!data) {
          systemLog(format("UIPasteboard: no data for a value of type %@", type));
          return;
        }
        setData(self, data, type);
      });
}

}  // namespace pf::detail
