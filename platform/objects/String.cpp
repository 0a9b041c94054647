/*
 * Backs the NSString and NSMutableString runtime classes with C++ objects that hold their text as
 * UTF-8. The class tables bind messages to lambdas over that text; the mutable class is built on
 * the immutable one and adds the two messages that change it. File messages meet in writeText and
 * readText, where the encoding decides whether text is accepted, not how its bytes are converted.
 * Archiving goes through a single text key.
 */
#include "platform/objects/String.h"

#include <functional>

#include "platform/files/FileErrors.h"
#include "platform/files/FileOps.h"
#include "platform/foundation/StringValue.h"
#include "platform/objects/Coder.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// NSFileWriteInapplicableStringEncodingError, NSFileReadInapplicableStringEncodingError.
constexpr std::int64_t kWriteInapplicableEncoding = 517;
constexpr std::int64_t kReadInapplicableEncoding = 261;

// Tells whether the text's bytes can stand unchanged in the encoding. ASCII is a subset of UTF-8,
// so there is nothing to convert: an "é" (bytes C3 A9) fails at its first byte. Any encoding but
// these two is refused whatever the text, even an empty one.
bool encodable(const std::string& text, UInteger encoding) {
  if (encoding == NSUTF8StringEncoding) return true;
  if (encoding != NSASCIIStringEncoding) return false;
  // The bytes are read as unsigned because, where char is signed, 0xC3 would be negative and pass
  // the test below.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

Error encodingError(std::int64_t code, const std::string& path) {
  PlistDictionary info;
  info.set(NSFilePathErrorKey, path);
  return Error(NSCocoaErrorDomain, code, std::move(info));
}

bool writeText(const std::string& text, const std::string& path, bool atomically, UInteger encoding, ErrorOut error) {
  // Checked before the write, so a refused text leaves an existing file as it was.
  if (!encodable(text, encoding)) {
    if (error) *error = encodingError(kWriteInapplicableEncoding, path);
    return false;
  }
  return Data::writeBytesToFile(Bytes::fromString(text), path,
                                atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0}, error);
}

Id readText(const std::string& path, UInteger encoding, ErrorOut error) {
  auto content = files::readFile(path);
  // A failed read is reported before the encoding is looked at, so it gives the file error even
  // when the encoding is unsupported.
  if (!content) {
    if (error) *error = fileError(content.error(), path, false);
    return nullptr;
  }
  std::string text(content->begin(), content->end());
  // The separate UTF-8 check is needed because encodable accepts UTF-8 without looking at the
  // bytes.
  if (!isValidUTF8(text) || !encodable(text, encoding)) {
    if (error) *error = encodingError(kReadInapplicableEncoding, path);
    return nullptr;
  }
  return makeString(text);
}

// Strings are archived as their text; a plain one the archiver writes inline.
void addCoding(ClassBuilder& builder) {
  builder.protocol(secureCodingProtocol())
      .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
      .method(msg::NSCoding::encodeWithCoder,
              [](String* self, Sel, const Id& coder) {
                msg::NSCoder::encodeObjectForKey(coder, makeString(self->text()), "NS.string");
              })
      .method(msg::NSCoding::initWithCoder, [](String* self, Sel, const Id& coder) -> Id {
        Id decoded = msg::NSCoder::decodeObjectOfClassForKey(coder, String::runtimeClass(), "NS.string");
        const std::string* text = stringText(decoded);
        if (!text) return nullptr;
        // A mutable string takes the text in place and answers itself. An immutable one has no
        // setter, so the answer is a new object of the same runtime class, and callers must go on
        // with the object returned, not the one they sent the message to.
        if (auto* mutableSelf = objectAs<MutableString>(self)) {
          mutableSelf->setText(*text);
          return retain(self);
        }
        return makeOf<String>(classOf(self), *text);
      });
}

}  // namespace

String::~String() = default;

// Counts from the UTF-8 lead bytes without converting, and takes well-formed text for granted. An
// "a", an "é" and an emoji outside the basic plane take 1 + 2 + 4 = 7 bytes and count as 1 + 1 + 2
// = 4 units.
UInteger String::utf16Length() const {
  UInteger units = 0;
  for (unsigned char c : text_) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

bool String::writeToFile(const std::string& path, bool atomically, UInteger encoding, ErrorOut error) {
  return msg::NSString::writeToFileAtomicallyEncoding(this, path, atomically, encoding, error);
}

Id makeString(std::string_view text) { return make<String>(std::string(text)); }
Id makeMutableString(std::string_view text) { return make<MutableString>(std::string(text)); }

// The pointer leads into the object itself: it holds only while the object lives, and a mutable
// string's text can change behind it.
const std::string* stringText(const Object* object) {
  const auto* string = objectAs<String>(object);
  return string ? &string->text() : nullptr;
}

Class* String::runtimeClass() {
  static Class* cls = [] {
    ClassBuilder builder("NSString");
    builder.native<String>()
        .method(msg::NSString::UTF8String, [](String* self, Sel) { return self->text(); })
        .method(msg::NSString::length, [](String* self, Sel) { return self->utf16Length(); })
        .method(msg::NSString::isEqualToString,
                [](String* self, Sel, const Id& other) {
                  // A mutable string with the same text is equal too. The hash below is taken from
                  // the text alone, so equal strings hash alike.
                  const std::string* text = stringText(other);
                  return text && *text == self->text();
                })
        .method(msg::NSObject::isEqual,
                [](String* self, Sel, const Id& other) { return msg::NSString::isEqualToString(self, other); })
        .method(msg::NSObject::hash,
                [](String* self, Sel) -> UInteger { return std::hash<std::string>{}(self->text()); })
        .method(msg::NSObject::description, [](String* self, Sel) { return self->text(); })
        .method(msg::NSObject::copyWithZone,
                [](String* self, Sel, void*) -> Id {
                  // Only a plain NSString may stand in for its own copy. Sharing a mutable one
                  // would let later appends show in the copy, so it gets a new plain string, as
                  // does an instance of any other subclass.
                  if (classOf(self) == String::runtimeClass()) return retain(self);
                  return makeString(self->text());
                })
        .method(msg::NSObject::mutableCopyWithZone,
                [](String* self, Sel, void*) { return makeMutableString(self->text()); })
        .method(msg::NSString::stringWithUTF8String,
                [](Class* cls, Sel, const std::string& text) -> Id {
                  if (!isValidUTF8(text)) return nullptr;
                  return makeOf<String>(cls, text);
                })
        .method(msg::NSString::stringWithString,
                [](Class* cls, Sel, const Id& other) -> Id {
                  const std::string* text = stringText(other);
                  return text ? Id(makeOf<String>(cls, *text)) : Id();
                })
        .method(msg::NSString::writeToFileAtomicallyEncoding,
                [](String* self, Sel, const std::string& path, bool atomically, UInteger encoding, ErrorOut error) {
                  return writeText(self->text(), path, atomically, encoding, error);
                })
        .method(msg::NSString::writeToURLAtomicallyEncoding,
                [](String* self, Sel, const URL& url, bool atomically, UInteger encoding, ErrorOut error) {
                  if (!Data::checkFileURL(url, error)) return false;
                  return writeText(self->text(), url.path(), atomically, encoding, error);
                })
        .method(msg::NSString::stringWithContentsOfFileEncoding,
                [](Class*, Sel, const std::string& path, UInteger encoding, ErrorOut error) {
                  return readText(path, encoding, error);
                });
    addCoding(builder);
    return builder.build();
  }();
  return cls;
}

Class* MutableString::runtimeClass() {
  static Class* cls = ClassBuilder("NSMutableString", String::runtimeClass())
                          .native<MutableString>()
                          .method(msg::NSMutableString::appendString,
                                  [](MutableString* self, Sel, const std::string& more) { self->append(more); })
                          .method(msg::NSMutableString::setString,
                                  [](MutableString* self, Sel, const std::string& text) { self->setText(text); })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("NSString", &String::runtimeClass);
PF_REGISTER_CLASS("NSMutableString", &MutableString::runtimeClass);

}  // namespace pf
