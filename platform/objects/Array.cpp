/*
 * Answers the messages of the immutable and mutable array classes from one vector of object
 * references. The two runtimeClass functions bind selectors to small handlers; the mutable class
 * adds the changing messages and inherits the reading ones, which see its changes because both
 * work on the same vector. The C++ write members send a message first, and its handler then does
 * the property-list work. Mutators check item and index before they touch the vector, so a raised
 * exception leaves the array as it was.
 */
#include "platform/objects/Array.h"

#include "platform/foundation/Exception.h"
#include "platform/objects/Coder.h"
#include "platform/objects/detail/Describe.h"
#include "platform/objects/detail/PropertyListFiles.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// The one bounds check for reads and changes; some mutators call it for its exception alone and
// drop the result. An empty array raises for index 0 too.
Id itemAt(const Array* self, UInteger index) {
  if (index >= self->items().size())
    throw Exception(NSRangeException, "index " + std::to_string(index) + " beyond bounds of the array");
  return self->items()[index];
}

void checkItem(const Id& item) {
  if (!item) throw Exception(NSInvalidArgumentException, "object cannot be nil");
}

// Compares pairwise in order, so [a, b] and [b, a] differ. Identical references pass without a
// message; isEqual is sent only for two different objects.
bool sameItems(const std::vector<Id>& a, const std::vector<Id>& b) {
  // Also keeps b[i] below within range.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !msg::NSObject::isEqual(a[i], b[i])) return false;
  return true;
}

// The shared body of the initializers. A mutable receiver has its items replaced and is answered
// itself; any other receiver stays as it is, and a new object of its runtime class is answered.
// Callers must therefore go on with the result, not with the object they sent the message to.
Id initFrom(Array* self, const std::vector<Id>& items) {
  if (auto* mutableSelf = objectAs<MutableArray>(self)) {
    mutableSelf->mutableItems() = items;
    return retain(self);
  }
  return makeOf<Array>(classOf(self), items);
}

}  // namespace

Array::~Array() = default;

bool Array::writeToFile(const std::string& path, bool atomically) {
  return msg::NSArray::writeToFileAtomically(this, path, atomically);
}

bool Array::writeToURL(const URL& url, bool atomically) {
  return msg::NSArray::writeToURLAtomically(this, url, atomically);
}

// Both take the items as given, without the nil check of the mutating messages, so the caller
// keeps nil out.
Id makeArray(std::vector<Id> items) { return make<Array>(std::move(items)); }
Id makeMutableArray(std::vector<Id> items) { return make<MutableArray>(std::move(items)); }

// The pointer leads into the array's own storage: it lasts no longer than the object, and later
// changes to a mutable array show through it.
const std::vector<Id>* arrayItems(const Object* object) {
  const auto* array = objectAs<Array>(object);
  return array ? &array->items() : nullptr;
}

// The class is built on the first call and kept, so classes can be compared by pointer. The hash
// handler answers just the item count: equal arrays have equal counts, so it agrees with isEqual,
// and arrays of the same length collide.
Class* Array::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSArray")
          .native<Array>()
          .protocol(secureCodingProtocol())
          .method(msg::NSArray::array, [](Class* cls, Sel) -> Id { return makeOf<Array>(cls); })
          .method(msg::NSArray::arrayWithArray,
                  [](Class* cls, Sel, const Id& other) -> Id {
                    // Anything that is not an array counts as an empty one here, and no exception
                    // is raised.
                    const std::vector<Id>* items = arrayItems(other);
                    return makeOf<Array>(cls, items ? *items : std::vector<Id>{});
                  })
          .method(msg::NSArray::initWithArray,
                  [](Array* self, Sel, const Id& other) {
                    const std::vector<Id>* items = arrayItems(other);
                    return initFrom(self, items ? *items : std::vector<Id>{});
                  })
          .method(msg::NSArray::count, [](Array* self, Sel) -> UInteger { return self->items().size(); })
          .method(msg::NSArray::objectAtIndex, [](Array* self, Sel, UInteger i) { return itemAt(self, i); })
          .method(msg::NSArray::objectAtIndexedSubscript, [](Array* self, Sel, UInteger i) { return itemAt(self, i); })
          .method(msg::NSArray::firstObject,
                  [](Array* self, Sel) { return self->items().empty() ? Id() : self->items().front(); })
          .method(msg::NSArray::lastObject,
                  [](Array* self, Sel) { return self->items().empty() ? Id() : self->items().back(); })
          .method(msg::NSArray::containsObject,
                  [](Array* self, Sel, const Id& object) {
                    // A linear search; isEqual is sent to the stored item, with the sought object
                    // as its argument.
                    for (const Id& item : self->items())
                      if (item == object || msg::NSObject::isEqual(item, object)) return true;
                    return false;
                  })
          .method(msg::NSArray::isEqualToArray,
                  [](Array* self, Sel, const Id& other) {
                    // Accepts both kinds, so a mutable and an immutable array with equal items are
                    // equal; any other object gives null and the answer is false.
                    const std::vector<Id>* items = arrayItems(other);
                    return items && sameItems(self->items(), *items);
                  })
          .method(msg::NSObject::isEqual,
                  [](Array* self, Sel, const Id& other) { return msg::NSArray::isEqualToArray(self, other); })
          .method(msg::NSObject::hash, [](Array* self, Sel) -> UInteger { return self->items().size(); })
          .method(msg::NSObject::description, [](Array* self, Sel) { return detail::describeNested(self, 0); })
          .method(msg::NSObject::copyWithZone,
                  [](Array* self, Sel, void*) -> Id {
                    // Only an array of exactly this class can serve as its own copy, since its
                    // items do not change. A mutable array or a subclass yields a plain snapshot,
                    // which shares the items themselves.
                    if (classOf(self) == Array::runtimeClass()) return retain(self);
                    return makeArray(self->items());
                  })
          .method(msg::NSObject::mutableCopyWithZone,
                  [](Array* self, Sel, void*) { return makeMutableArray(self->items()); })
          .method(msg::NSArray::writeToFileAtomically,
                  [](Array* self, Sel, const std::string& path, bool atomically) {
                    return detail::writePropertyList(self, path, atomically);
                  })
          .method(msg::NSArray::writeToURLAtomically,
                  [](Array* self, Sel, const URL& url, bool atomically) {
                    return detail::writePropertyList(self, url, atomically);
                  })
          .method(msg::NSArray::arrayWithContentsOfFile,
                  [](Class* cls, Sel, const std::string& path) {
                    // The class that received the message decides whether a mutable result is
                    // asked for. MutableArray::runtimeClass is called when the message arrives,
                    // not while this class is being built: it needs this function's static
                    // finished, and re-entering that initialization is undefined.
                    return detail::readPropertyList(path, Plist::Type::Array,
                                                    classIsSubclassOf(cls, MutableArray::runtimeClass()));
                  })
          .method(msg::NSArray::arrayWithContentsOfURL,
                  [](Class* cls, Sel, const URL& url) {
                    return detail::readPropertyList(url, Plist::Type::Array,
                                                    classIsSubclassOf(cls, MutableArray::runtimeClass()));
                  })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder,
                  [](Array* self, Sel, const Id& coder) {
                    msg::NSCoder::encodeArrayOfObjectsForKey(coder, self->items(), "NS.objects");
                  })
          .method(msg::NSCoding::initWithCoder,
                  [](Array* self, Sel, const Id& coder) -> Id {
                    // No list makes the result nil, while a list with no elements still makes an
                    // empty array. The key must match the one used in encodeWithCoder.
                    auto items = msg::NSCoder::decodeArrayOfObjectsForKey(coder, "NS.objects");
                    return items ? initFrom(self, *items) : Id();
                  })
          .build();
  return cls;
}

// Naming the superclass through Array::runtimeClass() builds that class first, whichever of the
// two is asked for first.
Class* MutableArray::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSMutableArray", Array::runtimeClass())
          .native<MutableArray>()
          .method(msg::NSMutableArray::addObject,
                  [](MutableArray* self, Sel, const Id& item) {
                    checkItem(item);
                    self->mutableItems().push_back(item);
                  })
          .method(msg::NSMutableArray::insertObjectAtIndex,
                  [](MutableArray* self, Sel, const Id& item, UInteger index) {
                    checkItem(item);
                    // An index equal to the count is allowed and appends: with 3 items, 3 inserts
                    // at the end and 4 raises.
                    if (index > self->items().size()) itemAt(self, index);  // raises
                    self->mutableItems().insert(self->mutableItems().begin() + static_cast<long>(index), item);
                  })
          .method(msg::NSMutableArray::setObjectAtIndexedSubscript,
                  [](MutableArray* self, Sel, const Id& item, UInteger index) {
                    checkItem(item);
                    // Storing one past the last item grows the array: with 2 items, index 2 adds a
                    // third, while index 3 goes on to the check below and raises.
                    if (index == self->items().size()) {
                      self->mutableItems().push_back(item);
                      return;
                    }
                    itemAt(self, index);  // raises past the end
                    self->mutableItems()[index] = item;
                  })
          .method(msg::NSMutableArray::removeObjectAtIndex,
                  [](MutableArray* self, Sel, UInteger index) {
                    // Here the count itself is out of range as well, because erasing at end() is
                    // undefined.
                    itemAt(self, index);  // raises past the end
                    self->mutableItems().erase(self->mutableItems().begin() + static_cast<long>(index));
                  })
          .method(msg::NSMutableArray::removeAllObjects, [](MutableArray* self, Sel) { self->mutableItems().clear(); })
          .method(msg::NSMutableArray::addObjectsFromArray,
                  [](MutableArray* self, Sel, const Id& other) {
                    // An argument that is not an array is ignored.
                    if (const std::vector<Id>* items = arrayItems(other)) {
                      // Inserting a vector's own range into itself is not allowed, as growth can
                      // invalidate the source iterators. With the copy, [a, b] added to itself
                      // gives [a, b, a, b].
                      std::vector<Id> copy = *items;  // the other may be this very array
                      self->mutableItems().insert(self->mutableItems().end(), copy.begin(), copy.end());
                    }
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSArray", &Array::runtimeClass);
PF_REGISTER_CLASS("NSMutableArray", &MutableArray::runtimeClass);

}  // namespace pf
