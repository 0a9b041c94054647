#include "platform/objects/PlistConversion.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/DateObject.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Number.h"
#include "platform/objects/String.h"

namespace pf {
namespace {

Id numberFromPlist(const Plist& value) {
  if (auto b = value.asBool()) return Number::ofBool(*b);
  if (value.isUnsignedInteger()) return Number::ofUnsigned(*value.asUInt64());
  if (auto i = value.asInt64()) return Number::ofInteger(*i);
  return Number::ofDouble(*value.asReal());
}

// The immutable containers made so far, by the contents they were made of,
// with the depth they were made at: a value shares an array or dictionary
// wherever a document referenced it again, and its object is made once and
// shared the same way (where it is no deeper, so it fits the depth limit).
using Made = std::unordered_map<const void*, std::pair<Id, int>>;

Id convert(const Plist& value, Mutability mutability, int depth, Made& made) {
  if (depth > Plist::kMaxDepth) return nullptr;
  const bool mutableContainers = mutability == Mutability::MutableContainers;
  const void* contents = value.isArray()        ? static_cast<const void*>(value.asArray())
                         : value.isDictionary() ? static_cast<const void*>(value.asDictionary())
                                                : nullptr;
  if (contents && !mutableContainers)
    if (auto it = made.find(contents); it != made.end() && depth <= it->second.second) return it->second.first;
  Id result;
  switch (value.type()) {
    case Plist::Type::String: return makeString(*value.asString());
    case Plist::Type::Bool:
    case Plist::Type::Integer:
    case Plist::Type::Real: return numberFromPlist(value);
    case Plist::Type::Data: return make<Data>(*value.asData());
    case Plist::Type::Date: return makeDate(*value.asDate());
    case Plist::Type::Array: {
      std::vector<Id> items;
      items.reserve(value.asArray()->size());
      for (const Plist& item : *value.asArray()) {
        Id object = convert(item, mutability, depth + 1, made);
        if (!object) return nullptr;
        items.push_back(std::move(object));
      }
      result = mutableContainers ? makeMutableArray(std::move(items)) : makeArray(std::move(items));
      break;
    }
    case Plist::Type::Dictionary: {
      std::vector<Dictionary::Entry> entries;
      for (const auto& [key, item] : *value.asDictionary()) {
        Id object = convert(item, mutability, depth + 1, made);
        if (!object) return nullptr;
        entries.emplace_back(makeString(key), std::move(object));
      }
      result = mutableContainers ? makeMutableDictionary(std::move(entries)) : makeDictionary(std::move(entries));
      break;
    }
    default: return nullptr;
  }
  if (!mutableContainers) made[contents] = {result, depth};
  return result;
}

// An object met again in the graph is converted once and its value shared
// (a value shares its contents between copies), so converting costs in
// proportion to the distinct objects however often they are referenced.
// PATH holds the containers being converted (one met again is a cycle);
// DONE the values converted so far, with the nesting of containers in each,
// so a shared one still fits the depth limit where it is met again.
struct Converted {
  Plist value;
  std::size_t height = 0;
};
struct Walk {
  std::unordered_set<const Object*> path;
  std::unordered_map<const Object*, Converted> done;
};

const Converted* toPlist(const Object* object, Walk& walk);

std::optional<Converted> containerToPlist(const Object* object, Walk& walk) {
  if (walk.path.size() >= static_cast<std::size_t>(Plist::kMaxDepth) || !walk.path.insert(object).second)
    return std::nullopt;
  std::optional<Converted> result;
  std::size_t height = 0;
  if (const std::vector<Id>* items = arrayItems(object)) {
    Plist::Array array;
    array.reserve(items->size());
    for (const Id& item : *items) {
      const Converted* converted = toPlist(item.get(), walk);
      if (!converted) break;
      height = std::max(height, converted->height);
      array.push_back(converted->value);
    }
    if (array.size() == items->size()) result = Converted{Plist(std::move(array)), height + 1};
  } else if (const Dictionary* dictionary = dictionaryOf(object)) {
    PlistDictionary entries;
    bool complete = true;
    for (const auto& [key, item] : dictionary->entries()) {
      const std::string* text = stringText(key);
      const Converted* value = text ? toPlist(item.get(), walk) : nullptr;
      if (!value) {
        complete = false;
        break;
      }
      height = std::max(height, value->height);
      entries.set(*text, value->value);
    }
    if (complete) result = Converted{Plist(std::move(entries)), height + 1};
  }
  walk.path.erase(object);
  return result;
}

std::optional<Converted> convertOnce(const Object* object, Walk& walk) {
  if (const std::string* text = stringText(object)) return Converted{Plist(*text)};
  if (const auto* number = objectAs<Number>(object)) {
    switch (number->kind()) {
      case Number::Kind::Bool: return Converted{Plist(number->boolValue())};
      case Number::Kind::Unsigned: return Converted{Plist(number->unsignedValue())};
      case Number::Kind::Double: return Converted{Plist(number->doubleValue())};
      default: return Converted{Plist(number->integerValue())};
    }
  }
  if (const auto* data = objectAs<Data>(object)) return Converted{Plist(Bytes(data->bytes()))};
  if (const auto* date = objectAs<DateObject>(object)) return Converted{Plist(date->date())};
  return containerToPlist(object, walk);
}

const Converted* toPlist(const Object* object, Walk& walk) {
  if (!object) return nullptr;
  if (auto it = walk.done.find(object); it != walk.done.end()) {
    // Met again: shared, where its nesting still fits.
    if (walk.path.size() + it->second.height > static_cast<std::size_t>(Plist::kMaxDepth)) return nullptr;
    return &it->second;
  }
  auto converted = convertOnce(object, walk);
  if (!converted) return nullptr;
  return &walk.done.emplace(object, std::move(*converted)).first->second;
}

}  // namespace

Id objectFromPlist(const Plist& value, Mutability mutability) {
  Made made;
  return convert(value, mutability, 0, made);
}

std::optional<Plist> plistFromObject(const Object* object) {
  Walk walk;
  const Converted* converted = toPlist(object, walk);
  if (!converted) return std::nullopt;
  return converted->value;
}

}  // namespace pf
