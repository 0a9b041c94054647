// Property-list reading through libplist 2.2 (XML; binary only for
// readThroughLibplist) and XML writing (binary: PlistBinaryWrite.cpp).
//
// libplist 2.2 has no signed integer type and keeps a date as a double of
// seconds since 2001 that its API hands out only as int32 (sec, usec). Its
// quirks and how they are handled here:
//  - plist_new_uint always makes an 8-byte integer, which the writers emit
//    as signed: values above INT64_MAX would come back negative. Such values
//    are made by parsing a one-integer XML document, which gives the 16-byte
//    (unsigned) form that both writers keep.
//  - plist_get_uint_val cannot tell -1 (8 bytes) from UINT64_MAX (16 bytes).
//    For values >= 2^63 the node is written out as binary and its integer
//    marker tells the width.
//  - plist_get_date_val and plist_new_date cover 1932..2069 only and
//    truncate fractions toward zero. Dates are read as the stored double (the
//    node written out as binary) and made from a one-date binary document.
//  - plist_to_xml prints a date's seconds only, truncated toward 2001, and
//    years below 1000 without padding; XML gets the date rounded down to its
//    second, and years 1000..9999 only.
//  - XML has no UID element; libplist writes the "CF$UID" dictionary and
//    reads it back as a dictionary, which is turned back into a UID here
//    within a keyed archive's XML only (elsewhere it is an app's dictionary;
//    the XML writer refuses a UID outside an archive and, within one, a
//    dictionary that would read back as a UID). Binary has UIDs of its own.
//  - The XML parser reads some 15 MB a second and searches a dictionary's
//    keys for every key it adds (plist_dict_set_item), quadratic in its
//    keys: XML is bounded in size and in a dictionary's keys
//    (PlistChecks.h), which the XML writer counts first (PlistXMLCheck.cpp).
//  - plist_to_xml writes text as it is (only '&', '<', '>' escaped): a
//    carriage return is turned into a reference, text holding a character
//    XML cannot carry is refused.
//  - The tree is built without a depth limit and freed recursively, shared
//    binary objects are copied per reference, and XML integer and date texts
//    are read loosely: PlistChecks.h runs before the parsers.
//  - Reading a dictionary key that holds NUL trips an assertion (abort) in
//    plist_get_key_val, and the binary parser cuts other text short at a
//    NUL; binary text is checked before parsing (XML with NUL is refused by
//    the parser). Text that is not UTF-8, and a date that is not a number or
//    lies beyond the years 0001..9999, are refused when reading as when
//    writing, so that whatever reads writes back.
//  - Strings are C strings: text containing NUL cannot be written. Text that
//    is not UTF-8 would be silently mangled (binary) or make bad XML, so it
//    is refused.

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Plist.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/foundation/detail/PlistReaders.h"
#include "platform/foundation/detail/PlistWriters.h"
#include "platform/foundation/StringValue.h"

namespace pf {
namespace {

using plistcheck::readBigEndian;
using plistcheck::setError;

struct PlistDeleter {
  void operator()(void* p) const {
    if (p) plist_free(static_cast<plist_t>(p));
  }
};
using NodePtr = std::unique_ptr<void, PlistDeleter>;

// ---- libplist tree -> Plist ------------------------------------------------

// Serializes one node as binary; the first object follows the 8-byte header.
bool nodeAsBinary(plist_t node, std::string& out) {
  NodePtr copy(plist_copy(node));
  if (!copy) return false;
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(static_cast<plist_t>(copy.get()), &bin, &len);
  if (!bin) return false;
  out.assign(bin, len);
  std::free(bin);
  return len > 9;
}

std::optional<Plist> integerFromNode(plist_t node) {
  uint64_t v = 0;
  plist_get_uint_val(node, &v);
  if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return Plist(std::int64_t(v));
  std::string bin;
  if (!nodeAsBinary(node, bin)) return std::nullopt;
  // 0x13: 8-byte integer (signed); 0x14: 16-byte integer (unsigned here).
  if (static_cast<std::uint8_t>(bin[8]) == 0x14) return Plist(std::uint64_t(v));
  return Plist(static_cast<std::int64_t>(v));
}

using plistcheck::dateIsWritable;
using plistcheck::kYear1;
using plistcheck::kYear1000;

// A date outside what the writer holds (not a number, or years beyond
// 0001..9999) is refused: what reads must write back.
std::optional<Plist> dateFromNode(plist_t node, std::string* error) {
  std::string bin;
  if (!nodeAsBinary(node, bin) || static_cast<std::uint8_t>(bin[8]) != 0x33 || bin.size() < 17) return std::nullopt;
  const std::uint64_t bits = readBigEndian(reinterpret_cast<const std::uint8_t*>(bin.data()) + 9, 8);
  double sinceRef = 0;
  std::memcpy(&sinceRef, &bits, sizeof sinceRef);
  if (!dateIsWritable(sinceRef)) {
    setError(error, plistread::kDateOutOfRange);
    return std::nullopt;
  }
  return Plist(pf::Date::fromTimeIntervalSinceReferenceDate(sinceRef));
}

// ARCHIVE: the node belongs to a keyed archive's XML, where a "CF$UID"
// dictionary stands for a UID.
std::optional<Plist> fromNode(plist_t node, int depth, bool archive, std::string* error) {
  if (depth > Plist::kMaxDepth) {
    setError(error, "property list is nested too deeply");
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Plist(b != 0);
    }
    case PLIST_UINT:
      if (auto p = integerFromNode(node)) return p;
      break;
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Plist(d);
    }
    case PLIST_STRING: {
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(node, &len);
      std::string text(s ? s : "", s ? len : 0);
      if (!isValidUTF8(text)) {
        setError(error, plistread::kTextNotUTF8);
        return std::nullopt;
      }
      return Plist(std::move(text));
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      return Plist(p ? Bytes(reinterpret_cast<const std::uint8_t*>(p), len) : Bytes());
    }
    case PLIST_DATE:
      if (auto p = dateFromNode(node, error)) return p;
      break;
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      return Plist(PlistUID{v});
    }
    case PLIST_ARRAY: {
      Plist::Array out;
      uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      // An iterator walks the items once; indexing walks the list from its
      // head for every item, quadratic in the length of a long array.
      plist_array_iter it = nullptr;
      plist_array_new_iter(node, &it);
      if (!it) break;
      for (uint32_t i = 0; i < n; ++i) {
        plist_t item = nullptr;
        plist_array_next_item(node, it, &item);
        if (!item) break;
        auto v = fromNode(item, depth + 1, archive, error);
        if (!v) {
          std::free(it);
          return std::nullopt;
        }
        out.push_back(std::move(*v));
      }
      std::free(it);
      return Plist(std::move(out));
    }
    case PLIST_DICT: {
      Plist::Dictionary out;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) break;
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        if (!val) {
          std::free(key);
          break;
        }
        std::string k = key ? key : "";
        std::free(key);
        if (!isValidUTF8(k)) {
          setError(error, plistread::kKeyNotUTF8);
          ok = false;
          break;
        }
        auto v = fromNode(val, depth + 1, archive, error);
        if (!v) {
          ok = false;
          break;
        }
        out.set(std::move(k), std::move(*v));
      }
      std::free(it);
      if (!ok) return std::nullopt;
      // A keyed archive's XML spells a UID as a dictionary with the one key "CF$UID".
      if (archive)
        if (auto uid = plistwrite::archiveUID(out)) return Plist(*uid);
      return Plist(std::move(out));
    }
    default: break;
  }
  if (error && error->empty()) *error = "property list holds a value that cannot be read";
  return std::nullopt;
}

// ---- Plist -> libplist tree ------------------------------------------------

NodePtr unsignedNode(std::uint64_t v) {
  std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(v) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), uint32_t(xml.size()), &node);
  return NodePtr(node);
}

// A date node holding exactly `sinceRef`, parsed from a one-date binary
// document (plist_new_date takes int32 seconds).
NodePtr dateNode(double sinceRef) {
  std::uint8_t doc[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
  std::uint64_t bits = 0;
  std::memcpy(&bits, &sinceRef, sizeof bits);
  for (int i = 0; i < 8; ++i) doc[9 + i] = std::uint8_t(bits >> (56 - 8 * i));
  doc[17] = 8;  // offset table: the date at 8
  std::uint8_t* trailer = doc + 18;
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object, the top one is 0
  trailer[31] = 17;  // offset table at 17
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(doc), sizeof doc, &node);
  return NodePtr(node);
}

NodePtr toNode(const Plist& p, PlistFormat format, int depth, std::string* error) {
  if (depth > Plist::kMaxDepth) {
    setError(error, "property list is nested too deeply");
    return nullptr;
  }
  switch (p.type()) {
    case Plist::Type::Null: setError(error, "a null value cannot be written to a property list"); return nullptr;
    case Plist::Type::Bool: return NodePtr(plist_new_bool(*p.asBool() ? 1 : 0));
    case Plist::Type::Integer:
      if (auto i = p.asInt64()) return NodePtr(plist_new_uint(static_cast<uint64_t>(*i)));
      return unsignedNode(*p.asUInt64());
    case Plist::Type::Real: return NodePtr(plist_new_real(*p.asReal()));
    case Plist::Type::String: {
      const std::string& s = *p.asString();
      if (s.find('\0') != std::string::npos) {
        setError(error, "a string containing NUL cannot be written to a property list");
        return nullptr;
      }
      if (!isValidUTF8(s)) {
        setError(error, "a string that is not UTF-8 cannot be written to a property list");
        return nullptr;
      }
      return NodePtr(plist_new_string(s.c_str()));
    }
    case Plist::Type::Data: {
      const Bytes& d = *p.asData();
      return NodePtr(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Plist::Type::Date: {
      // Years 0001..9999 (XML: 1000..9999), what the OS and plistlib read.
      const double ref = p.asDate()->timeIntervalSinceReferenceDate();
      const double earliest = format == PlistFormat::XML ? kYear1000 : kYear1;
      if (!dateIsWritable(ref) || ref < earliest) {
        setError(error, "date is out of the range a property list can hold");
        return nullptr;
      }
      // XML carries whole seconds, and its writer truncates toward 2001:
      // hand it the second the moment falls in.
      return dateNode(format == PlistFormat::XML ? std::floor(ref) : ref);
    }
    case Plist::Type::UID:
      // Readers take UIDs of up to 32 bits.
      if (p.asUID()->value > std::numeric_limits<std::uint32_t>::max()) {
        setError(error, "a UID beyond 32 bits cannot be written to a property list");
        return nullptr;
      }
      return NodePtr(plist_new_uid(p.asUID()->value));
    case Plist::Type::Array: {
      NodePtr node(plist_new_array());
      for (const Plist& item : *p.asArray()) {
        NodePtr child = toNode(item, format, depth + 1, error);
        if (!child) return nullptr;
        plist_array_append_item(static_cast<plist_t>(node.get()), static_cast<plist_t>(child.release()));
      }
      return node;
    }
    case Plist::Type::Dictionary: {
      NodePtr node(plist_new_dict());
      for (const auto& [key, value] : *p.asDictionary()) {
        if (key.find('\0') != std::string::npos || !isValidUTF8(key)) {
          setError(error, "a key containing NUL or not UTF-8 cannot be written to a property list");
          return nullptr;
        }
        NodePtr child = toNode(value, format, depth + 1, error);
        if (!child) return nullptr;
        plist_dict_set_item(static_cast<plist_t>(node.get()), key.c_str(), static_cast<plist_t>(child.release()));
      }
      return node;
    }
  }
  return nullptr;
}

}  // namespace

namespace {

// What every document passes first; false (with the reason) when it is
// refused before any parser runs.
bool admissible(ByteView data, std::string* error) {
  if (error) error->clear();
  if (data.empty()) {
    setError(error, "property list data is empty");
    return false;
  }
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    setError(error, "property list data is too large");
    return false;
  }
  return true;
}

bool isBinary(ByteView data) { return data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0; }

// Whether ROOT is a keyed archive's top dictionary, as isKeyedArchive tells.
bool isKeyedArchiveNode(plist_t root) {
  if (plist_get_node_type(root) != PLIST_DICT) return false;
  auto is = [root](const char* key, plist_type type) {
    plist_t item = plist_dict_get_item(root, key);
    return item && plist_get_node_type(item) == type;
  };
  return is("$archiver", PLIST_STRING) && is("$objects", PLIST_ARRAY) && is("$top", PLIST_DICT);
}

// The libplist road for an admissible document.
std::optional<Plist> readWithLibplist(ByteView data, bool binary, std::string* error, PlistFormat* detectedFormat) {
  const char* bytes = reinterpret_cast<const char*>(data.data());
  const auto len = static_cast<uint32_t>(data.size());
  plist_t root = nullptr;
  if (binary) {
    plist_from_bin(bytes, len, &root);
  } else {
    if (data.size() > plistcheck::kMaxXMLBytes) {
      setError(error, "XML property list is larger than the XML reader takes");
      return std::nullopt;
    }
    auto xml = plistcheck::canonicalXML(data.asStringView(), Plist::kMaxDepth, error);
    if (!xml) return std::nullopt;
    plist_from_xml(xml->data(), uint32_t(xml->size()), &root);
  }
  NodePtr owner(root);
  if (!root) {
    setError(error, binary ? plistread::kNotReadable : "not a valid XML property list");
    return std::nullopt;
  }
  auto result = fromNode(root, 0, !binary && isKeyedArchiveNode(root), error);
  if (result && detectedFormat) *detectedFormat = binary ? PlistFormat::Binary : PlistFormat::XML;
  return result;
}

// The whole reader; with DIRECT, binary documents are read straight from their
// bytes (and refused when the direct reader declines them), else through
// libplist; XML through libplist.
std::optional<Plist> readDocument(ByteView data, std::string* error, PlistFormat* detectedFormat, bool direct) {
  if (!admissible(data, error)) return std::nullopt;
  const bool binary = isBinary(data);
  if (binary) {
    if (!plistcheck::checkBinary(data, Plist::kMaxDepth, error)) return std::nullopt;
    if (direct) {
      // The rule: a binary document the direct reader declines is refused
      // without building it again (libplist copies every reference); the
      // direct reader reads every form libplist reads.
      std::string why;
      auto value = plistread::readBinaryDirect(data, Plist::kMaxDepth, &why);
      if (value && detectedFormat) *detectedFormat = PlistFormat::Binary;
      if (!value) setError(error, std::move(why));
      return value;
    }
  }
  return readWithLibplist(data, binary, error, detectedFormat);
}

}  // namespace

std::optional<Plist> plistread::readThroughLibplist(ByteView data, std::string* error, PlistFormat* detectedFormat) {
  return readDocument(data, error, detectedFormat, false);
}

std::optional<Plist> Plist::read(ByteView data, std::string* error, PlistFormat* detectedFormat) {
  return readDocument(data, error, detectedFormat, true);
}

std::optional<Bytes> Plist::write(PlistFormat format, std::string* error) const {
  if (error) error->clear();
  if (format == PlistFormat::Binary) return plistwrite::writeBinary(*this, kMaxDepth, error);
  // The rule: XML spells out every reference, so its size is counted first
  // (each shared item once) and a value the XML reader would not read back
  // as it is is refused before a node is built.
  if (!plistwrite::xmlSize(*this, error)) return std::nullopt;
  NodePtr root = toNode(*this, format, 0, error);
  if (!root) {
    if (error && error->empty()) *error = "property list could not be built";
    return std::nullopt;
  }
  char* out = nullptr;
  uint32_t len = 0;
  plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
  if (!out) {
    setError(error, "property list could not be written");
    return std::nullopt;
  }
  // A parser reads a bare carriage return as a line feed: it is written as a
  // character reference (libplist prints none outside text).
  Bytes result;
  result.reserve(len);
  const char* end = out + len;
  for (const char* p = out; p != end;) {
    const char* cr = std::find(p, end, '\r');
    result.append(ByteView(reinterpret_cast<const std::uint8_t*>(p), std::size_t(cr - p)));
    if (cr == end) break;
    result.append(ByteView(std::string_view("&#13;")));
    p = cr + 1;
  }
  std::free(out);
  return result;
}

}  // namespace pf
