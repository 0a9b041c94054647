#pragma once

#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSArray": an ordered list of objects (never nil).
class PF_EXPORT Array : public Object {
 public:
  Array() = default;
  explicit Array(std::vector<Id> items) : items_(std::move(items)) {}
  ~Array() override;

  static Class* runtimeClass();

  const std::vector<Id>& items() const { return items_; }

  // The property-list writes, sent through the runtime so that exchanged methods run.
  bool writeToFile(const std::string& path, bool atomically);
  bool writeToURL(const URL& url, bool atomically);

 protected:
  std::vector<Id> items_;
};

// The runtime class "NSMutableArray" (subclass of "NSArray").
class PF_EXPORT MutableArray : public Array {
 public:
  using Array::Array;
  static Class* runtimeClass();

  std::vector<Id>& mutableItems() { return items_; }
};

// C++ shortcuts.
PF_EXPORT Id makeArray(std::vector<Id> items);
PF_EXPORT Id makeMutableArray(std::vector<Id> items = {});
// The items of an array object (of either kind); null for anything else.
PF_EXPORT const std::vector<Id>* arrayItems(const Object* object);
inline const std::vector<Id>* arrayItems(const Id& object) { return arrayItems(object.get()); }

}  // namespace pf

namespace pf::msg::NSArray {
inline constinit const ClassMessage<Id()> array{"array"};
inline constinit const ClassMessage<Id(const Id&)> arrayWithArray{"arrayWithArray:"};
// Sent to a fresh instance: takes the other array's items.
inline constinit const Message<Id(const Id&)> initWithArray{"initWithArray:"};
inline constinit const Message<UInteger()> count{"count"};
// Raise NSRangeException past the end.
inline constinit const Message<Id(UInteger)> objectAtIndex{"objectAtIndex:"};
inline constinit const Message<Id(UInteger)> objectAtIndexedSubscript{"objectAtIndexedSubscript:"};
inline constinit const Message<Id()> firstObject{"firstObject"};
inline constinit const Message<Id()> lastObject{"lastObject"};
inline constinit const Message<bool(const Id&)> containsObject{"containsObject:"};
inline constinit const Message<bool(const Id&)> isEqualToArray{"isEqualToArray:"};
// XML property lists; NO when an item is not a property-list object.
inline constinit const Message<bool(const std::string&, bool)> writeToFileAtomically{"writeToFile:atomically:"};
inline constinit const Message<bool(const URL&, bool)> writeToURLAtomically{"writeToURL:atomically:"};
// Nil when the file is not a property list holding an array.
inline constinit const ClassMessage<Id(const std::string&)> arrayWithContentsOfFile{"arrayWithContentsOfFile:"};
inline constinit const ClassMessage<Id(const URL&)> arrayWithContentsOfURL{"arrayWithContentsOfURL:"};
}  // namespace pf::msg::NSArray

namespace pf::msg::NSMutableArray {
// Raise NSInvalidArgumentException for nil, NSRangeException for an index past the end.
inline constinit const Message<void(const Id&)> addObject{"addObject:"};
inline constinit const Message<void(const Id&, UInteger)> insertObjectAtIndex{"insertObject:atIndex:"};
inline constinit const Message<void(const Id&, UInteger)> setObjectAtIndexedSubscript{"setObject:atIndexedSubscript:"};
inline constinit const Message<void(UInteger)> removeObjectAtIndex{"removeObjectAtIndex:"};
inline constinit const Message<void()> removeAllObjects{"removeAllObjects"};
inline constinit const Message<void(const Id&)> addObjectsFromArray{"addObjectsFromArray:"};
}  // namespace pf::msg::NSMutableArray
