#include "platform/objects/PlistConversion.h"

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

// PATH holds the containers being converted: one met again is a cycle.
std::optional<Plist> toPlist(const Object* object, std::unordered_set<const Object*>& path);

std::optional<Plist> containerToPlist(const Object* object, std::unordered_set<const Object*>& path) {
  if (path.size() >= static_cast<std::size_t>(Plist::kMaxDepth) || !path.insert(object).second) return std::nullopt;
  std::optional<Plist> result;
  if (const std::vector<Id>* items = arrayItems(object)) {
    Plist::Array array;
    array.reserve(items->size());
    for (const Id& item : *items) {
      auto converted = toPlist(item.get(), path);
      if (!converted) break;
      array.push_back(std::move(*converted));
    }
    if (array.size() == items->size()) result = Plist(std::move(array));
  } else if (const Dictionary* dictionary = dictionaryOf(object)) {
    PlistDictionary converted;
    bool complete = true;
    for (const auto& [key, item] : dictionary->entries()) {
      const std::string* text = stringText(key);
      auto value = text ? toPlist(item.get(), path) : std::nullopt;
      if (!value) {
        complete = false;
        break;
      }
      converted.set(*text, std::move(*value));
    }
    if (complete) result = Plist(std::move(converted));
  }
  path.erase(object);
  return result;
}

std::optional<Plist> toPlist(const Object* object, std::unordered_set<const Object*>& path) {
  if (!object) return std::nullopt;
  if (const std::string* text = stringText(object)) return Plist(*text);
  if (const auto* number = objectAs<Number>(object)) {
    switch (number->kind()) {
      case Number::Kind::Bool: return Plist(number->boolValue());
      case Number::Kind::Unsigned: return Plist(number->unsignedValue());
      case Number::Kind::Double: return Plist(number->doubleValue());
      default: return Plist(number->integerValue());
    }
  }
  if (const auto* data = objectAs<Data>(object)) return Plist(Bytes(data->bytes()));
  if (const auto* date = objectAs<DateObject>(object)) return Plist(date->date());
  return containerToPlist(object, path);
}

}  // namespace

Id objectFromPlist(const Plist& value, Mutability mutability) {
  Made made;
  return convert(value, mutability, 0, made);
}

std::optional<Plist> plistFromObject(const Object* object) {
  std::unordered_set<const Object*> path;
  return toPlist(object, path);
}

}  // namespace pf
