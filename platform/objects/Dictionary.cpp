/*
 * Keeps key and object pairs in a vector in insertion order, with a hash index from key to vector
 * position beside it. put(), erase() and clear() change the two together, and find() goes through
 * the index. The runtime methods are thin layers over these native calls, and the mutable class
 * adds the messages that change entries. Hashing and comparing keys sends messages to the key
 * objects, so lookups can run replaced methods.
 */
#include "platform/objects/Dictionary.h"

#include "platform/foundation/Exception.h"
#include "platform/objects/Array.h"
#include "platform/objects/Coder.h"
#include "platform/objects/String.h"
#include "platform/objects/detail/Describe.h"
#include "platform/objects/detail/PropertyListFiles.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// Keys are copied on insertion, as the OS does, so a mutable key changed
// later cannot move its entry.
Id copiedKey(const Id& key) {
  return respondsToSelector(key.get(), msg::NSObject::copyWithZone) ? msg::NSObject::copy(key) : key;
}

// Ignores order. Equal sizes plus every key of a found in b is enough, because keys are unique
// within a dictionary.
bool sameEntries(const Dictionary& a, const Dictionary& b) {
  if (a.entries().size() != b.entries().size()) return false;
  for (const auto& [key, value] : a.entries()) {
    Id other = b.find(key);
    // A null result from find() can only mean a missing key, since put() refuses null objects.
    // Identical pointers skip the isEqual: message.
    if (!other || (other != value && !msg::NSObject::isEqual(value, other))) return false;
  }
  return true;
}

// Common body of the initializers. A mutable receiver is emptied, filled and answered itself; an
// immutable one stays untouched and a new object of its class is answered. The entries must not be
// the receiver's own vector, which clear() would empty before the loop; callers pass separate
// copies.
Id initWithEntries(Dictionary* self, const std::vector<Dictionary::Entry>& entries) {
  std::shared_ptr<Dictionary> target;
  if (objectAs<MutableDictionary>(self)) {
    target = retainAs(self);
  } else {
    target = makeOf<Dictionary>(classOf(self));
  }
  target->clear();
  for (const auto& [key, value] : entries) target->put(key, value);
  return target;
}

// Answers a copy, and an empty list for nil or anything that is not a dictionary. The copy matters
// when a dictionary is given itself as the argument: the loops then don't walk a vector that is
// being changed.
std::vector<Dictionary::Entry> entriesOf(const Id& other) {
  const Dictionary* dictionary = dictionaryOf(other);
  return dictionary ? dictionary->entries() : std::vector<Dictionary::Entry>{};
}

}  // namespace

Dictionary::~Dictionary() = default;

// Keys that are equal must answer equal hashes, or the index misses them.
std::size_t Dictionary::KeyHash::operator()(const Id& key) const { return msg::NSObject::hash(key); }

bool Dictionary::KeyEqual::operator()(const Id& a, const Id& b) const { return a == b || msg::NSObject::isEqual(a, b); }

Id Dictionary::find(const Id& key) const {
  if (!key) return nullptr;
  auto it = index_.find(key);
  // The index holds a position, not the object, so the two containers must agree at every lookup.
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

Id Dictionary::find(std::string_view key) const { return find(makeString(key)); }

// Replacing an object keeps the entry's position and its first key object. With a=1, b=2, putting
// a=3 gives a=3, b=2.
void Dictionary::put(const Id& key, Id value) {
  if (!key || !value) throw Exception(NSInvalidArgumentException, "key or object cannot be nil");
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  // Copied only for a new entry; the lookup above works with the caller's key.
  Id stored = copiedKey(key);
  // Reads the size before the vector grows, which is the position the new entry is about to take:
  // with three entries stored, 3.
  index_.emplace(stored, entries_.size());
  entries_.emplace_back(std::move(stored), std::move(value));
}

// Removes an entry and closes the gap to keep the order, at a cost that grows with the number of
// entries. An absent or null key changes nothing.
void Dictionary::erase(const Id& key) {
  if (!key) return;
  auto it = index_.find(key);
  if (it == index_.end()) return;
  // Read out first, because erasing from the index invalidates the iterator.
  std::size_t position = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<long>(position));
  // Entries behind the gap moved down by one, so their positions must follow. Erasing b from a, b,
  // c, d (0 to 3) leaves a at 0 and turns c from 2 into 1 and d from 3 into 2.
  for (auto& [_, slot] : index_)
    if (slot > position) --slot;
}

void Dictionary::clear() {
  index_.clear();
  entries_.clear();
}

bool Dictionary::writeToFile(const std::string& path, bool atomically) {
  return msg::NSDictionary::writeToFileAtomically(this, path, atomically);
}

bool Dictionary::writeToURL(const URL& url, bool atomically) {
  return msg::NSDictionary::writeToURLAtomically(this, url, atomically);
}

namespace {
// Fills through put(), so keys are copied, a null key or object raises, and a repeated key keeps
// its first position with its last object. The class is passed separately from T so that a
// subclass gets its own instances.
template <class T>
Id makeWith(Class* cls, std::vector<Dictionary::Entry> entries) {
  auto dictionary = makeOf<T>(cls);
  for (auto& [key, value] : entries) dictionary->put(key, std::move(value));
  return dictionary;
}
}  // namespace

Id makeDictionary(std::vector<Dictionary::Entry> entries) {
  return makeWith<Dictionary>(Dictionary::runtimeClass(), std::move(entries));
}
Id makeMutableDictionary(std::vector<Dictionary::Entry> entries) {
  return makeWith<MutableDictionary>(MutableDictionary::runtimeClass(), std::move(entries));
}

const Dictionary* dictionaryOf(const Object* object) { return objectAs<Dictionary>(object); }

// The subscript method in turn sends objectForKey:, so a replacement of either method takes effect
// here.
Id subscript(const Id& dictionary, std::string_view key) {
  return msg::NSDictionary::objectForKeyedSubscript(dictionary, makeString(key));
}

void setSubscript(const Id& dictionary, std::string_view key, const Id& value) {
  msg::NSMutableDictionary::setObjectForKeyedSubscript(dictionary, value, makeString(key));
}

Class* Dictionary::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSDictionary")
          .native<Dictionary>()
          .protocol(secureCodingProtocol())
          .method(msg::NSDictionary::dictionary, [](Class* cls, Sel) -> Id { return makeOf<Dictionary>(cls); })
          .method(msg::NSDictionary::dictionaryWithDictionary,
                  [](Class* cls, Sel, const Id& other) -> Id { return makeWith<Dictionary>(cls, entriesOf(other)); })
          .method(msg::NSDictionary::initWithDictionary,
                  [](Dictionary* self, Sel, const Id& other) { return initWithEntries(self, entriesOf(other)); })
          .method(msg::NSDictionary::count, [](Dictionary* self, Sel) -> UInteger { return self->entries().size(); })
          .method(msg::NSDictionary::objectForKey, [](Dictionary* self, Sel, const Id& key) { return self->find(key); })
          .method(msg::NSDictionary::objectForKeyedSubscript,
                  [](Dictionary* self, Sel, const Id& key) { return msg::NSDictionary::objectForKey(self, key); })
          .method(msg::NSDictionary::allKeys,
                  [](Dictionary* self, Sel) {
                    // Built in entry order like allValues, so position i of both arrays belongs to
                    // the same entry.
                    std::vector<Id> keys;
                    for (const auto& entry : self->entries()) keys.push_back(entry.first);
                    return makeArray(std::move(keys));
                  })
          .method(msg::NSDictionary::allValues,
                  [](Dictionary* self, Sel) {
                    std::vector<Id> values;
                    for (const auto& entry : self->entries()) values.push_back(entry.second);
                    return makeArray(std::move(values));
                  })
          .method(msg::NSDictionary::isEqualToDictionary,
                  [](Dictionary* self, Sel, const Id& other) {
                    const Dictionary* dictionary = dictionaryOf(other);
                    // Both kinds pass dictionaryOf(), so a mutable and an immutable dictionary
                    // with equal entries are equal. Equal dictionaries have equal counts, which is
                    // why the count can serve as the hash.
                    return dictionary && sameEntries(*self, *dictionary);
                  })
          .method(msg::NSObject::isEqual,
                  [](Dictionary* self, Sel, const Id& other) {
                    return msg::NSDictionary::isEqualToDictionary(self, other);
                  })
          .method(msg::NSObject::hash, [](Dictionary* self, Sel) -> UInteger { return self->entries().size(); })
          .method(msg::NSObject::description, [](Dictionary* self, Sel) { return detail::describeNested(self, 0); })
          .method(msg::NSObject::copyWithZone,
                  [](Dictionary* self, Sel, void*) -> Id {
                    // Tests the exact class: a plain immutable dictionary can be shared, while a
                    // mutable one or a subclass is copied into a new immutable dictionary that
                    // later changes don't reach.
                    if (classOf(self) == Dictionary::runtimeClass()) return retain(self);
                    return makeDictionary(self->entries());
                  })
          .method(msg::NSObject::mutableCopyWithZone,
                  [](Dictionary* self, Sel, void*) { return makeMutableDictionary(self->entries()); })
          .method(msg::NSDictionary::writeToFileAtomically,
                  [](Dictionary* self, Sel, const std::string& path, bool atomically) {
                    return detail::writePropertyList(self, path, atomically);
                  })
          .method(msg::NSDictionary::writeToURLAtomically,
                  [](Dictionary* self, Sel, const URL& url, bool atomically) {
                    return detail::writePropertyList(self, url, atomically);
                  })
          .method(msg::NSDictionary::dictionaryWithContentsOfFile,
                  [](Class* cls, Sel, const std::string& path) {
                    // One method serves both kinds: the last argument is true when the message
                    // went to the mutable class or a subclass of it.
                    return detail::readPropertyList(path, Plist::Type::Dictionary,
                                                    classIsSubclassOf(cls, MutableDictionary::runtimeClass()));
                  })
          .method(msg::NSDictionary::dictionaryWithContentsOfURL,
                  [](Class* cls, Sel, const URL& url) {
                    return detail::readPropertyList(url, Plist::Type::Dictionary,
                                                    classIsSubclassOf(cls, MutableDictionary::runtimeClass()));
                  })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder,
                  [](Dictionary* self, Sel, const Id& coder) {
                    // Archived as two parallel arrays, where position i of one belongs to position
                    // i of the other. The decoder relies on this and on the two key names.
                    std::vector<Id> keys, values;
                    for (const auto& [key, value] : self->entries()) {
                      keys.push_back(key);
                      values.push_back(value);
                    }
                    msg::NSCoder::encodeArrayOfObjectsForKey(coder, keys, "NS.keys");
                    msg::NSCoder::encodeArrayOfObjectsForKey(coder, values, "NS.objects");
                  })
          .method(msg::NSCoding::initWithCoder,
                  [](Dictionary* self, Sel, const Id& coder) -> Id {
                    auto keys = msg::NSCoder::decodeArrayOfObjectsForKey(coder, "NS.keys");
                    // Missing keys leave this empty as well, so the test of values below covers
                    // both arrays before keys is dereferenced.
                    auto values = keys ? msg::NSCoder::decodeArrayOfObjectsForKey(coder, "NS.objects") : std::nullopt;
                    // Three keys with two objects cannot be paired, so the result is nil, not a
                    // partial dictionary.
                    if (!values || keys->size() != values->size()) return nullptr;
                    std::vector<Dictionary::Entry> entries;
                    entries.reserve(keys->size());
                    for (std::size_t i = 0; i < keys->size(); ++i) entries.emplace_back((*keys)[i], (*values)[i]);
                    return initWithEntries(self, entries);
                  })
          .build();
  return cls;
}

Class* MutableDictionary::runtimeClass() {
  // Asking for the superclass here builds it first if nobody has used it yet.
  static Class* cls =
      ClassBuilder("NSMutableDictionary", Dictionary::runtimeClass())
          .native<MutableDictionary>()
          .method(msg::NSMutableDictionary::setObjectForKey,
                  [](MutableDictionary* self, Sel, const Id& object, const Id& key) { self->put(key, object); })
          .method(msg::NSMutableDictionary::setObjectForKeyedSubscript,
                  [](MutableDictionary* self, Sel, const Id& object, const Id& key) {
                    if (object) {
                      msg::NSMutableDictionary::setObjectForKey(self, object, key);
                    } else {
                      msg::NSMutableDictionary::removeObjectForKey(self, key);
                    }
                  })
          .method(msg::NSMutableDictionary::removeObjectForKey,
                  [](MutableDictionary* self, Sel, const Id& key) { self->erase(key); })
          .method(msg::NSMutableDictionary::removeAllObjects, [](MutableDictionary* self, Sel) { self->clear(); })
          .method(msg::NSMutableDictionary::addEntriesFromDictionary,
                  [](MutableDictionary* self, Sel, const Id& other) {
                    // Each entry is sent on its own, so a replaced setObject:forKey: sees them
                    // all. Objects already under the same keys are replaced.
                    for (const auto& [key, value] : entriesOf(other))
                      msg::NSMutableDictionary::setObjectForKey(self, value, key);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSDictionary", &Dictionary::runtimeClass);
PF_REGISTER_CLASS("NSMutableDictionary", &MutableDictionary::runtimeClass);

}  // namespace pf
