/*
 * Flattens an object graph into a table of property-list entries that refer to each other by index
 * (UID), then writes it as a binary property list. Coder messages store values in the innermost
 * open container; storing an object opens a container and calls its encodeWithCoder:, which sends
 * the same messages one level deeper. The first failure is kept and turns later encode calls and
 * finish() into no-ops. finish() moves the table and the top container away, so encoding must be
 * complete before it runs.
 */
#include "platform/coding/KeyedArchiver.h"

#include "platform/coding/detail/ArchiveFormat.h"
#include "platform/objects/Number.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Objects nested deeper than this are refused rather than overflowing the stack.
constexpr std::size_t kMaxEncodingDepth = 128;

Error invalidValue(const char* reason) {
  PlistDictionary info;
  info.set("NSDebugDescription", reason);
  return Error(NSCocoaErrorDomain, NSCoderInvalidValueError, std::move(info));
}

// Plain strings, numbers and data are stored as property-list values.
bool storedInline(const Object* object) {
  // Compares exact classes on purpose: an instance of a subclass takes the encodeWithCoder: path,
  // so its own class name is recorded.
  Class* cls = objectGetClass(object);
  return cls == String::runtimeClass() || cls == Number::runtimeClass() || cls == Data::runtimeClass();
}

std::shared_ptr<KeyedArchiver> newArchiver(bool secure) {
  auto archiver = make<KeyedArchiver>();
  archiver->requiresSecureCoding = secure;
  return archiver;
}

// A nil root is not a failure: it is stored as UID 0 and still yields data. After a failure
// finishEncoding leaves `encoded` empty, so the result is nil and the reason goes to the caller if
// it passed somewhere to put it.
Id archiveRoot(const Id& root, bool secure, ErrorOut error) {
  auto archiver = newArchiver(secure);
  msg::NSCoder::encodeObjectForKey(archiver, root, "root");
  msg::NSKeyedArchiver::finishEncoding(archiver);
  if (archiver->error && error) *error = *archiver->error;
  // The archiver ends here: its bytes move into the data object.
  return archiver->encoded ? make<Data>(std::move(*archiver->encoded)) : nullptr;
}

}  // namespace

// The marker occupies index 0, so real entries start at UID 1 and 0 can stand for nil. The one
// initial container is the top dictionary, which gives current() something to return before any
// object is opened.
KeyedArchiver::KeyedArchiver() : objects_{Plist(archive::kNullMarker)}, containers_(1) {}
KeyedArchiver::~KeyedArchiver() = default;

// Keeps the first failure, since later ones tend to be consequences of it.
void KeyedArchiver::fail(Error failure) {
  if (!error) error = std::move(failure);
}

// Each class gets one entry, shared by all its instances through classUIDs_. The chain runs from
// the class itself up to its root: for C derived from B derived from A it is [C, B, A].
std::uint64_t KeyedArchiver::classReference(Class* cls) {
  auto found = classUIDs_.find(cls->name());
  if (found != classUIDs_.end()) return found->second;
  Plist::Array chain;
  for (Class* c = cls; c; c = c->superclass()) chain.emplace_back(c->name());
  PlistDictionary entry;
  entry.set(archive::kClassNameKey, cls->name());
  entry.set(archive::kClassesKey, std::move(chain));
  // Taken before the append, so it equals the index the new entry will have.
  std::uint64_t uid = objects_.size();
  objects_.emplace_back(std::move(entry));
  classUIDs_.emplace(cls->name(), uid);
  return uid;
}

// Returns the entry index of an object, adding the entry on first sight. 0 means nil was passed,
// while nullopt means the object was refused and `error` is set.
std::optional<std::uint64_t> KeyedArchiver::reference(const Id& object) {
  if (!object) return 0;
  // Looked up by address, not by equality: two separate strings with the same text get two
  // entries.
  if (auto found = uids_.find(object.get()); found != uids_.end()) return found->second;
  if (storedInline(object.get())) {
    auto value = plistFromObject(object.get());
    if (!value) {
      fail(invalidValue("a value that no property list holds"));
      return std::nullopt;
    }
    std::uint64_t uid = objects_.size();
    objects_.push_back(std::move(*value));
    uids_.emplace(object.get(), uid);
    // Holding the object stops its address from being reused by another one, which would then be
    // mistaken for this entry.
    keptAlive_.push_back(object);
    return uid;
  }
  Class* cls = msg::NSObject::class_(object);
  if (!msg::NSObject::conformsToProtocol(object, codingProtocol())) {
    fail(invalidValue("an object of a class that does not adopt NSCoding"));
    return std::nullopt;
  }
  if (requiresSecureCoding && !classSupportsSecureCoding(cls)) {
    fail(invalidValue("an object of a class that does not adopt NSSecureCoding"));
    return std::nullopt;
  }
  // The top container counts as one, so the first object sees size 1 and the 128th nested one sees
  // 128 and passes; the 129th sees 129 and is refused.
  if (containers_.size() > kMaxEncodingDepth) {
    fail(invalidValue("objects nested too deeply"));
    return std::nullopt;
  }
  // The slot and UID are reserved before the object encodes itself, so a reference back to it
  // finds the UID instead of recursing forever. A first object holding one new string gets UID 1,
  // the string 2, and the object's class entry 3.
  std::uint64_t uid = objects_.size();
  objects_.emplace_back();
  uids_.emplace(object.get(), uid);
  keptAlive_.push_back(object);
  containers_.emplace_back();
  msg::NSCoding::encodeWithCoder(object, retain(this));
  PlistDictionary coded = std::move(containers_.back());
  containers_.pop_back();
  coded.set(archive::kClassKey, PlistUID{classReference(cls)});
  // Stored by index because objects_ may have grown and moved its elements during the nested
  // encoding.
  objects_[uid] = Plist(std::move(coded));
  return uid;
}

void KeyedArchiver::encodeObject(const Id& object, const std::string& key) {
  if (error || encoded) return;
  // current() is evaluated only after reference() returns, as nested encoding can reallocate
  // containers_. A UID can come back even when something deeper failed; that does no harm, because
  // finish() writes nothing once `error` is set.
  if (auto uid = reference(object)) current().set(key, PlistUID{*uid});
}

void KeyedArchiver::encodeValue(Plist value, const std::string& key) {
  if (error || encoded) return;
  current().set(key, std::move(value));
}

void KeyedArchiver::encodeObjects(const std::vector<Id>& objects, const std::string& key) {
  if (error || encoded) return;
  Plist::Array references;
  references.reserve(objects.size());
  for (const Id& object : objects) {
    auto uid = reference(object);
    // One refused member abandons the whole list, so no partial list is stored under the key.
    if (!uid) return;
    references.emplace_back(PlistUID{*uid});
  }
  current().set(key, std::move(references));
}

void KeyedArchiver::finish() {
  // Makes a second call harmless, which encodedData relies on because it finishes every time.
  if (encoded || error) return;
  PlistDictionary top;
  top.set(archive::kVersionKey, archive::kVersion);
  top.set(archive::kArchiverKey, archive::kArchiverName);
  top.set(archive::kTopKey, std::move(containers_.front()));
  top.set(archive::kObjectsKey, std::move(objects_));
  // The table has been moved into `top` by now, so a failed write cannot be retried; the recorded
  // error blocks further use.
  auto bytes = Plist(std::move(top)).write(PlistFormat::Binary);
  if (!bytes) {
    fail(invalidValue("the archive could not be written"));
    return;
  }
  encoded = std::move(*bytes);
  // Appends, so bytes already in the caller's data stay in front of the archive.
  if (output) output->append(*encoded);
  keptAlive_.clear();
}

Class* KeyedArchiver::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSKeyedArchiver", Coder::runtimeClass())
          .native<KeyedArchiver>()
          .method(msg::NSKeyedArchiver::initRequiringSecureCoding,
                  [](KeyedArchiver* self, Sel, bool secure) {
                    self->requiresSecureCoding = secure;
                    return retain(self);
                  })
          .method(msg::NSKeyedArchiver::initForWritingWithMutableData,
                  [](KeyedArchiver* self, Sel, const Id& data) {
                    self->output = objectAs<MutableData>(data);
                    return retain(self);
                  })
          .method(msg::NSKeyedArchiver::setRequiresSecureCoding,
                  [](KeyedArchiver* self, Sel, bool secure) { self->requiresSecureCoding = secure; })
          .method(msg::NSCoder::requiresSecureCoding,
                  [](KeyedArchiver* self, Sel) { return self->requiresSecureCoding; })
          .method(msg::NSCoder::allowsKeyedCoding, [](KeyedArchiver*, Sel) { return true; })
          .method(msg::NSCoder::encodeObjectForKey, [](KeyedArchiver* self, Sel, const Id& object,
                                                       const std::string& key) { self->encodeObject(object, key); })
          .method(msg::NSCoder::encodeBoolForKey,
                  [](KeyedArchiver* self, Sel, bool value, const std::string& key) { self->encodeValue(value, key); })
          .method(msg::NSCoder::encodeIntForKey,
                  [](KeyedArchiver* self, Sel, int value, const std::string& key) { self->encodeValue(value, key); })
          .method(msg::NSCoder::encodeIntegerForKey, [](KeyedArchiver* self, Sel, Integer value,
                                                        const std::string& key) { self->encodeValue(value, key); })
          .method(msg::NSCoder::encodeDoubleForKey,
                  [](KeyedArchiver* self, Sel, double value, const std::string& key) { self->encodeValue(value, key); })
          .method(msg::NSCoder::encodeBytesForKey, [](KeyedArchiver* self, Sel, ByteView bytes,
                                                      const std::string& key) { self->encodeValue(Bytes(bytes), key); })
          .method(msg::NSCoder::encodeArrayOfObjectsForKey,
                  [](KeyedArchiver* self, Sel, const std::vector<Id>& objects, const std::string& key) {
                    self->encodeObjects(objects, key);
                  })
          .method(msg::NSCoder::failWithError, [](KeyedArchiver* self, Sel, const Error& e) { self->fail(e); })
          .method(msg::NSCoder::error, [](KeyedArchiver* self, Sel) { return self->error; })
          .method(msg::NSKeyedArchiver::finishEncoding, [](KeyedArchiver* self, Sel) { self->finish(); })
          .method(msg::NSKeyedArchiver::encodedData,
                  [](KeyedArchiver* self, Sel) -> Id {
                    msg::NSKeyedArchiver::finishEncoding(self);
                    // Copies the bytes, so the message can be sent again and answers a new data
                    // object each time.
                    return self->encoded ? make<Data>(*self->encoded) : nullptr;
                  })
          .method(
              msg::NSKeyedArchiver::archivedDataWithRootObjectRequiringSecureCoding,
              [](Class*, Sel, const Id& root, bool secure, ErrorOut error) { return archiveRoot(root, secure, error); })
          .method(msg::NSKeyedArchiver::archivedDataWithRootObject,
                  [](Class*, Sel, const Id& root) { return archiveRoot(root, false, nullptr); })
          .method(msg::NSKeyedArchiver::archiveRootObjectToFile,
                  [](Class*, Sel, const Id& root, const std::string& path) {
                    // No error is passed, so the caller learns of a failed encoding only through
                    // false, and no file is written then.
                    Id data = archiveRoot(root, false, nullptr);
                    return data && msg::NSData::writeToFileAtomically(data, path, true);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSKeyedArchiver", &KeyedArchiver::runtimeClass);

}  // namespace pf
