#pragma once

// Checks run on property-list data before libplist 2.2 parses it: its parsers
// and its tree functions recurse without a limit, copy shared binary objects
// for every reference and keep integer and date texts they cannot represent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.h"

namespace pf::plistcheck {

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

// Shared binary objects are copied for every reference: once expanded, a
// document may hold at most this many objects and this many string and data
// bytes (UTF-16 text counted as the UTF-8 it becomes).
constexpr std::uint64_t kMaxExpandedObjects = 2'000'000;
constexpr std::uint64_t kMaxExpandedBytes = 64ull << 20;

// Walks the object graph of a binary property list without recursion and
// refuses cycles, bad references, nesting deeper than maxDepth, expansion past
// the limits above, dictionary keys holding NUL and integers beyond 64 bits.
bool checkBinary(ByteView data, int maxDepth, std::string* error);

// Tokenizes an XML property list as libplist's parser does and answers the
// document with every <integer> and <date> text replaced by its canonical
// form (which libplist reads exactly), or nullopt when the document nests
// arrays and dictionaries deeper than maxDepth, holds a construct the scan
// cannot classify, or an integer or date that cannot be represented.
std::optional<std::string> canonicalXML(std::string_view xml, int maxDepth, std::string* error);

}  // namespace pf::plistcheck
