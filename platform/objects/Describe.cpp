/*
 * Turns an object into indented text, descending through arrays and dictionaries by recursion.
 * Strings are quoted, other plain objects are sent description, and containers go one level deeper
 * for their contents. A per-thread set of the containers in progress stops cycles.
 */
#include "platform/objects/detail/Describe.h"

#include <cctype>
#include <unordered_set>

#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/RootMessages.h"

namespace pf::detail {
namespace {

// Deeper levels are elided: a description never recurses without bound.
constexpr int kMaxDescribedLevel = 32;

std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 4, ' '); }

// The containers being described on this thread: one met again is a cycle.
thread_local std::unordered_set<const Object*> tDescribing;

}  // namespace

std::string describeNested(const Object* object, int level) {
  if (!object) return "(null)";
  if (const std::string* text = stringText(object)) return descriptionQuoted(*text);
  const bool container = arrayItems(object) || dictionaryOf(object);
  // A description method that leads back here starts again at level 0, but the shared set still
  // recognises a container already in progress.
  if (!container) return msg::NSObject::description(object);
  // The level test comes first, so a container refused for depth (level 33) is not inserted and
  // needs no removal.
  if (level > kMaxDescribedLevel || !tDescribing.insert(object).second) return "...";
  // Declared after the insertion succeeded, so it removes just this call's entry, also when a
  // nested description throws. A container that appears twice side by side is therefore written
  // out twice.
  struct Leave {
    const Object* object;
    ~Leave() { tDescribing.erase(object); }
  } leave{object};
  if (const std::vector<Id>* items = arrayItems(object)) {
    std::string out = "(\n";
    for (std::size_t i = 0; i < items->size(); ++i) {
      out += indent(level + 1) + describeNested((*items)[i].get(), level + 1);
      out += i + 1 < items->size() ? ",\n" : "\n";
    }
    return out + indent(level) + ")";
  }
  if (const Dictionary* dictionary = dictionaryOf(object)) {
    std::string out = "{\n";
    for (const auto& [key, value] : dictionary->entries())
      out += indent(level + 1) + describeNested(key.get(), level + 1) + " = " + describeNested(value.get(), level + 1) +
             ";\n";
    return out + indent(level) + "}";
  }
  return {};
}

}  // namespace pf::detail
