#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSDictionary": objects under keys compared by isEqual:
// and hash (sent), keys copied on insertion. Entries keep their insertion
// order, so descriptions, property lists and archives come out the same
// every time.
class PF_EXPORT Dictionary : public Object {
 public:
  using Entry = std::pair<Id, Id>;

  Dictionary() = default;
  ~Dictionary() override;

  static Class* runtimeClass();

  const std::vector<Entry>& entries() const { return entries_; }
  Id find(const Id& key) const;
  // The object under a string key, as a shortcut for C++ callers.
  Id find(std::string_view key) const;

  // The property-list writes, sent through the runtime so that exchanged methods run.
  bool writeToFile(const std::string& path, bool atomically);
  bool writeToURL(const URL& url, bool atomically);

  // Native changes (no message): the flows of the mutable class and of readers.
  void put(const Id& key, Id value);
  void erase(const Id& key);
  void clear();

 private:
  struct KeyHash {
    std::size_t operator()(const Id& key) const;
  };
  struct KeyEqual {
    bool operator()(const Id& a, const Id& b) const;
  };
  std::vector<Entry> entries_;
  std::unordered_map<Id, std::size_t, KeyHash, KeyEqual> index_;
};

// The runtime class "NSMutableDictionary" (subclass of "NSDictionary").
class PF_EXPORT MutableDictionary : public Dictionary {
 public:
  static Class* runtimeClass();
};

// C++ shortcuts.
PF_EXPORT Id makeDictionary(std::vector<Dictionary::Entry> entries = {});
PF_EXPORT Id makeMutableDictionary(std::vector<Dictionary::Entry> entries = {});
// A dictionary object (of either kind); null for anything else.
PF_EXPORT const Dictionary* dictionaryOf(const Object* object);
inline const Dictionary* dictionaryOf(const Id& object) { return dictionaryOf(object.get()); }
// Keyed subscripting from C++: sends objectForKeyedSubscript: and
// setObject:forKeyedSubscript: so that an exchanged method runs.
PF_EXPORT Id subscript(const Id& dictionary, std::string_view key);
PF_EXPORT void setSubscript(const Id& dictionary, std::string_view key, const Id& value);

}  // namespace pf

namespace pf::msg::NSDictionary {
inline constinit const ClassMessage<Id()> dictionary{"dictionary"};
inline constinit const ClassMessage<Id(const Id&)> dictionaryWithDictionary{"dictionaryWithDictionary:"};
// Sent to a fresh instance: takes the other dictionary's entries.
inline constinit const Message<Id(const Id&)> initWithDictionary{"initWithDictionary:"};
inline constinit const Message<UInteger()> count{"count"};
inline constinit const Message<Id(const Id&)> objectForKey{"objectForKey:"};
inline constinit const Message<Id(const Id&)> objectForKeyedSubscript{"objectForKeyedSubscript:"};
inline constinit const Message<Id()> allKeys{"allKeys"};
inline constinit const Message<Id()> allValues{"allValues"};
inline constinit const Message<bool(const Id&)> isEqualToDictionary{"isEqualToDictionary:"};
// XML property lists; NO when a key is not a string or a value not a property-list object.
inline constinit const Message<bool(const std::string&, bool)> writeToFileAtomically{"writeToFile:atomically:"};
inline constinit const Message<bool(const URL&, bool)> writeToURLAtomically{"writeToURL:atomically:"};
// Nil when the file is not a property list holding a dictionary.
inline constinit const ClassMessage<Id(const std::string&)> dictionaryWithContentsOfFile{
    "dictionaryWithContentsOfFile:"};
inline constinit const ClassMessage<Id(const URL&)> dictionaryWithContentsOfURL{"dictionaryWithContentsOfURL:"};
}  // namespace pf::msg::NSDictionary

namespace pf::msg::NSMutableDictionary {
// Raises NSInvalidArgumentException for a nil key or object.
inline constinit const Message<void(const Id&, const Id&)> setObjectForKey{"setObject:forKey:"};
// A nil object removes the key. Sends setObject:forKey: or removeObjectForKey:.
inline constinit const Message<void(const Id&, const Id&)> setObjectForKeyedSubscript{"setObject:forKeyedSubscript:"};
inline constinit const Message<void(const Id&)> removeObjectForKey{"removeObjectForKey:"};
inline constinit const Message<void()> removeAllObjects{"removeAllObjects"};
inline constinit const Message<void(const Id&)> addEntriesFromDictionary{"addEntriesFromDictionary:"};
}  // namespace pf::msg::NSMutableDictionary
