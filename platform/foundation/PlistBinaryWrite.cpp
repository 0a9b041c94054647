// The binary writer (see PlistWriters.h), in three passes: every distinct
// item becomes one node (a leaf by its encoded bytes, a container by the
// nodes it holds; contents a value shares are met once, by address), the
// nodes are numbered in the order a walk from the top first meets them, and
// written in that order. Nothing depends on where the value lies in memory.
// The writer's scratch (the nodes, what they hold, the tables) lives in an
// arena dropped whole, whose blocks are kept between writes up to a bound:
// a domain rewritten at every synchronize would otherwise have its scratch
// mapped afresh each time, which costs more than the writing itself.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory_resource>
#include <new>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/StringValue.h"
#include "platform/foundation/detail/PlistChecks.h"
#include "platform/foundation/detail/PlistWriters.h"

namespace pf::plistwrite {
namespace {

using plistcheck::setError;

// Blocks for the writers' arenas: a block given back is kept for the next
// write while all kept come to at most kKeptBytes, else returned at once.
class KeptBlocks final : public std::pmr::memory_resource {
 public:
  static KeptBlocks& shared() {
    static auto* blocks = new KeptBlocks();
    return *blocks;
  }

 private:
  static constexpr std::size_t kKeptBytes = std::size_t(16) << 20;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    {
      MutexLock lock(mutex_);
      // A kept block of the size asked (an arena asks the same sizes each write) or up to twice it.
      if (auto it = kept_.lower_bound({bytes, alignment});
          it != kept_.end() && it->first.first <= bytes * 2 && it->first.second == alignment) {
        void* block = it->second;
        sizes_.emplace(block, it->first.first);  // may throw: nothing changed yet
        keptBytes_ -= it->first.first;
        kept_.erase(it);
        return block;
      }
    }
    return ::operator new(bytes, std::align_val_t(alignment));
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    MutexLock lock(mutex_);
    // A block handed out from the kept ones may be larger than the arena knows.
    if (auto it = sizes_.find(block); it != sizes_.end()) {
      bytes = it->second;
      sizes_.erase(it);
    }
    // Never throws (an arena gives its blocks back as it is destroyed): a
    // block there is no room to note is returned at once.
    if (keptBytes_ + bytes <= kKeptBytes) {
      try {
        kept_.emplace(std::pair{bytes, alignment}, block);
        keptBytes_ += bytes;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    ::operator delete(block, std::align_val_t(alignment));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  Mutex mutex_;
  std::multimap<std::pair<std::size_t, std::size_t>, void*> kept_ PF_GUARDED_BY(mutex_);
  std::map<void*, std::size_t> sizes_ PF_GUARDED_BY(mutex_);  // blocks handed out larger than asked
  std::size_t keptBytes_ PF_GUARDED_BY(mutex_) = 0;
};

using plistcheck::kSaturated;
using plistcheck::saturatedSum;

void appendBigEndian(std::string& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
}

// MARKER, then D as an 8-byte big-endian double (a real or a date).
void appendDouble(std::string& out, char marker, double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  out.push_back(marker);
  appendBigEndian(out, bits, 8);
}

// The width in bytes (1, 2, 4 or 8) that holds VALUE.
unsigned widthFor(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

// A non-negative integer object below 2^63 in its smallest width.
void appendUnsigned(std::string& out, std::uint64_t value) {
  const unsigned width = widthFor(value);
  out.push_back(static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
  appendBigEndian(out, value, width);
}

// The marker of KIND with the count N, extended by an integer object when
// N does not fit its low nibble.
void appendCounted(std::string& out, std::uint8_t kind, std::uint64_t n) {
  if (n < 0x0F) {
    out.push_back(static_cast<char>(kind | n));
    return;
  }
  out.push_back(static_cast<char>(kind | 0x0F));
  appendUnsigned(out, n);
}

// Valid UTF-8 TEXT as big-endian UTF-16 units; answers the number of units.
std::uint64_t appendUTF16(std::string& out, std::string_view text) {
  std::uint64_t units = 0;
  auto unit = [&](std::uint32_t u) {
    appendBigEndian(out, u, 2);
    ++units;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code < 0x10000) {
      unit(code);
    } else {
      code -= 0x10000;
      unit(0xD800 | (code >> 10));
      unit(0xDC00 | (code & 0x3FF));
    }
  }
  return units;
}

class Writer {
 public:
  Writer(int maxDepth, std::string* error) : maxDepth_(maxDepth), error_(error) {}

  // Makes the nodes of TOP and numbers them; false (with the reason) for a
  // value a property list cannot hold.
  bool prepare(const Plist& top) {
    const auto root = node(top, 0);
    if (!root) return false;
    expandedObjects_ = nodes_[*root].objects;
    expandedBytes_ = nodes_[*root].expandedBytes;
    index_.assign(nodes_.size(), kUnnumbered);
    number(*root);
    return true;
  }

  // Where the objects end, how wide references and offsets are and the size
  // of the document without room.
  struct Layout {
    std::uint64_t objectsEnd = 8, lastOffset = 8, size = 0;
    unsigned refSize = 1, offsetSize = 1;
  };
  // Once prepared: the layout, and the document with ROOM bytes left empty
  // after the objects, which the reader counts toward the expansion it allows.
  Layout layout() const;
  Bytes emit(const Layout& l, std::uint64_t room) const;

  // Once prepared: the objects and the string and data bytes of the value
  // with every reference expanded, as the reader counts them.
  std::uint64_t expandedObjects() const { return expandedObjects_; }
  std::uint64_t expandedBytes() const { return expandedBytes_; }

 private:
  static constexpr std::uint32_t kUnnumbered = ~std::uint32_t{0};

  // BYTES and ITEMS are in the arena once the node is added.
  struct Node {
    std::string_view bytes;                // a leaf: its encoding; a container: its marker and count
    std::string_view payload;              // a leaf: what follows BYTES, seen where the value holds it
    std::span<const std::uint32_t> items;  // a container's items (a dictionary's keys, then its values)
    bool container = false;
    std::uint32_t height = 0;
    std::uint64_t objects = 1, expandedBytes = 0;
  };
  // What makes a node equal to another: its bytes, then its payload (a leaf) or its items (a container).
  struct Identity {
    std::string_view head, payload;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& id) const {
      const std::hash<std::string_view> h;
      return h(id.head) * 31 + h(id.payload);
    }
  };
  // A container is equal to another by its marker, count and items.
  static Identity identityOf(const Node& n) {
    if (!n.container) return {n.bytes, n.payload};
    return {n.bytes, {reinterpret_cast<const char*>(n.items.data()), n.items.size_bytes()}};
  }

  bool fail(const char* message) {
    setError(error_, message);
    return false;
  }

  // TEXT copied into the arena.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* at = static_cast<char*>(arena_.allocate(text.size(), 1));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }
  std::span<const std::uint32_t> keep(std::span<const std::uint32_t> items) {
    if (items.empty()) return {};
    auto* at = static_cast<std::uint32_t*>(arena_.allocate(items.size_bytes(), alignof(std::uint32_t)));
    std::memcpy(at, items.data(), items.size_bytes());
    return {at, items.size()};
  }

  // The node for N (a leaf's bytes or a finished container, its views on
  // the caller's storage), or the equal one made before.
  std::optional<std::uint32_t> add(Node n) {
    if (auto found = interned_.find(identityOf(n)); found != interned_.end()) return found->second;
    if (nodes_.size() >= kUnnumbered) {
      fail("property list holds too many objects to be written");
      return std::nullopt;
    }
    n.bytes = keep(n.bytes);
    n.items = keep(n.items);
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(n);
    interned_.emplace(identityOf(n), id);
    return id;
  }

  // A leaf of BYTES, then PAYLOAD (which the value keeps while it is written).
  std::optional<std::uint32_t> leaf(std::string_view bytes, std::string_view payload = {},
                                    std::uint64_t expandedBytes = 0) {
    Node n;
    n.bytes = bytes;
    n.payload = payload;
    n.expandedBytes = expandedBytes;
    return add(std::move(n));
  }

  std::optional<std::uint32_t> text(std::string_view s, bool isKey) {
    if (s.find('\0') != std::string_view::npos || !isValidUTF8(s)) {
      fail(isKey ? "a key containing NUL or not UTF-8 cannot be written to a property list"
           : s.find('\0') != std::string_view::npos
               ? "a string containing NUL cannot be written to a property list"
               : "a string that is not UTF-8 cannot be written to a property list");
      return std::nullopt;
    }
    std::string bytes;
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      appendCounted(bytes, 0x50, s.size());
      return leaf(bytes, s, s.size());
    }
    std::string units;
    units.reserve(s.size() * 2);
    const std::uint64_t n = appendUTF16(units, s);
    appendCounted(bytes, 0x60, n);
    bytes += units;
    return leaf(bytes, {}, n * 3);
  }

  std::optional<std::uint32_t> scalar(const Plist& value) {
    std::string bytes;
    switch (value.type()) {
      case Plist::Type::Bool: bytes.push_back(*value.asBool() ? '\x09' : '\x08'); break;
      case Plist::Type::Integer:
        if (auto i = value.asInt64()) {
          if (*i >= 0) {
            appendUnsigned(bytes, static_cast<std::uint64_t>(*i));
          } else {
            bytes.push_back('\x13');
            appendBigEndian(bytes, static_cast<std::uint64_t>(*i), 8);
          }
        } else {
          // 2^63 and above: a 16-byte integer whose upper half is zero.
          bytes.push_back('\x14');
          appendBigEndian(bytes, 0, 8);
          appendBigEndian(bytes, *value.asUInt64(), 8);
        }
        break;
      case Plist::Type::Real: {
        // Four bytes when a float holds the value exactly.
        const double d = *value.asReal();
        const bool asFloat = std::isinf(d) || (std::isfinite(d) && std::fabs(d) <= FLT_MAX &&
                                               static_cast<double>(static_cast<float>(d)) == d);
        if (asFloat) {
          const float f = static_cast<float>(d);
          std::uint32_t bits = 0;
          std::memcpy(&bits, &f, sizeof bits);
          bytes.push_back('\x22');
          appendBigEndian(bytes, bits, 4);
        } else {
          appendDouble(bytes, '\x23', d);
        }
        break;
      }
      case Plist::Type::Date: {
        const double sinceReference = value.asDate()->timeIntervalSinceReferenceDate();
        if (!plistcheck::dateIsWritable(sinceReference)) {
          fail("date is out of the range a property list can hold");
          return std::nullopt;
        }
        appendDouble(bytes, '\x33', sinceReference);
        break;
      }
      case Plist::Type::UID: {
        // Readers take UIDs of up to 32 bits.
        const std::uint64_t uid = value.asUID()->value;
        if (uid > std::numeric_limits<std::uint32_t>::max()) {
          fail("a UID beyond 32 bits cannot be written to a property list");
          return std::nullopt;
        }
        const unsigned width = widthFor(uid);
        bytes.push_back(static_cast<char>(0x80 | (width - 1)));
        appendBigEndian(bytes, uid, width);
        break;
      }
      default: fail("a null value cannot be written to a property list"); return std::nullopt;
    }
    return leaf(bytes);
  }

  // A container of the items made so far (a dictionary's keys and values).
  std::optional<std::uint32_t> container(std::uint8_t kind, std::uint64_t count, std::span<const std::uint32_t> items) {
    Node n;
    n.container = true;
    std::string bytes;
    appendCounted(bytes, kind, count);
    for (std::uint32_t item : items) {
      const Node& child = nodes_[item];
      n.height = std::max(n.height, child.height + 1);
      n.objects = saturatedSum(n.objects, child.objects);
      n.expandedBytes = saturatedSum(n.expandedBytes, child.expandedBytes);
    }
    n.bytes = bytes;
    n.items = items;
    return add(n);
  }

  // The node of VALUE met DEPTH levels below the top.
  std::optional<std::uint32_t> node(const Plist& value, int depth) {
    if (depth > maxDepth_) {
      fail("property list is nested too deeply");
      return std::nullopt;
    }
    const void* address = value.isString()       ? static_cast<const void*>(value.asString())
                          : value.isData()       ? static_cast<const void*>(value.asData())
                          : value.isArray()      ? static_cast<const void*>(value.asArray())
                          : value.isDictionary() ? static_cast<const void*>(value.asDictionary())
                                                 : nullptr;
    if (address) {
      if (auto met = byAddress_.find(address); met != byAddress_.end()) {
        // Met before higher up: its nesting counts from here too.
        if (depth + nodes_[met->second].height > std::uint64_t(maxDepth_)) {
          fail("property list is nested too deeply");
          return std::nullopt;
        }
        return met->second;
      }
    }
    std::optional<std::uint32_t> made;
    if (const std::string* s = value.asString()) {
      made = text(*s, false);
    } else if (const Bytes* d = value.asData()) {
      std::string bytes;
      appendCounted(bytes, 0x40, d->size());
      made = leaf(bytes, std::string_view(reinterpret_cast<const char*>(d->data()), d->size()), d->size());
    } else if (const Plist::Array* items = value.asArray()) {
      std::pmr::vector<std::uint32_t> refs(&arena_);
      refs.reserve(items->size());
      for (const Plist& item : *items) {
        auto ref = node(item, depth + 1);
        if (!ref) return std::nullopt;
        refs.push_back(*ref);
      }
      made = container(0xA0, items->size(), refs);
    } else if (const Plist::Dictionary* entries = value.asDictionary()) {
      std::pmr::vector<std::uint32_t> refs(entries->size() * 2, &arena_);
      std::size_t i = 0;
      for (const auto& [key, item] : *entries) {
        if (depth + 1 > maxDepth_) {
          fail("property list is nested too deeply");
          return std::nullopt;
        }
        auto keyRef = text(key, true);
        if (!keyRef) return std::nullopt;
        auto ref = node(item, depth + 1);
        if (!ref) return std::nullopt;
        refs[i] = *keyRef;
        refs[entries->size() + i] = *ref;
        ++i;
      }
      made = container(0xD0, entries->size(), refs);
    } else {
      made = scalar(value);
    }
    if (made && address) byAddress_.emplace(address, *made);
    return made;
  }

  // Numbers the nodes from ID on in the order a walk first meets them.
  void number(std::uint32_t id) {
    if (index_[id] != kUnnumbered) return;
    index_[id] = static_cast<std::uint32_t>(order_.size());
    order_.push_back(id);
    for (std::uint32_t item : nodes_[id].items) number(item);
  }

  int maxDepth_;
  std::string* error_;
  mutable std::pmr::monotonic_buffer_resource arena_{&KeptBlocks::shared()};
  std::pmr::vector<Node> nodes_{&arena_};
  std::pmr::unordered_map<Identity, std::uint32_t, IdentityHash> interned_{&arena_};
  std::pmr::unordered_map<const void*, std::uint32_t> byAddress_{&arena_};
  std::pmr::vector<std::uint32_t> index_{&arena_};  // per node, its number in the document
  std::pmr::vector<std::uint32_t> order_{&arena_};  // the nodes in the document's order
  std::uint64_t expandedObjects_ = 0, expandedBytes_ = 0;
};

Writer::Layout Writer::layout() const {
  Layout l;
  l.refSize = widthFor(order_.size() - 1);
  for (std::uint32_t id : order_) {
    l.lastOffset = l.objectsEnd;
    l.objectsEnd += nodes_[id].bytes.size() + nodes_[id].payload.size() + nodes_[id].items.size() * l.refSize;
  }
  l.offsetSize = widthFor(l.lastOffset);
  l.size = l.objectsEnd + order_.size() * l.offsetSize + 32;
  return l;
}

Bytes Writer::emit(const Layout& l, std::uint64_t room) const {
  const unsigned refSize = l.refSize, offsetSize = l.offsetSize;
  std::pmr::vector<std::uint64_t> offsets(&arena_);
  offsets.reserve(order_.size());
  std::uint64_t at = 8;
  for (std::uint32_t id : order_) {
    offsets.push_back(at);
    at += nodes_[id].bytes.size() + nodes_[id].payload.size() + nodes_[id].items.size() * refSize;
  }
  const std::uint64_t table = at + room;
  Bytes out;
  out.reserve(l.size + room);
  std::string small = "bplist00";  // what is written next, a few bytes at a time
  auto flush = [&] {
    out.append(ByteView(small));
    small.clear();
  };
  for (std::uint32_t id : order_) {
    const Node& n = nodes_[id];
    small += n.bytes;
    if (!n.payload.empty()) {
      flush();
      out.append(ByteView(n.payload));
    }
    for (std::uint32_t item : n.items) appendBigEndian(small, index_[item], refSize);
    if (small.size() >= 4096) flush();
  }
  flush();
  out.resize(out.size() + room);
  for (std::uint64_t offset : offsets) appendBigEndian(small, offset, offsetSize);
  small.append(6, '\0');
  small.push_back(static_cast<char>(offsetSize));
  small.push_back(static_cast<char>(refSize));
  appendBigEndian(small, order_.size(), 8);
  appendBigEndian(small, 0, 8);  // the top object
  appendBigEndian(small, table, 8);
  flush();
  return out;
}

// Whether BYTES pass the reader's checks; the reason in WHY when not.
bool readsBack(const Bytes& bytes, int maxDepth, std::string& why) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    why = "property list data is too large";
    return false;
  }
  return plistcheck::checkBinary(bytes, maxDepth, &why);
}

}  // namespace

std::optional<Bytes> writeBinary(const Plist& value, int maxDepth, std::string* error) {
  // The rule: a value is written once, in its shared form, and reads back at
  // the size the reader's allowance asks of it; when the allowance per byte of
  // document (objects, or string and data bytes) is all the shared form lacks,
  // the bytes it lacks are left empty after the objects (so what was read is
  // written back at about the size it was read); nothing is ever spelled out
  // per reference, and a value no size lets read is refused before a document
  // is made.
  Writer writer(maxDepth, error);
  if (!writer.prepare(value)) return std::nullopt;
  const std::uint64_t objects = writer.expandedObjects(), bytes = writer.expandedBytes();
  if (objects > plistcheck::kMaxExpandedObjects) {
    setError(error, "a property list that would not read back cannot be written (it expands to too many objects)");
    return std::nullopt;
  }
  // The size the reader's allowances ask for: objects at kExpansionPerByte a
  // byte beyond a fixed allowance, string and data bytes beyond a fixed
  // allowance one a byte.
  const std::uint64_t forObjects =
      objects > plistcheck::kExpansionAllowanceObjects
          ? (objects - plistcheck::kExpansionAllowanceObjects + plistcheck::kExpansionPerByte - 1) /
                plistcheck::kExpansionPerByte
          : 0;
  const std::uint64_t forBytes = bytes > plistcheck::kMaxExpandedBytes ? bytes - plistcheck::kMaxExpandedBytes : 0;
  const Writer::Layout layout = writer.layout();
  const std::uint64_t size = layout.size, needed = std::max({size, forObjects, forBytes});
  if (needed > std::numeric_limits<std::uint32_t>::max()) {
    setError(error, "a property list that would not read back cannot be written (property list data is too large)");
    return std::nullopt;
  }
  Bytes written = writer.emit(layout, needed - size);
  std::string why;
  if (readsBack(written, maxDepth, why)) return written;
  setError(error, "a property list that would not read back cannot be written (" + why + ")");
  return std::nullopt;
}

}  // namespace pf::plistwrite
