#pragma once

// Checks run on property-list data before it is parsed: libplist 2.2's
// parsers and tree functions recurse without a limit, copy shared binary
// objects for every reference and keep integer and date texts they cannot
// represent.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.h"

namespace pf::plistcheck {

// Sizes and expanded totals stop here, far past every limit, so that they never wrap.
inline constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;
inline std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b) { return std::min(kSaturated, a + b); }
inline std::uint64_t saturatedProduct(std::uint64_t a, std::uint64_t b) {
  return b && a > kSaturated / b ? kSaturated : a * b;
}

// Sets *error when asked for one.
inline void setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

// The big-endian unsigned number in the N bytes at P.
inline std::uint64_t readBigEndian(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The trailer of a binary property list and the reads every walk over its
// objects makes.
struct BinaryLayout {
  const std::uint8_t* d = nullptr;
  std::uint64_t size = 0;
  unsigned offsetSize = 0, refSize = 0;
  std::uint64_t count = 0, top = 0, table = 0;  // table: where the offset table starts

  // Reads the trailer of DATA; false when it is truncated or inconsistent.
  bool read(ByteView data) {
    d = data.data();
    size = data.size();
    if (size < 8 + 32) return false;
    const std::uint8_t* t = d + size - 32;
    offsetSize = t[6];
    refSize = t[7];
    count = readBigEndian(t + 8, 8);
    top = readBigEndian(t + 16, 8);
    table = readBigEndian(t + 24, 8);
    const std::uint64_t bodyEnd = size - 32;
    return offsetSize >= 1 && offsetSize <= 8 && refSize >= 1 && refSize <= 8 && count != 0 && top < count &&
           table >= 8 && table <= bodyEnd && count <= (bodyEnd - table) / offsetSize;
  }

  // The offset of object OBJ (below count), 0 when it lies outside the object area.
  std::uint64_t offsetOf(std::uint64_t obj) const {
    const std::uint64_t off = readBigEndian(d + table + obj * offsetSize, offsetSize);
    return off >= 8 && off < table ? off : 0;
  }

  // The reference at AT.
  std::uint64_t reference(std::uint64_t at) const { return readBigEndian(d + at, refSize); }

  // The count in the marker at OFF (extended by a 1- to 8-byte integer object
  // when its nibble is 0xF) and where the contents start.
  bool countOf(std::uint64_t off, std::uint64_t& start, std::uint64_t& n) const {
    n = d[off] & 0x0F;
    start = off + 1;
    if (n != 0x0F) return true;
    if (start >= table) return false;
    const std::uint8_t intMarker = d[start];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
    const unsigned width = 1u << (intMarker & 0x0F);
    if (start + 1 + width > table) return false;
    n = readBigEndian(d + start + 1, width);
    start += 1 + width;
    return true;
  }
};

// Seconds from 2001 to the first moment of the years 1, 1000 and 10000.
constexpr double kYear1 = -63113904000.0, kYear1000 = -31588531200.0, kYear10000 = 252423993600.0;

// A date the binary writer holds: years 0001..9999 (XML: 1000..9999).
inline bool dateIsWritable(double sinceReference) {
  return std::isfinite(sinceReference) && sinceReference >= kYear1 && sinceReference < kYear10000;
}

// A binary object may be referenced many times. The readers share it (the
// direct reader) or copy it (libplist), and whoever walks the value visits
// it once per reference: once expanded, a document may hold at most this
// many objects, and no more than a fixed multiple of its own size with a
// small allowance, so that a few hundred bytes never stand for millions of
// objects. Written documents share equal leaves and containers alike; where
// the multiple asks for a larger document, the writer leaves the bytes it
// lacks empty after the objects.
constexpr std::uint64_t kMaxExpandedObjects = 2'000'000;
constexpr std::uint64_t kExpansionPerByte = 256;
constexpr std::uint64_t kExpansionAllowanceObjects = 4096;
// ...and at most this many string and data bytes (UTF-16 text counted as the
// UTF-8 it becomes) beyond the document's own size: a written document may
// repeat a long string or data many times, and what copies it per reference
// (libplist's tree, the writer, the objects made from the value) stays
// bounded, while one large datum written once still reads.
constexpr std::uint64_t kMaxExpandedBytes = 64ull << 20;

// The XML road: libplist's parser reads some 15 MB a second, builds a tree
// of about six times the document and searches a dictionary's keys for every
// key it adds (quadratic in a dictionary's keys). XML spells out every
// reference, so these bound the document itself: larger documents, and
// dictionaries of more keys, are refused before parsing, and the XML writer
// refuses a value whose XML would pass them.
constexpr std::uint64_t kMaxXMLBytes = 32ull << 20;
constexpr std::size_t kMaxXMLDictionaryKeys = 65536;

inline std::uint64_t maxExpandedObjects(std::uint64_t documentSize) {
  return std::min(kMaxExpandedObjects, kExpansionPerByte * documentSize + kExpansionAllowanceObjects);
}

// Walks the object graph of a binary property list without recursion and
// refuses cycles, bad references, nesting deeper than maxDepth, expansion past
// the limits above, dictionary keys holding NUL and integers beyond 64 bits.
bool checkBinary(ByteView data, int maxDepth, std::string* error);

// Tokenizes an XML property list as libplist's parser does and answers the
// document with every <integer> and <date> text replaced by its canonical
// form (which libplist reads exactly), or nullopt when the document nests
// arrays and dictionaries deeper than maxDepth, holds a dictionary of more
// than kMaxXMLDictionaryKeys keys, a construct the scan cannot classify, or
// an integer or date that cannot be represented.
std::optional<std::string> canonicalXML(std::string_view xml, int maxDepth, std::string* error);

}  // namespace pf::plistcheck
