// The reading and writing protocols of item providers, and the value
// classes that adopt them: strings, URLs and images.

#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Protocol.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/detail/ItemData.h"

namespace pf {
namespace {
namespace writing = msg::NSItemProviderWriting;
namespace reading = msg::NSItemProviderReading;
using TypeList = std::vector<std::string>;

Error unexpected() {
  return Error(NSItemProviderErrorDomain, static_cast<Integer>(ItemProviderErrorCode::UnexpectedValueClass));
}

// An object answers a load of its data only in the asked type's own
// encoding of it, within its family, and with -1100 for every other type.
// ENCODE answers that encoding, or nil where the type has none.
using Encode = Id (*)(const Id& self, const std::string& type);

// Writes the object's own data under every type it lists.
void adoptWriting(Class* cls, TypeList types, Encode encode) {
  addMethod(cls, writing::writableTypeIdentifiersForClass, [types](Class*, Sel) { return types; });
  addMethod(cls, writing::loadData,
            [encode](Object* self, Sel, const std::string& type, msg::NSItemProvider::DataCompletion done) -> Id {
              Id data = encode(retain(self), type);
              if (done) done(data, data ? std::nullopt : std::optional<Error>(unexpected()));
              Id progress = Progress::make(1);
              msg::NSProgress::setCompletedUnitCount(progress, 1);
              return progress;
            });
  classAddProtocol(cls, lookUpProtocol("NSItemProviderWriting"));
}

// Whether TYPE lies between ENCODED (the type of the bytes made) and the
// root of its family: the bytes are then data of TYPE.
bool encodedAs(const std::string& type, const char* encoded, const char* family) {
  return UTTypeConformsTo(encoded, type) && UTTypeConformsTo(type, family);
}

// Text is UTF-8 text: no UTF-16, RTF or URL data is made of it.
Id textData(const Id& self, const std::string& type) {
  return encodedAs(type, kUTTypeUTF8PlainText, kUTTypeText) ? detail::dataOfItem(self) : nullptr;
}

// A URL is its string, as a URL and as UTF-8 text.
Id urlData(const Id& self, const std::string& type) {
  const bool served = UTTypeConformsTo(type, kUTTypeURL) || encodedAs(type, kUTTypeUTF8PlainText, kUTTypeText);
  return served ? detail::dataOfItem(self) : nullptr;
}

Id imageData(const Id& self, const std::string& type) {
  return encodedAs(type, kUTTypePNG, kUTTypeImage) ? detail::dataOfItem(self) : nullptr;
}

template <class Decode>
void adoptReading(Class* cls, TypeList types, Decode decode) {
  addMethod(cls, reading::readableTypeIdentifiers, [types](Class*, Sel) { return types; });
  addMethod(cls, reading::objectWithData,
            [decode](Class*, Sel, const Id& data, const std::string&, ErrorOut error) -> Id {
              const Data* bytes = objectAs<Data>(data.get());
              Id object = bytes ? decode(bytes->bytes()) : nullptr;
              if (!object && error) *error = unexpected();
              return object;
            });
  classAddProtocol(cls, lookUpProtocol("NSItemProviderReading"));
}

std::string textOf(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

PF_LOAD_CODE(itemProviderProtocols) {
  ProtocolBuilder("NSItemProviderWriting")
      .adopt("NSObject")
      .method(writing::writableTypeIdentifiersForClass, true)
      .method(writing::writableTypeIdentifiers, false)
      .method(writing::loadData, true)
      .build();
  ProtocolBuilder("NSItemProviderReading")
      .adopt("NSObject")
      .method(reading::readableTypeIdentifiers, true)
      .method(reading::objectWithData, true)
      .build();

  Class* string = lookUpClass("NSString");
  adoptWriting(string, {kUTTypeUTF8PlainText}, textData);
  adoptReading(string, {kUTTypeUTF8PlainText, kUTTypePlainText, kUTTypeText},
               [](ByteView bytes) { return makeString(textOf(bytes)); });

  Class* url = lookUpClass("NSURL");
  adoptWriting(url, {kUTTypeURL}, urlData);
  adoptReading(url, {kUTTypeURL, kUTTypeFileURL}, [](ByteView bytes) -> Id {
    auto parsed = URL::parse(textOf(bytes));
    return parsed ? makeURL(*parsed) : nullptr;
  });

  Class* image = lookUpClass("UIImage");
  adoptWriting(image, {kUTTypePNG}, imageData);
  adoptReading(image, {kUTTypePNG, kUTTypeJPEG, kUTTypeImage}, [](ByteView bytes) { return Image::withData(bytes); });
}

}  // namespace pf
