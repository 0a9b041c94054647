// Property-list reading and writing through libplist 2.2.
//
// libplist 2.2 has no signed integer type and keeps dates as seconds since
// 2001 split into (sec, usec). Its quirks and how they are handled here:
//  - plist_new_uint always makes an 8-byte integer, which the writers emit
//    as signed: values above INT64_MAX would come back negative. Such values
//    are made by parsing a one-integer XML document, which gives the 16-byte
//    (unsigned) form that both writers keep.
//  - plist_get_uint_val cannot tell -1 (8 bytes) from UINT64_MAX (16 bytes).
//    For values >= 2^63 the node is written out as binary and its integer
//    marker tells the width.
//  - plist_get_date_val truncates toward zero and drops the sign of the
//    fraction (-0.25 reads as 0 s + 250000 us). Dates with a fraction at or
//    before 2001 are written out as binary and the stored double is read.
//  - plist_to_xml prints a date's seconds only, truncated toward 2001; XML
//    gets the date rounded down to its second, as other writers do.
//  - XML has no UID element; libplist writes the "CF$UID" dictionary and
//    reads it back as a dictionary, which is turned back into a UID here.
//  - Dates are int32 seconds from 2001: dates outside 1933..2069 cannot be
//    written and give an error. The parsers clamp such dates to the range's
//    end instead of refusing them, so reading refuses a date at the ends.
//  - The parsers recurse without a limit, so nesting is checked before the
//    data is handed to them.
//  - Reading a dictionary key that holds NUL trips an assertion (abort) in
//    plist_get_key_val; binary keys are checked before parsing (XML with
//    NUL is refused by the parser).
//  - Strings are C strings: text containing NUL cannot be written, and the
//    binary parser cuts such text short, so binary strings are checked for
//    NUL before parsing and refused. Text that is not UTF-8 would be silently
//    mangled (binary) or make bad XML, so it is refused when writing and when
//    reading (as plistlib and the OS refuse it).
// Reading and writing thus accept the same values: what reads writes back.

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Plist.h"
#include "platform/foundation/StringValue.h"

namespace pf {
namespace {

struct PlistDeleter {
  void operator()(void* p) const {
    if (p) plist_free(static_cast<plist_t>(p));
  }
};
using NodePtr = std::unique_ptr<void, PlistDeleter>;

void setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// ---- nesting checks before parsing ----------------------------------------

constexpr std::uint64_t kMaxExpandedObjects = 2'000'000;

// Walks the object graph of a binary property list without recursion and
// refuses cycles, references out of range and nesting deeper than maxDepth.
bool checkBinaryStructure(ByteView d, int maxDepth, std::string* error) {
  const std::size_t size = d.size();
  if (size < 8 + 32) {
    setError(error, "binary property list is truncated");
    return false;
  }
  const std::uint8_t* t = d.data() + size - 32;
  const unsigned offsetSize = t[6], refSize = t[7];
  const std::uint64_t count = readBigEndian(t + 8, 8), top = readBigEndian(t + 16, 8),
                      tableOffset = readBigEndian(t + 24, 8);
  const std::size_t bodyEnd = size - 32;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      tableOffset < 8 || tableOffset > bodyEnd || count > (bodyEnd - tableOffset) / offsetSize) {
    setError(error, "binary property list has a bad trailer");
    return false;
  }
  auto objectOffset = [&](std::uint64_t i) {
    return readBigEndian(d.data() + tableOffset + i * offsetSize, offsetSize);
  };
  // Reference list of a container object: (start, number of references).
  auto references = [&](std::uint64_t obj, std::uint64_t& start, std::uint64_t& n) -> bool {
    std::uint64_t off = objectOffset(obj);
    if (off < 8 || off >= tableOffset) return false;
    std::uint8_t marker = d[off];
    unsigned kind = marker >> 4;
    n = 0;
    start = off + 1;
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;  // not a container
    std::uint64_t items = marker & 0x0F;
    if (items == 0x0F) {
      if (start >= tableOffset) return false;
      std::uint8_t intMarker = d[start];
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
      unsigned width = 1u << (intMarker & 0x0F);
      if (start + 1 + width > tableOffset) return false;
      items = readBigEndian(d.data() + start + 1, width);
      start += 1 + width;
    }
    n = kind == 0xD ? items * 2 : items;
    if (n > (tableOffset - start) / refSize) return false;
    return true;
  };

  // libplist aborts (an assertion) on a dictionary key holding NUL and cuts
  // other text short at one, so such text is refused here. Text is ASCII
  // (0x5n) or UTF-16 (0x6n); other objects answer false, bad ones true.
  auto textHasNul = [&](std::uint64_t obj) -> bool {
    std::uint64_t off = objectOffset(obj);
    if (off < 8 || off >= tableOffset) return true;
    std::uint8_t marker = d[off];
    unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) return false;  // the parser refuses other key types itself
    std::uint64_t start = off + 1, chars = marker & 0x0F;
    if (chars == 0x0F) {
      if (start >= tableOffset) return true;
      std::uint8_t intMarker = d[start];
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return true;
      unsigned width = 1u << (intMarker & 0x0F);
      if (start + 1 + width > tableOffset) return true;
      chars = readBigEndian(d.data() + start + 1, width);
      start += 1 + width;
    }
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (chars > (tableOffset - start) / unit) return true;
    for (std::uint64_t i = 0; i < chars; ++i) {
      if (unit == 1 ? d[start + i] == 0 : (d[start + 2 * i] == 0 && d[start + 2 * i + 1] == 0)) return true;
    }
    return false;
  };

  // Post-order walk with memoized height and expanded size per object: the
  // parser copies shared objects, so a small file could otherwise expand
  // exponentially.
  enum : std::uint8_t { kNew, kOnStack, kDone };
  std::vector<std::uint8_t> state(count, kNew);
  std::vector<std::uint32_t> height(count, 0);
  std::vector<std::uint64_t> expanded(count, 0);
  struct Frame {
    std::uint64_t obj, start, n, next;
    std::uint32_t maxChildHeight;
    std::uint64_t size;
  };
  std::vector<Frame> stack;
  auto push = [&](std::uint64_t obj) -> bool {
    Frame f{obj, 0, 0, 0, 0, 1};
    if (!references(obj, f.start, f.n)) {
      setError(error, "binary property list has a bad object");
      return false;
    }
    if ((d[objectOffset(obj)] >> 4) == 0xD) {
      for (std::uint64_t k = 0; k < f.n / 2; ++k) {
        std::uint64_t key = readBigEndian(d.data() + f.start + k * refSize, refSize);
        if (key >= count || textHasNul(key)) {
          setError(error, "binary property list has a bad dictionary key");
          return false;
        }
      }
    }
    if (textHasNul(obj)) {
      setError(error, "property list holds text with NUL, which cannot be read whole");
      return false;
    }
    state[obj] = kOnStack;
    stack.push_back(f);
    return true;
  };
  auto tooLarge = [&]() {
    setError(error, "property list expands to too many objects");
    return false;
  };
  if (!push(top)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.n) {
      state[f.obj] = kDone;
      height[f.obj] = f.n ? f.maxChildHeight + 1 : 0;
      expanded[f.obj] = f.size;
      std::uint32_t h = height[f.obj];
      std::uint64_t sz = f.size;
      stack.pop_back();
      if (h > std::uint32_t(maxDepth)) {
        setError(error, "property list is nested too deeply");
        return false;
      }
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.maxChildHeight = std::max(parent.maxChildHeight, h);
        parent.size += sz;
        if (parent.size > kMaxExpandedObjects) return tooLarge();
      }
      continue;
    }
    std::uint64_t child = readBigEndian(d.data() + f.start + f.next * refSize, refSize);
    ++f.next;
    if (child >= count) {
      setError(error, "binary property list has a bad reference");
      return false;
    }
    if (state[child] == kOnStack) {
      setError(error, "binary property list contains a cycle");
      return false;
    }
    if (state[child] == kDone) {
      f.maxChildHeight = std::max(f.maxChildHeight, height[child]);
      f.size += expanded[child];
      if (f.size > kMaxExpandedObjects) return tooLarge();
      continue;
    }
    if (stack.size() > std::size_t(maxDepth) + 1) {
      setError(error, "property list is nested too deeply");
      return false;
    }
    if (!push(child)) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::size_t i, std::string_view prefix) {
  return s.size() - i >= prefix.size() && s.compare(i, prefix.size(), prefix) == 0;
}

bool isTagEnd(std::string_view s, std::size_t i) {
  return i >= s.size() || s[i] == '>' || s[i] == '/' || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' ||
         s[i] == '\r';
}

// Counts the nesting of <array> and <dict> elements in an XML property list
// (comments and CDATA sections skipped).
bool checkXMLDepth(std::string_view s, int maxDepth, std::string* error) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '<') continue;
    if (startsWith(s, i, "<!--")) {
      std::size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if (startsWith(s, i, "<![CDATA[")) {
      std::size_t end = s.find("]]>", i + 9);
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if ((startsWith(s, i, "<array") && isTagEnd(s, i + 6)) ||
               (startsWith(s, i, "<dict") && isTagEnd(s, i + 5))) {
      std::size_t end = s.find('>', i);
      bool selfClosing = end != std::string_view::npos && end > i && s[end - 1] == '/';
      if (!selfClosing && ++depth > maxDepth) {
        setError(error, "property list is nested too deeply");
        return false;
      }
    } else if ((startsWith(s, i, "</array") && isTagEnd(s, i + 7)) ||
               (startsWith(s, i, "</dict") && isTagEnd(s, i + 6))) {
      if (depth > 0) --depth;
    }
  }
  return true;
}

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

// The dates libplist keeps whole: int32 seconds from 2001. The parsers clamp
// others to the ends, so a date at an end is refused when read as well.
bool dateInRange(double sinceReference) {
  return std::isfinite(sinceReference) && sinceReference > double(std::numeric_limits<int32_t>::min()) &&
         sinceReference < double(std::numeric_limits<int32_t>::max());
}

std::optional<Plist> dateFromNode(plist_t node, std::string* error) {
  int32_t sec = 0, usec = 0;
  plist_get_date_val(node, &sec, &usec);
  double sinceRef = double(sec) + double(usec) / 1e6;
  if (sec <= 0 && usec != 0) {
    std::string bin;
    if (!nodeAsBinary(node, bin) || static_cast<std::uint8_t>(bin[8]) != 0x33 || bin.size() < 17) {
      return std::nullopt;
    }
    std::uint64_t bits = readBigEndian(reinterpret_cast<const std::uint8_t*>(bin.data()) + 9, 8);
    std::memcpy(&sinceRef, &bits, sizeof sinceRef);
  }
  if (!dateInRange(sinceRef)) {
    setError(error, "date is out of the range a property list can hold");
    return std::nullopt;
  }
  return Plist(pf::Date::fromTimeIntervalSinceReferenceDate(sinceRef));
}

std::optional<Plist> fromNode(plist_t node, int depth, std::string* error) {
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
        setError(error, "property list holds text that is not UTF-8");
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
      for (uint32_t i = 0; i < n; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (!item) break;
        auto v = fromNode(item, depth + 1, error);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      }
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
          setError(error, "property list holds a key that is not UTF-8");
          ok = false;
          break;
        }
        auto v = fromNode(val, depth + 1, error);
        if (!v) {
          ok = false;
          break;
        }
        out.set(std::move(k), std::move(*v));
      }
      std::free(it);
      if (!ok) return std::nullopt;
      // XML spells a UID as a dictionary with the one key "CF$UID".
      if (out.size() == 1) {
        if (const Plist* uid = out.find("CF$UID")) {
          if (auto v = uid->asUInt64(); v && *v <= std::numeric_limits<std::uint32_t>::max()) {
            return Plist(PlistUID{*v});
          }
        }
      }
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

NodePtr toNode(const Plist& p, PlistFormat format, int depth, std::string* error) {
  if (depth > Plist::kMaxDepth) {
    setError(error, "property list is nested too deeply");
    return nullptr;
  }
  switch (p.type()) {
    case Plist::Type::Null:
      setError(error, "a null value cannot be written to a property list");
      return nullptr;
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
      double ref = p.asDate()->timeIntervalSinceReferenceDate();
      if (!dateInRange(ref)) {
        setError(error, "date is out of the range a property list can hold");
        return nullptr;
      }
      // XML carries whole seconds, and its writer truncates toward 2001:
      // hand it the second the moment falls in.
      if (format == PlistFormat::XML) ref = std::floor(ref);
      double whole = std::floor(ref);
      auto sec = static_cast<int32_t>(whole);
      auto usec = static_cast<int32_t>(std::llround((ref - whole) * 1e6));
      if (usec >= 1000000) {  // rounding carried into the seconds
        sec += 1;
        usec = 0;
      }
      return NodePtr(plist_new_date(sec, usec));
    }
    case Plist::Type::UID: return NodePtr(plist_new_uid(p.asUID()->value));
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

std::optional<Plist> Plist::read(ByteView data, std::string* error, PlistFormat* detectedFormat) {
  if (error) error->clear();
  if (data.empty()) {
    setError(error, "property list data is empty");
    return std::nullopt;
  }
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    setError(error, "property list data is too large");
    return std::nullopt;
  }
  const char* bytes = reinterpret_cast<const char*>(data.data());
  const auto len = static_cast<uint32_t>(data.size());
  const bool binary = data.size() >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
  plist_t root = nullptr;
  if (binary) {
    if (!checkBinaryStructure(data, kMaxDepth, error)) return std::nullopt;
    plist_from_bin(bytes, len, &root);
  } else {
    if (!checkXMLDepth(data.asStringView(), kMaxDepth, error)) return std::nullopt;
    plist_from_xml(bytes, len, &root);
  }
  NodePtr owner(root);
  if (!root) {
    setError(error, binary ? "not a valid binary property list" : "not a valid XML property list");
    return std::nullopt;
  }
  auto result = fromNode(root, 0, error);
  if (result && detectedFormat) *detectedFormat = binary ? PlistFormat::Binary : PlistFormat::XML;
  return result;
}

std::optional<Bytes> Plist::write(PlistFormat format, std::string* error) const {
  if (error) error->clear();
  NodePtr root = toNode(*this, format, 0, error);
  if (!root) {
    if (error && error->empty()) *error = "property list could not be built";
    return std::nullopt;
  }
  char* out = nullptr;
  uint32_t len = 0;
  if (format == PlistFormat::Binary) {
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &len);
  } else {
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
  }
  if (!out) {
    setError(error, "property list could not be written");
    return std::nullopt;
  }
  Bytes result(reinterpret_cast<const std::uint8_t*>(out), len);
  std::free(out);
  return result;
}

}  // namespace pf
