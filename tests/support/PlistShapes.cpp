/*
 * Builds values that load a property-list writer with repetition, depth and size. The strings and
 * the record are made once and reused, so equal content recurs within and across shapes.
 */
#include "tests/support/PlistShapes.h"

#include <string>
#include <utility>

namespace lwtest {

using pf::Bytes;
using pf::Plist;

std::vector<PlistShape> writerShapes(int levels) {
  const std::string kib(1024, 's'), fourKib(4096, 'f');
  // Each round adds six UTF-8 bytes, so the loop ends after 171 rounds at 1026 bytes, with no
  // character cut.
  std::string accented;
  while (accented.size() < 1024) accented += "caf\xc3\xa9 ";
  Plist::Array distinct, dictionaries, nested{fourKib};
  for (int i = 0; i < 100000; ++i) distinct.emplace_back("item " + std::to_string(i));
  // The key text is the same in each dictionary but the value differs, so the dictionaries
  // themselves stay unequal.
  for (int i = 0; i < 2000; ++i) dictionaries.emplace_back(pf::PlistDictionary{{std::string(1024, 'k'), i}});
  // Each round wraps one more array: 3 levels give [f, [f, [f]]], and 1 or less leaves the single
  // array.
  for (int i = 1; i < levels; ++i) nested = Plist::Array{fourKib, nested};
  const Plist record =
      pf::PlistDictionary{{"name", "record"}, {"blob", Bytes(2048, 0xB1)}, {"list", Plist::Array{kib, kib}}};
  pf::PlistDictionary byKey;
  for (int i = 0; i < 500; ++i) byKey.set("key " + std::to_string(i), record);
  std::vector<PlistShape> shapes;
  shapes.push_back({"1000 equal 1 KiB strings", Plist::Array(1000, kib)});
  shapes.push_back({"700 equal 4 KiB strings", Plist::Array(700, fourKib)});
  shapes.push_back({"1000 equal non-ASCII strings", Plist::Array(1000, accented)});
  shapes.push_back({"1000 equal 16 KiB data", Plist::Array(1000, Bytes(16384, 0xD7))});
  shapes.push_back({"one record under 500 keys", Plist(std::move(byKey))});
  shapes.push_back({"one record in 500 places", Plist::Array(500, record)});
  shapes.push_back({"deep nesting, a 4 KiB string on every level", nested});
  shapes.push_back({"100,000 small strings", Plist(std::move(distinct))});
  shapes.push_back({"100,000 equal small strings", Plist::Array(100000, "same")});
  shapes.push_back({"8 MiB data", Bytes(8u << 20, 0x5A)});
  shapes.push_back({"a 1 KiB key in 2000 dictionaries", Plist(std::move(dictionaries))});
  return shapes;
}

}  // namespace lwtest
