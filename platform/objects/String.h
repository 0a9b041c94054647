#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Export.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// String encodings of the write and read methods, with the OS's values.
enum StringEncoding : UInteger {
  NSASCIIStringEncoding = 1,
  NSUTF8StringEncoding = 4,
};

// The runtime class "NSString": immutable UTF-8 text.
class PF_EXPORT String : public Object {
 public:
  String() = default;
  explicit String(std::string text) : text_(std::move(text)) {}
  ~String() override;

  static Class* runtimeClass();

  const std::string& text() const { return text_; }

  // The OS's length: UTF-16 code units.
  UInteger utf16Length() const;

  // The encoding write, sent through the runtime so that an exchanged method runs.
  bool writeToFile(const std::string& path, bool atomically, UInteger encoding, ErrorOut error = nullptr);

 protected:
  std::string text_;
};

// The runtime class "NSMutableString" (subclass of "NSString").
class PF_EXPORT MutableString : public String {
 public:
  MutableString() = default;
  explicit MutableString(std::string text) : String(std::move(text)) {}

  static Class* runtimeClass();

  void append(std::string_view more) { text_.append(more); }
  void setText(std::string text) { text_ = std::move(text); }
};

// C++ shortcuts: a new immutable or mutable string object.
PF_EXPORT Id makeString(std::string_view text);
PF_EXPORT Id makeMutableString(std::string_view text);
// The text of a string object (of either kind); null for anything else.
PF_EXPORT const std::string* stringText(const Object* object);
inline const std::string* stringText(const Id& object) { return stringText(object.get()); }

}  // namespace pf

namespace pf::msg::NSString {
inline constinit const Message<std::string()> UTF8String{"UTF8String"};
inline constinit const Message<UInteger()> length{"length"};
inline constinit const Message<bool(const Id&)> isEqualToString{"isEqualToString:"};
inline constinit const ClassMessage<Id(const std::string&)> stringWithUTF8String{"stringWithUTF8String:"};
inline constinit const ClassMessage<Id(const Id&)> stringWithString{"stringWithString:"};
inline constinit const Message<bool(const std::string&, bool, UInteger, ErrorOut)> writeToFileAtomicallyEncoding{
    "writeToFile:atomically:encoding:error:"};
// File URLs only; other schemes fail with NSFileWriteUnsupportedSchemeError.
inline constinit const Message<bool(const URL&, bool, UInteger, ErrorOut)> writeToURLAtomicallyEncoding{
    "writeToURL:atomically:encoding:error:"};
inline constinit const ClassMessage<Id(const std::string&, UInteger, ErrorOut)> stringWithContentsOfFileEncoding{
    "stringWithContentsOfFile:encoding:error:"};
}  // namespace pf::msg::NSString

namespace pf::msg::NSMutableString {
inline constinit const Message<void(const std::string&)> appendString{"appendString:"};
inline constinit const Message<void(const std::string&)> setString{"setString:"};
}  // namespace pf::msg::NSMutableString
