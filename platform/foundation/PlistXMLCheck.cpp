// What the XML writer checks before libplist builds a node per reference
// (see PlistWriters.h): the size of the document libplist would print, each
// shared item counted once, the keys of every dictionary, the text XML can
// carry, and where a UID may stand.

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/foundation/detail/PlistChecks.h"
#include "platform/foundation/detail/PlistWriters.h"

namespace pf::plistwrite {
namespace {

using plistcheck::kMaxXMLBytes;
using plistcheck::kMaxXMLDictionaryKeys;

using plistcheck::kSaturated;
using plistcheck::saturatedProduct;
using plistcheck::saturatedSum;

// The XML declaration, the document type and the plist element around the value.
constexpr std::uint64_t kFrame = 256;
// The longest real libplist prints (17 significant digits, sign, exponent).
constexpr std::uint64_t kLongestReal = 24;

class XMLCount {
 public:
  XMLCount(const Plist& top, std::string* error) : archive_(isKeyedArchive(top)), error_(error) {}

  std::optional<std::uint64_t> run(const Plist& top) {
    const auto size = node(top, 0);
    if (!size) return std::nullopt;
    const std::uint64_t total = saturatedSum(*size, kFrame);
    if (total > kMaxXMLBytes)
      return fail("a property list whose XML is larger than the XML reader takes cannot be written as XML");
    return total;
  }

 private:
  std::nullopt_t fail(const char* message) {
    setError(message);
    return std::nullopt;
  }
  void setError(const char* message) {
    if (error_ && error_->empty()) *error_ = message;
  }

  // TEXT's length once libplist escapes it ('&', '<', '>') and carriage
  // returns are written as references; nullopt for a character XML cannot
  // carry in any form (controls but tab, line feed and carriage return;
  // U+FFFE, U+FFFF). NUL and text that is not UTF-8 are left to the writer,
  // which refuses them.
  std::optional<std::uint64_t> escaped(std::string_view text) {
    std::uint64_t n = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '&') n += 4;
      else if (c == '<' || c == '>') n += 3;
      else if (c == '\r') n += 4;
      else if ((c > 0 && c < 0x20 && c != '\t' && c != '\n') ||
               (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE))
        return fail("text holding a character XML cannot carry cannot be written as XML");
    }
    return n;
  }

  // One line at DEPTH: its tabs, CONTENT bytes and the line break.
  static std::uint64_t line(int depth, std::uint64_t content) {
    return saturatedSum(std::uint64_t(depth) + 1, content);
  }

  // The XML of VALUE met DEPTH levels below the top.
  std::optional<std::uint64_t> node(const Plist& value, int depth) {
    if (depth > Plist::kMaxDepth) return fail("property list is nested too deeply");
    switch (value.type()) {
      case Plist::Type::Null: return fail("a null value cannot be written to a property list");
      case Plist::Type::Bool: return line(depth, *value.asBool() ? 7 : 8);  // <true/>, <false/>
      case Plist::Type::Integer:
        return line(depth, 19 + (value.asInt64() ? std::to_string(*value.asInt64()).size()
                                                 : std::to_string(*value.asUInt64()).size()));
      case Plist::Type::Real: return line(depth, 13 + kLongestReal);
      case Plist::Type::Date: return line(depth, 33);  // <date>YYYY-MM-DDTHH:MM:SSZ</date>
      case Plist::Type::UID:
        if (!archive_)
          return fail("XML holds a UID only within a keyed archive: a UID elsewhere cannot be written as XML");
        // The "CF$UID" dictionary: two lines around a key and an integer.
        return saturatedSum(line(depth, 6) + line(depth, 7) + line(depth + 1, 17),
                            line(depth + 1, 19 + std::to_string(value.asUID()->value).size()));
      case Plist::Type::String: {
        const std::string* text = value.asString();
        auto known = texts_.find(text);
        if (known == texts_.end()) {
          const auto n = escaped(*text);
          if (!n) return std::nullopt;
          known = texts_.emplace(text, *n).first;
        }
        return line(depth, saturatedSum(17, known->second));  // <string>...</string>
      }
      case Plist::Type::Data: {
        // Base64 in lines of 76 characters less 8 for each of the first 8
        // levels (12 from there on), indented by at most 8 tabs.
        const std::uint64_t encoded = saturatedProduct((value.asData()->size() + 2) / 3, 4);
        const std::uint64_t tabs = std::min(depth, 8), width = std::max<std::uint64_t>(76 - 8 * tabs, 12);
        const std::uint64_t lines = (encoded + width - 1) / width;
        return saturatedSum(saturatedSum(line(depth, 6), line(depth, 7)),
                            saturatedSum(encoded, saturatedProduct(lines, tabs + 1)));
      }
      case Plist::Type::Array:
      case Plist::Type::Dictionary: return container(value, depth);
    }
    return fail("property list holds a value that cannot be written");
  }

  std::optional<std::uint64_t> container(const Plist& value, int depth) {
    const Plist::Array* items = value.asArray();
    const Plist::Dictionary* entries = value.asDictionary();
    const void* address = items ? static_cast<const void*>(items) : static_cast<const void*>(entries);
    if (auto met = containers_.find({address, depth}); met != containers_.end()) return met->second;
    std::uint64_t size = 0;
    if (items) {
      if (items->empty()) return line(depth, 8);  // <array/>
      size = saturatedSum(line(depth, 7), line(depth, 8));
      for (const Plist& item : *items) {
        const auto n = node(item, depth + 1);
        if (!n) return std::nullopt;
        size = saturatedSum(size, *n);
        if (size > kMaxXMLBytes) break;
      }
    } else {
      if (entries->size() > kMaxXMLDictionaryKeys)
        return fail("a dictionary of more keys than the XML reader takes cannot be written as XML");
      if (archive_ && archiveUID(*entries))
        return fail("XML reads a \"CF$UID\" dictionary within a keyed archive as a UID: it cannot be written as XML");
      if (entries->empty()) return line(depth, 7);  // <dict/>
      size = saturatedSum(line(depth, 6), line(depth, 7));
      for (const auto& [key, item] : *entries) {
        const auto k = escaped(key);
        if (!k) return std::nullopt;
        const auto n = node(item, depth + 1);
        if (!n) return std::nullopt;
        size = saturatedSum(size, saturatedSum(line(depth + 1, saturatedSum(11, *k)), *n));  // <key>...</key>
        if (size > kMaxXMLBytes) break;
      }
    }
    containers_.emplace(std::pair{address, depth}, size);
    return size;
  }

  bool archive_;
  std::string* error_;
  std::unordered_map<const std::string*, std::uint64_t> texts_;
  std::map<std::pair<const void*, int>, std::uint64_t> containers_;
};

}  // namespace

std::optional<PlistUID> archiveUID(const PlistDictionary& entries) {
  if (entries.size() != 1) return std::nullopt;
  const Plist* uid = entries.find("CF$UID");
  if (!uid) return std::nullopt;
  const auto v = uid->asUInt64();
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return PlistUID{*v};
}

bool isKeyedArchive(const Plist& value) {
  const Plist *archiver = value.find("$archiver"), *objects = value.find("$objects"), *top = value.find("$top");
  return archiver && archiver->isString() && objects && objects->isArray() && top && top->isDictionary();
}

std::optional<std::uint64_t> xmlSize(const Plist& value, std::string* error) {
  return XMLCount(value, error).run(value);
}

}  // namespace pf::plistwrite
