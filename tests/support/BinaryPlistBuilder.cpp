/*
 * Encodes binary property lists by hand and builds documents whose shared references expand to far
 * more objects than they store. The encoders join a marker and its payload and pass the bytes to
 * add, which answers the object's index as its reference; bytes later lays the objects out in that
 * order and derives their offsets. Since object 0 is the top, the document functions first make an
 * empty placeholder, then build the contents and copy them into it with fill.
 */
#include "tests/support/BinaryPlistBuilder.h"

#include <cassert>

namespace lwtest {
namespace {

// Nineteen levels reach the string 2^19 = 524288 times through 524287 expanded arrays, 1048575
// objects in all, while the document stores 20.
constexpr int kDoublingLevels = 19;
// With this much data doublingList() without an object comes to 7745 bytes: 8 of header, 7613 of
// objects, 92 of offsets for 23 objects and 32 of trailer.
constexpr std::size_t kPadding = 7500;

// Writes the low WIDTH bytes of VALUE, highest first, and drops whatever lies above them: 0x00E9
// in width 2 gives 00 E9.
void appendBigEndian(pf::Bytes& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A marker of KIND with COUNT, extended by an integer object when it does
// not fit the low nibble.
pf::Bytes counted(std::uint8_t kind, std::size_t count) {
  // A low nibble of 0x0F announces a separate count, so 14 is the largest that fits. A string of
  // 26 bytes starts 5F 12 00 00 00 1A, where 12 marks a 4-byte integer.
  if (count < 0x0F) return pf::Bytes{std::uint8_t(kind | count)};
  pf::Bytes marker{std::uint8_t(kind | 0x0F), 0x12};
  appendBigEndian(marker, count, 4);
  return marker;
}

}  // namespace

BinaryPlistBuilder::Ref BinaryPlistBuilder::add(pf::Bytes object) {
  // References are written in 2 bytes, so an index has to stay within 16 bits.
  assert(objects_.size() < 0xFFFF);
  objects_.push_back(std::move(object));
  return Ref(objects_.size() - 1);
}

BinaryPlistBuilder::Ref BinaryPlistBuilder::string(std::string_view ascii) {
  pf::Bytes object = counted(0x50, ascii.size());
  object.append(pf::Bytes::fromString(std::string(ascii)));
  return add(std::move(object));
}

BinaryPlistBuilder::Ref BinaryPlistBuilder::data(std::size_t size, std::uint8_t fill) {
  pf::Bytes object = counted(0x40, size);
  object.append(pf::Bytes(size, fill));
  return add(std::move(object));
}

BinaryPlistBuilder::Ref BinaryPlistBuilder::integer(std::uint32_t value) {
  pf::Bytes object{0x12};
  appendBigEndian(object, value, 4);
  return add(std::move(object));
}

BinaryPlistBuilder::Ref BinaryPlistBuilder::raw(pf::Bytes object) { return add(std::move(object)); }

// The low nibble of 0x80 holds the uid's length less one, hence one byte here.
BinaryPlistBuilder::Ref BinaryPlistBuilder::uid(std::uint8_t value) { return add(pf::Bytes{0x80, value}); }

BinaryPlistBuilder::Ref BinaryPlistBuilder::array(const std::vector<Ref>& items) {
  pf::Bytes object = counted(0xA0, items.size());
  for (Ref item : items) appendBigEndian(object, item, 2);
  return add(std::move(object));
}

BinaryPlistBuilder::Ref BinaryPlistBuilder::dictionary(const std::vector<std::pair<Ref, Ref>>& entries) {
  pf::Bytes object = counted(0xD0, entries.size());
  // The format wants every key reference before the first value reference, so the pairs are split
  // over two passes.
  for (const auto& entry : entries) appendBigEndian(object, entry.first, 2);
  for (const auto& entry : entries) appendBigEndian(object, entry.second, 2);
  return add(std::move(object));
}

// Copies the bytes, so SOURCE stays in the document as a second, normally unreferenced object. An
// unknown reference throws std::out_of_range.
void BinaryPlistBuilder::fill(Ref ref, Ref source) { objects_.at(ref) = objects_.at(source); }

pf::Bytes BinaryPlistBuilder::bytes() const {
  pf::Bytes out = pf::Bytes::fromString("bplist00");
  std::vector<std::uint64_t> offsets;
  for (const pf::Bytes& object : objects_) {
    // Offsets count from the start of the document, so the first object is at 8, just past the
    // header.
    offsets.push_back(out.size());
    out.append(object);
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
  // The trailer must be exactly 32 bytes, as readers find it from the end: 6 + 1 + 1 + 3 * 8. The
  // two sizes have to match the widths used for the offsets above and for references in array and
  // dictionary.
  pf::Bytes trailer(6, 0);
  trailer.push_back(4);  // offset size
  trailer.push_back(2);  // reference size
  appendBigEndian(trailer, objects_.size(), 8);
  appendBigEndian(trailer, 0, 8);  // the top object
  appendBigEndian(trailer, table, 8);
  out.append(trailer);
  return out;
}

// Zero levels answer the string itself. Each further level adds one 5-byte array: a marker and the
// same reference twice.
BinaryPlistBuilder::Ref doublingArrays(BinaryPlistBuilder& builder, int levels) {
  BinaryPlistBuilder::Ref below = builder.string("x");
  for (int i = 0; i < levels; ++i) below = builder.array({below, below});
  return below;
}

pf::Bytes leafObject(std::uint8_t kind, std::size_t count) {
  pf::Bytes object = counted(kind, count);
  for (std::size_t i = 0; i < count; ++i) {
    // COUNT is in UTF-16 units here, so the payload takes twice as many bytes.
    if (kind == 0x60) {
      appendBigEndian(object, 0x00E9, 2);  // é, three bytes as UTF-8
    } else {
      object.push_back(kind == 0x40 ? std::uint8_t(i) : std::uint8_t('a' + i % 26));
    }
  }
  return object;
}

pf::Bytes fatLeafSuite(const pf::Bytes& leaf, int levels, std::size_t unused) {
  BinaryPlistBuilder b;
  const auto top = b.dictionary({});
  BinaryPlistBuilder::Ref below = b.raw(leaf);
  for (int i = 0; i < levels; ++i) below = b.array({below, below});
  b.fill(top, b.dictionary({{b.string("kept"), b.integer(1)}, {b.string("junk"), below}}));
  // Added last and referenced by nothing, it lengthens the document without changing what the top
  // object expands to.
  b.data(unused, 0);
  return b.bytes();
}

namespace {

// The doubling arrays and the padding, then OBJECT when there is one.
BinaryPlistBuilder::Ref doublingAndPadding(BinaryPlistBuilder& b, const pf::Bytes* object) {
  std::vector<BinaryPlistBuilder::Ref> items{doublingArrays(b, kDoublingLevels), b.data(kPadding)};
  if (object) items.push_back(b.raw(*object));
  return b.array(items);
}

// A list of kWideReferences references to one empty array, then OBJECT.
constexpr std::size_t kWideReferences = 1990000;
BinaryPlistBuilder::Ref wideAndObject(BinaryPlistBuilder& b, const pf::Bytes* object) {
  const auto empty = b.array({});
  // The parentheses ask for that many copies of one reference. They take 2 bytes each, 3980000 in
  // all, yet add a single object, far from the limit in add.
  std::vector<BinaryPlistBuilder::Ref> items{b.array(std::vector<BinaryPlistBuilder::Ref>(kWideReferences, empty))};
  if (object) items.push_back(b.raw(*object));
  return b.array(items);
}

using Beside = BinaryPlistBuilder::Ref (*)(BinaryPlistBuilder&, const pf::Bytes*);

pf::Bytes listHolding(Beside beside, const pf::Bytes* object) {
  BinaryPlistBuilder b;
  // Has to come before BESIDE adds anything, or another object would become number 0.
  const auto top = b.array({});
  b.fill(top, beside(b, object));
  return b.bytes();
}

pf::Bytes archiveHolding(Beside beside, const pf::Bytes* object) {
  BinaryPlistBuilder b;
  const auto top = b.dictionary({});
  const auto classEntry = b.dictionary({{b.string("$classname"), b.string("NSArray")},
                                        {b.string("$classes"), b.array({b.string("NSArray"), b.string("NSObject")})}});
  // Uids are positions in the "$objects" array below, not builder references: 0 is "$null", 1 this
  // root and 2 the class entry. Reordering that array means changing the uids too.
  const auto root = b.dictionary({{b.string("$class"), b.uid(2)}, {b.string("NS.objects"), b.array({})}});
  const auto objects = b.array({b.string("$null"), root, classEntry});
  b.fill(top, b.dictionary({{b.string("$version"), b.integer(100000)},
                            {b.string("$archiver"), b.string("NSKeyedArchiver")},
                            {b.string("$top"), b.dictionary({{b.string("root"), b.uid(1)}})},
                            {b.string("$objects"), objects},
                            {b.string("LWPadding"), beside(b, object)}}));
  return b.bytes();
}

}  // namespace

pf::Bytes doublingList() { return listHolding(doublingAndPadding, nullptr); }
pf::Bytes doublingList(const pf::Bytes& object) { return listHolding(doublingAndPadding, &object); }
pf::Bytes doublingArchive() { return archiveHolding(doublingAndPadding, nullptr); }
pf::Bytes doublingArchive(const pf::Bytes& object) { return archiveHolding(doublingAndPadding, &object); }
pf::Bytes wideList(const pf::Bytes& object) { return listHolding(wideAndObject, &object); }
pf::Bytes wideArchive(const pf::Bytes& object) { return archiveHolding(wideAndObject, &object); }

}  // namespace lwtest
