// The direct reader of binary property lists (see PlistReaders.h): one walk
// over a document checkBinary passed, building the values in place of
// libplist's tree and its conversion. It reads the forms libplist reads the
// same way and answers nullopt, with the reason, for everything else: what it
// declines is refused. Each object is read once; every
// further reference to it shares the value read (values share their
// contents), so what is built is in proportion to the document however
// often its objects are referenced.

#include <cstring>
#include <limits>
#include <vector>

#include "platform/foundation/StringValue.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/foundation/detail/PlistReaders.h"

namespace pf::plistread {
namespace {

using plistcheck::readBigEndian;

class DirectReader {
 public:
  DirectReader(ByteView d, int maxDepth) : data_(d), maxDepth_(maxDepth) {}

  // Why the document was declined, once run answered nullopt.
  const char* why() const { return why_; }

  std::optional<Plist> run() {
    if (!layout_.read(data_)) return std::nullopt;
    d_ = layout_.d;
    table_ = layout_.table;
    read_.assign(layout_.count, Plist());
    isRead_.assign(layout_.count, false);
    Plist root;
    if (!readInto(layout_.top, 0, root)) return std::nullopt;
    return root;
  }

 private:
  // The offset of object OBJ, false when there is no such object or it lies
  // outside the object area.
  bool offsetOf(std::uint64_t obj, std::uint64_t& off) const {
    off = obj < layout_.count ? layout_.offsetOf(obj) : 0;
    return off != 0;
  }
  bool countOf(std::uint64_t off, std::uint64_t& start, std::uint64_t& n) const {
    return layout_.countOf(off, start, n);
  }
  std::uint64_t reference(std::uint64_t at) const { return layout_.reference(at); }

  // Whether WIDTH bytes from START lie in the object area.
  bool fits(std::uint64_t start, std::uint64_t width) const { return width <= table_ - start; }

  // Text (ASCII 0x5n or UTF-16 0x6n) as UTF-8: without NUL, well formed,
  // not empty when UTF-16 (libplist reads no empty UTF-16 text).
  bool text(std::uint64_t off, std::string& out) const {
    std::string_view ascii;
    if (!text(off, ascii, out)) return false;
    if (ascii.data()) out.assign(ascii);
    return true;
  }

  // The same, with ASCII text answered in place as ASCII (nothing copied)
  // and UTF-16 text converted into OUT (ASCII left null).
  bool text(std::uint64_t off, std::string_view& ascii, std::string& out) const {
    const unsigned kind = d_[off] >> 4;
    std::uint64_t start = 0, n = 0;
    ascii = {};
    if ((kind != 0x5 && kind != 0x6) || !countOf(off, start, n)) return false;
    if (kind == 0x5) {
      if (!fits(start, n)) return false;
      const char* p = reinterpret_cast<const char*>(d_ + start);
      if (std::memchr(p, 0, n)) return false;
      ascii = std::string_view(p, static_cast<std::size_t>(n));
      if (isValidUTF8(ascii)) return true;
      why_ = kTextNotUTF8;
      return false;
    }
    if (n == 0 || n > (table_ - start) / 2) return false;
    out.clear();
    out.reserve(n * 3);
    const std::uint8_t* p = d_ + start;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint32_t c = readBigEndian(p + 2 * i, 2);
      if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 == n) return false;
        const std::uint32_t low = readBigEndian(p + 2 * (i + 1), 2);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        c = 0x10000 + ((c & 0x3FF) << 10) + (low & 0x3FF);
        ++i;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return true;
  }

  // Reads object OBJ into OUT, sharing what an earlier reference read;
  // false (the reason in why_) for a form this reader declines.
  bool readInto(std::uint64_t obj, int depth, Plist& out) {
    if (obj < isRead_.size() && isRead_[obj]) {
      out = read_[obj];
      return true;
    }
    if (!readObject(obj, depth, out)) return false;
    read_[obj] = out;
    isRead_[obj] = true;
    return true;
  }

  // Reads object OBJ (built in place: no value is moved up the nesting).
  // checkBinary bounded the height of every object, so a shared one read
  // at one depth fits wherever else it is referenced.
  bool readObject(std::uint64_t obj, int depth, Plist& out) {
    std::uint64_t off = 0;
    if (depth > maxDepth_ || !offsetOf(obj, off)) return false;
    const std::uint8_t marker = d_[off];
    const unsigned low = marker & 0x0F;
    const std::uint8_t* p = d_ + off + 1;
    switch (marker >> 4) {
      case 0x0:
        if (marker != 0x08 && marker != 0x09) return false;
        out = Plist(marker == 0x09);
        return true;
      case 0x1: {
        if (low > 4 || !fits(off + 1, 1u << low)) return false;
        if (low == 4) {
          // 128 bits: below 2^64 only; unsigned from 2^63 on.
          if (readBigEndian(p, 8) != 0) return false;
          const std::uint64_t v = readBigEndian(p + 8, 8);
          if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) out = Plist(std::int64_t(v));
          else out = Plist(v);
          return true;
        }
        // Up to 8 bytes: signed, so 8 bytes from 2^63 on are negative.
        out = Plist(static_cast<std::int64_t>(readBigEndian(p, 1u << low)));
        return true;
      }
      case 0x2: {
        if (low == 2 && fits(off + 1, 4)) {
          const auto bits = static_cast<std::uint32_t>(readBigEndian(p, 4));
          float f = 0;
          std::memcpy(&f, &bits, sizeof f);
          out = Plist(static_cast<double>(f));
          return true;
        }
        if (low != 3 || !fits(off + 1, 8)) return false;
        out = Plist(realAt(p));
        return true;
      }
      case 0x3: {
        if (low != 3 || !fits(off + 1, 8)) return false;
        const double sinceReference = realAt(p);
        if (!plistcheck::dateIsWritable(sinceReference)) {
          why_ = kDateOutOfRange;
          return false;
        }
        out = Plist(Date::fromTimeIntervalSinceReferenceDate(sinceReference));
        return true;
      }
      case 0x4: {
        std::uint64_t start = 0, n = 0;
        if (!countOf(off, start, n) || !fits(start, n)) return false;
        out = Plist(Bytes(d_ + start, static_cast<std::size_t>(n)));
        return true;
      }
      case 0x5:
      case 0x6: {
        std::string s;
        if (!text(off, s)) return false;
        out = Plist(std::move(s));
        return true;
      }
      case 0x8: {
        // 1 to 16 bytes, read as libplist reads them: of more than 8 bytes
        // the last 8 count; the value holds at most 32 bits.
        const unsigned width = low + 1;
        if (!fits(off + 1, width)) return false;
        const unsigned counted = width > 8 ? 8 : width;
        const std::uint64_t v = readBigEndian(p + (width - counted), counted);
        if (v > std::numeric_limits<std::uint32_t>::max()) return false;
        out = Plist(PlistUID{v});
        return true;
      }
      case 0xA:
      case 0xC: {  // a set reads as an array
        std::uint64_t start = 0, n = 0;
        if (!countOf(off, start, n) || n > (table_ - start) / layout_.refSize) return false;
        Plist::Array items(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i)
          if (!readInto(reference(start + i * layout_.refSize), depth + 1, items[i])) return false;
        out = Plist(std::move(items));
        return true;
      }
      case 0xD: return dictionary(off, depth, out);
      default: return false;
    }
  }

  bool dictionary(std::uint64_t off, int depth, Plist& out) {
    std::uint64_t start = 0, n = 0;
    if (!countOf(off, start, n) || n > (table_ - start) / layout_.refSize / 2) return false;
    Plist::Dictionary entries;
    entries.reserve(static_cast<std::size_t>(n));
    std::string_view ascii;
    std::string converted;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t keyOff = 0;
      if (!offsetOf(reference(start + i * layout_.refSize), keyOff)) return false;
      if (!text(keyOff, ascii, converted)) {
        if (why_ == kTextNotUTF8) why_ = kKeyNotUTF8;
        return false;
      }
      // A repeated key keeps its place, with the last value.
      Plist& value = entries[ascii.data() ? ascii : std::string_view(converted)];
      if (!readInto(reference(start + (n + i) * layout_.refSize), depth + 1, value)) return false;
    }
    // A binary document holds UIDs of its own: a "CF$UID" dictionary is a dictionary.
    out = Plist(std::move(entries));
    return true;
  }

  static double realAt(const std::uint8_t* p) {
    const std::uint64_t bits = readBigEndian(p, 8);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  ByteView data_;
  int maxDepth_;
  plistcheck::BinaryLayout layout_;
  const std::uint8_t* d_ = nullptr;
  std::uint64_t table_ = 0;
  std::vector<Plist> read_;   // per object, its value once read
  std::vector<bool> isRead_;  // per object, whether it was read
  mutable const char* why_ = kNotReadable;  // set by the const readers too
};

}  // namespace

std::optional<Plist> readBinaryDirect(ByteView data, int maxDepth, std::string* why) {
  DirectReader reader(data, maxDepth);
  auto value = reader.run();
  if (!value && why) *why = reader.why();
  return value;
}

bool identical(const Plist& a, const Plist& b) {
  if (a.type() != b.type() || a.isUnsignedInteger() != b.isUnsignedInteger()) return false;
  auto sameBits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  if (a.isReal()) return sameBits(*a.asReal(), *b.asReal());
  if (a.isDate()) return sameBits(a.asDate()->secondsSince1970, b.asDate()->secondsSince1970);
  if (const Plist::Array* items = a.asArray()) {
    const Plist::Array& others = *b.asArray();
    if (items->size() != others.size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i)
      if (!identical((*items)[i], others[i])) return false;
    return true;
  }
  if (const Plist::Dictionary* entries = a.asDictionary()) {
    const Plist::Dictionary& others = *b.asDictionary();
    if (entries->size() != others.size()) return false;
    auto other = others.begin();
    for (const auto& [key, value] : *entries) {
      if (key != other->first || !identical(value, other->second)) return false;
      ++other;
    }
    return true;
  }
  return a == b;
}

}  // namespace pf::plistread
