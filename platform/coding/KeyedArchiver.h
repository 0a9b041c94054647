#pragma once

// "NSKeyedArchiver": writes an object graph in the OS's binary keyed-archive
// format. "$objects" starts with "$null"; plain strings, numbers and data
// are stored inline, every other object as a dictionary of its coded values
// with "$class" referring to a class entry {"$classname", "$classes"}; an
// object met twice is stored once and referred to by UID.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/objects/Coder.h"
#include "platform/objects/Data.h"

namespace pf {

class PF_EXPORT KeyedArchiver : public Coder {
 public:
  KeyedArchiver();
  ~KeyedArchiver() override;
  static Class* runtimeClass();

  // The natives of the coder messages.
  void encodeObject(const Id& object, const std::string& key);
  void encodeValue(Plist value, const std::string& key);
  void encodeObjects(const std::vector<Id>& objects, const std::string& key);
  void finish();
  void fail(Error error);

  bool requiresSecureCoding = false;
  std::optional<Error> error;
  std::shared_ptr<MutableData> output;  // initForWritingWithMutableData:
  std::optional<Bytes> encoded;         // after finishing; none after a failure

 private:
  std::optional<std::uint64_t> reference(const Id& object);
  std::uint64_t classReference(Class* cls);
  PlistDictionary& current() { return containers_.back(); }

  Plist::Array objects_;
  std::vector<PlistDictionary> containers_;  // $top, then the objects being encoded
  std::unordered_map<const Object*, std::uint64_t> uids_;
  std::unordered_map<std::string, std::uint64_t> classUIDs_;
  std::vector<Id> keptAlive_;  // identities stay unique while encoding
};

}  // namespace pf

namespace pf::msg::NSKeyedArchiver {
inline constinit const Message<Id(bool)> initRequiringSecureCoding{"initRequiringSecureCoding:"};
// Sent to a fresh instance: finishing appends the archive to DATA.
inline constinit const Message<Id(const Id&)> initForWritingWithMutableData{"initForWritingWithMutableData:"};
inline constinit const Message<void(bool)> setRequiresSecureCoding{"setRequiresSecureCoding:"};
inline constinit const Message<void()> finishEncoding{"finishEncoding"};
// The archive (finishing first); nil after a failure.
inline constinit const Message<Id()> encodedData{"encodedData"};
// The root object under "root".
inline constinit const ClassMessage<Id(const Id&, bool, ErrorOut)> archivedDataWithRootObjectRequiringSecureCoding{
    "archivedDataWithRootObject:requiringSecureCoding:error:"};
inline constinit const ClassMessage<Id(const Id&)> archivedDataWithRootObject{"archivedDataWithRootObject:"};
// Writes the archive atomically through NSData's writeToFile:atomically:.
inline constinit const ClassMessage<bool(const Id&, const std::string&)> archiveRootObjectToFile{
    "archiveRootObject:toFile:"};
}  // namespace pf::msg::NSKeyedArchiver
