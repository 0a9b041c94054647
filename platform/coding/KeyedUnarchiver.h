#pragma once

// "NSKeyedUnarchiver": reads the OS's keyed archives strictly. Whatever the
// bytes hold (another app wrote them), a malformed archive, a reference out
// of range, a cycle, a class entry of the wrong shape, a class that is not
// allowed or nesting past a limit makes the decoding fail with
// NSCoderReadCorruptError; it never crashes, loops or allocates beyond
// what the property-list reader accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/objects/Coder.h"
#include "platform/objects/Data.h"

namespace pf {

class PF_EXPORT KeyedUnarchiver : public Coder {
 public:
  KeyedUnarchiver();
  ~KeyedUnarchiver() override;
  static Class* runtimeClass();

  // Takes the archive's bytes; false (with the error set) when they are not
  // a keyed archive.
  bool load(ByteView bytes);

  // The natives of the coder messages.
  Id decodeObject(const std::string& key, const std::vector<Class*>* allowed);
  std::optional<std::vector<Id>> decodeObjects(const std::string& key);
  const Plist* value(const std::string& key) const;
  void fail(const char* reason);

  bool requiresSecureCoding = false;
  std::optional<Error> error;

 private:
  enum class State : std::uint8_t { NotStarted, InProgress, Done };
  Id decodeReference(const Plist* reference);
  Id decodeInPlace(const Plist& value);
  Class* classOfEntry(const Plist& object);
  bool allowed(Class* cls) const;

  Plist archive_;
  Plist::Array* objects_ = nullptr;
  std::vector<State> states_;
  std::vector<Id> decoded_;
  std::vector<const PlistDictionary*> containers_;  // $top, then the objects being decoded
  // The classes allowed for the object being decoded: the caller's list,
  // set for the length of the decode it was named for (restored on every
  // way out of it, a raise included).
  const std::vector<Class*>* allowed_ = nullptr;
};

}  // namespace pf

namespace pf::msg::NSKeyedUnarchiver {
// Sent to a fresh instance: nil, with the error, when DATA is not a keyed archive.
inline constinit const Message<Id(const Id&, ErrorOut)> initForReadingFromData{"initForReadingFromData:error:"};
// Nil when DATA is not a keyed archive (where the OS raises).
inline constinit const Message<Id(const Id&)> initForReadingWithData{"initForReadingWithData:"};
inline constinit const Message<void(bool)> setRequiresSecureCoding{"setRequiresSecureCoding:"};
inline constinit const Message<void()> finishDecoding{"finishDecoding"};
// The root object under "root", with secure coding: nil with the error
// when the archive is damaged or holds another class.
inline constinit const ClassMessage<Id(Class*, const Id&, ErrorOut)> unarchivedObjectOfClass{
    "unarchivedObjectOfClass:fromData:error:"};
inline constinit const ClassMessage<Id(const std::vector<Class*>&, const Id&, ErrorOut)> unarchivedObjectOfClasses{
    "unarchivedObjectOfClasses:fromData:error:"};
// Without secure coding; nil for anything that does not decode (where the OS raises).
inline constinit const ClassMessage<Id(const Id&)> unarchiveObjectWithData{"unarchiveObjectWithData:"};
inline constinit const ClassMessage<Id(const std::string&)> unarchiveObjectWithFile{"unarchiveObjectWithFile:"};
}  // namespace pf::msg::NSKeyedUnarchiver
