#pragma once

// The coder messages and the coding protocols. "NSCoder" is the abstract
// superclass of the keyed archiver and unarchiver; an archivable class
// adopts "NSCoding" (encodeWithCoder:, initWithCoder:) and, to be written or
// read where secure coding is required, "NSSecureCoding"
// (+supportsSecureCoding answering YES).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;
class Protocol;

// Error codes of failed archiving and unarchiving (NSCocoaErrorDomain).
enum CoderErrorCode : std::int64_t {
  NSCoderReadCorruptError = 4864,
  NSCoderValueNotFoundError = 4865,
  NSCoderInvalidValueError = 4866,
};

// The runtime class "NSCoder". Its messages are answered by the subclasses.
class PF_EXPORT Coder : public Object {
 public:
  ~Coder() override;
  static Class* runtimeClass();
};

// The protocols "NSCoding" and "NSSecureCoding" (which adopts the first).
PF_EXPORT Protocol* codingProtocol();
PF_EXPORT Protocol* secureCodingProtocol();

// Whether CLS's instances may be written or read under secure coding: it
// conforms to "NSSecureCoding" and its +supportsSecureCoding answers YES.
PF_EXPORT bool classSupportsSecureCoding(Class* cls);

}  // namespace pf

namespace pf::msg::NSCoder {
inline constinit const Message<void(const Id&, const std::string&)> encodeObjectForKey{"encodeObject:forKey:"};
inline constinit const Message<void(bool, const std::string&)> encodeBoolForKey{"encodeBool:forKey:"};
inline constinit const Message<void(int, const std::string&)> encodeIntForKey{"encodeInt:forKey:"};
inline constinit const Message<void(Integer, const std::string&)> encodeIntegerForKey{"encodeInteger:forKey:"};
inline constinit const Message<void(double, const std::string&)> encodeDoubleForKey{"encodeDouble:forKey:"};
// encodeBytes:length:forKey: with the view: bytes stored in place, not as an object.
inline constinit const Message<void(ByteView, const std::string&)> encodeBytesForKey{"encodeBytes:length:forKey:"};

inline constinit const Message<Id(const std::string&)> decodeObjectForKey{"decodeObjectForKey:"};
inline constinit const Message<Id(Class*, const std::string&)> decodeObjectOfClassForKey{"decodeObjectOfClass:forKey:"};
inline constinit const Message<Id(const std::vector<Class*>&, const std::string&)> decodeObjectOfClassesForKey{
    "decodeObjectOfClasses:forKey:"};
inline constinit const Message<bool(const std::string&)> decodeBoolForKey{"decodeBoolForKey:"};
inline constinit const Message<int(const std::string&)> decodeIntForKey{"decodeIntForKey:"};
inline constinit const Message<Integer(const std::string&)> decodeIntegerForKey{"decodeIntegerForKey:"};
inline constinit const Message<double(const std::string&)> decodeDoubleForKey{"decodeDoubleForKey:"};
// decodeBytesForKey:returnedLength: with the bytes; nothing when the key holds none.
inline constinit const Message<std::optional<Bytes>(const std::string&)> decodeBytesForKey{
    "decodeBytesForKey:returnedLength:"};
inline constinit const Message<bool(const std::string&)> containsValueForKey{"containsValueForKey:"};

// The collections' lists of objects ("NS.objects", "NS.keys"): an array of
// references. Decoding checks each element against the classes allowed at
// the time; nothing when the key holds no such list or an element fails.
inline constinit const Message<void(const std::vector<Id>&, const std::string&)> encodeArrayOfObjectsForKey{
    "_encodeArrayOfObjects:forKey:"};
inline constinit const Message<std::optional<std::vector<Id>>(const std::string&)> decodeArrayOfObjectsForKey{
    "_decodeArrayOfObjectsForKey:"};

inline constinit const Message<bool()> requiresSecureCoding{"requiresSecureCoding"};
inline constinit const Message<bool()> allowsKeyedCoding{"allowsKeyedCoding"};
// Records the first failure: encoding and decoding stop and the
// class methods hand it out.
inline constinit const Message<void(const Error&)> failWithError{"failWithError:"};
inline constinit const Message<std::optional<Error>()> error{"error"};
}  // namespace pf::msg::NSCoder

namespace pf::msg::NSCoding {
inline constinit const Message<void(const Id&)> encodeWithCoder{"encodeWithCoder:"};
// Sent to a fresh instance; answers it, or nil when the coder's values do not make one.
inline constinit const Message<Id(const Id&)> initWithCoder{"initWithCoder:"};
}  // namespace pf::msg::NSCoding

namespace pf::msg::NSSecureCoding {
inline constinit const ClassMessage<bool()> supportsSecureCoding{"supportsSecureCoding"};
}  // namespace pf::msg::NSSecureCoding
