#pragma once

// Binary property lists built object by object, for documents no writer
// makes: objects shared by many references, hand-made markers, hostile
// shapes. Object 0 is the top one; references are 2 bytes wide.
//
//   lwtest::BinaryPlistBuilder b;
//   auto top = b.array({});              // object 0
//   b.fill(top, b.array({b.string("x"), b.string("x")}));

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/foundation/Bytes.h"

namespace lwtest {

class BinaryPlistBuilder {
 public:
  using Ref = std::uint16_t;

  Ref string(std::string_view ascii);
  Ref data(std::size_t size, std::uint8_t fill = 0x5A);
  Ref integer(std::uint32_t value);
  Ref uid(std::uint8_t value);
  Ref array(const std::vector<Ref>& items);
  Ref dictionary(const std::vector<std::pair<Ref, Ref>>& entries);
  // An object given whole, marker included.
  Ref raw(pf::Bytes object);
  // Gives the object at REF (made as a placeholder) the contents of SOURCE,
  // so that an object may refer to objects made after it.
  void fill(Ref ref, Ref source);

  // The document: the objects in order, the offset table and the trailer.
  pf::Bytes bytes() const;

 private:
  Ref add(pf::Bytes object);
  std::vector<pf::Bytes> objects_;
};

// Arrays that each hold the one below twice, LEVELS deep, over a one-letter
// string: 2^LEVELS leaves once every reference is expanded, from a few
// bytes an array. Made by BUILDER; answers the top array.
BinaryPlistBuilder::Ref doublingArrays(BinaryPlistBuilder& builder, int levels);

// A leaf of KIND (0x40 data, 0x50 ASCII text, 0x60 UTF-16 text) holding
// COUNT bytes or units, given whole for raw().
pf::Bytes leafObject(std::uint8_t kind, std::size_t count);

// A peer's suite: {"kept": 1, "junk": LEVELS levels of arrays that each hold
// the one below twice over LEAF (given whole)} and an object of UNUSED bytes
// nothing references. Its leaf, expanded, may stand for more bytes than the
// reader's fixed allowance: the document then reads only thanks to its
// unused bytes, which count toward the allowance per byte.
pf::Bytes fatLeafSuite(const pf::Bytes& leaf, int levels, std::size_t unused);

// A document of about 7.7 KB: an array of doublingArrays(19) and padding
// data, small enough to be read today within every expansion limit, yet a
// million objects once expanded.
pf::Bytes doublingList();
// The same list with OBJECT (given whole, marker included) after the padding.
pf::Bytes doublingList(const pf::Bytes& object);

// A keyed archive whose root is an empty NSArray and whose top dictionary
// also holds doublingArrays(19) and the same padding under "LWPadding":
// what an unarchiver reads (and never decodes) of a hostile item.
pf::Bytes doublingArchive();
// The same archive with OBJECT (given whole) after the padding.
pf::Bytes doublingArchive(const pf::Bytes& object);

// A list of 1,990,000 references to one empty array (about 4 MB, as many
// objects once expanded as the document has bytes, within every limit),
// then OBJECT (given whole); and a keyed archive holding that list beside an
// empty NSArray root, as doublingArchive does.
pf::Bytes wideList(const pf::Bytes& object);
pf::Bytes wideArchive(const pf::Bytes& object);

}  // namespace lwtest
