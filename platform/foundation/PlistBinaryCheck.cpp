// The structure check of binary property lists run before libplist parses
// them (see PlistChecks.h).

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/foundation/detail/PlistChecks.h"

namespace pf::plistcheck {
namespace {

class BinaryCheck {
 public:
  BinaryCheck(ByteView d, int maxDepth, std::string* error)
      : d_(d),
        maxDepth_(maxDepth),
        error_(error),
        maxObjects_(maxExpandedObjects(d.size())),
        maxBytes_(kMaxExpandedBytes + d.size()) {}

  bool run() {
    if (!readTrailer()) return false;
    // One allocation for what is kept per object, and room for the nesting
    // written documents have, so that the walk itself allocates nothing.
    nodes_.assign(count_, Node{});
    stack_.reserve(kStackReserve);
    return walk();
  }

 private:
  enum : std::uint8_t { kNew, kOnStack, kDone };
  static constexpr std::size_t kStackReserve = 16;
  // What is known of one object: where the walk is with it and, once done,
  // its height and expanded totals.
  struct Node {
    std::uint8_t state = kNew;
    std::uint32_t height = 0;
    std::uint64_t objects = 0, bytes = 0;
  };
  struct Frame {
    std::uint64_t obj, start, n, next;
    std::uint32_t maxChildHeight;
    std::uint64_t objects, bytes;  // expanded totals of this object and its children so far
  };

  bool fail(const char* message) {
    setError(error_, message);
    return false;
  }

  bool readTrailer() {
    if (d_.size() < 8 + 32) return fail("binary property list is truncated");
    if (!layout_.read(d_)) return fail("binary property list has a bad trailer");
    offsetSize_ = layout_.offsetSize;
    refSize_ = layout_.refSize;
    count_ = layout_.count;
    top_ = layout_.top;
    tableOffset_ = layout_.table;
    return true;
  }

  std::uint64_t offsetOf(std::uint64_t obj) const { return layout_.offsetOf(obj); }
  std::uint64_t reference(std::uint64_t at) const { return layout_.reference(at); }
  bool countOf(std::uint64_t off, std::uint64_t& start, std::uint64_t& n) const {
    return layout_.countOf(off, start, n);
  }

  // libplist aborts (an assertion) on a dictionary key holding NUL and cuts
  // other text short at one. Text is ASCII (0x5n) or UTF-16 (0x6n); the
  // parser refuses other key kinds.
  bool textHasNul(std::uint64_t obj) const {
    const std::uint64_t off = offsetOf(obj);
    if (!off) return true;
    const unsigned kind = d_[off] >> 4;
    if (kind != 0x5 && kind != 0x6) return false;
    std::uint64_t start = 0, chars = 0;
    if (!countOf(off, start, chars)) return true;
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (chars > (tableOffset_ - start) / unit) return true;
    if (unit == 1) return std::memchr(d_.data() + start, 0, chars) != nullptr;
    for (std::uint64_t i = 0; i < chars; ++i) {
      if (d_[start + 2 * i] == 0 && d_[start + 2 * i + 1] == 0) return true;
    }
    return false;
  }

  // Whether N big-endian UTF-16 units from START pair every surrogate: a lone
  // one is no character, and libplist reads the whole text as empty.
  bool utf16IsWellFormed(std::uint64_t start, std::uint64_t n) const {
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto unit = readBigEndian(d_.data() + start + 2 * i, 2);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 == n) return false;
        const auto next = readBigEndian(d_.data() + start + 2 * (i + 1), 2);
        if (next < 0xDC00 || next > 0xDFFF) return false;
        ++i;
      }
    }
    return true;
  }

  // Reads one object's marker: its references (containers) and the string or
  // data bytes it holds itself.
  bool inspect(std::uint64_t obj, Frame& f) {
    const std::uint64_t off = offsetOf(obj);
    if (!off) return fail("binary property list has a bad object");
    const std::uint8_t marker = d_[off];
    const unsigned kind = marker >> 4;
    f = Frame{obj, off + 1, 0, 0, 0, 1, 0};
    switch (kind) {
      case 0x1:
        // 16 bytes hold a 128-bit integer: only values below 2^64 (the upper
        // half zero) are integers here; libplist would keep the low half.
        if (marker == 0x14) {
          if (off + 17 > tableOffset_) return fail("binary property list has a bad object");
          if (readBigEndian(d_.data() + off + 1, 8) != 0) {
            return fail("binary property list holds an integer beyond 64 bits");
          }
        }
        return true;
      case 0x4:
      case 0x5:
      case 0x6: {
        std::uint64_t start = 0, n = 0;
        if (!countOf(off, start, n)) return fail("binary property list has a bad object");
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (n > (tableOffset_ - start) / unit) return fail("binary property list has a bad object");
        if (kind != 0x4 && textHasNul(obj))
          return fail("property list holds text with NUL, which cannot be read whole");
        if (kind == 0x6 && !utf16IsWellFormed(start, n))
          return fail("property list holds UTF-16 text with a lone surrogate");
        f.bytes = kind == 0x6 ? n * 3 : n;
        return true;
      }
      case 0xA:
      case 0xB:
      case 0xC:
      case 0xD: {
        std::uint64_t items = 0;
        if (!countOf(off, f.start, items)) return fail("binary property list has a bad object");
        f.n = kind == 0xD ? items * 2 : items;
        if (f.n > (tableOffset_ - f.start) / refSize_) return fail("binary property list has a bad object");
        if (kind == 0xD) {
          for (std::uint64_t k = 0; k < items; ++k) {
            const std::uint64_t key = reference(f.start + k * refSize_);
            // A key met before was read whole then (a key shared by many
            // dictionaries is read once).
            if (key >= count_ || (nodes_[key].state != kDone && textHasNul(key)))
              return fail("binary property list has a bad dictionary key");
          }
        }
        return true;
      }
      default: return true;
    }
  }

  bool push(std::uint64_t obj) {
    if (stack_.size() > std::size_t(maxDepth_) + 1) return fail("property list is nested too deeply");
    Frame f{};
    if (!inspect(obj, f)) return false;
    nodes_[obj].state = kOnStack;
    stack_.push_back(f);
    return true;
  }

  // Adds a finished child's height and expanded totals to its parent.
  bool addChild(Frame& parent, std::uint64_t child) {
    const Node& done = nodes_[child];
    parent.maxChildHeight = std::max(parent.maxChildHeight, done.height);
    parent.objects += done.objects;
    parent.bytes += done.bytes;
    if (parent.objects > maxObjects_) return fail("property list expands to too many objects");
    if (parent.bytes > maxBytes_) return fail("property list expands to too many bytes");
    return true;
  }

  // Post-order walk with memoized height and expanded totals per object:
  // each object is inspected once, however often it is referenced.
  bool walk() {
    if (!push(top_)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.n) {
        // Everything the finished frame holds is copied before it is popped.
        const Frame done = f;
        stack_.pop_back();
        Node& node = nodes_[done.obj];
        node.state = kDone;
        node.height = done.n ? done.maxChildHeight + 1 : 0;
        node.objects = done.objects;
        node.bytes = done.bytes;
        if (node.height > std::uint32_t(maxDepth_)) return fail("property list is nested too deeply");
        if (done.bytes > maxBytes_) return fail("property list expands to too many bytes");
        if (!stack_.empty() && !addChild(stack_.back(), done.obj)) return false;
        continue;
      }
      const std::uint64_t child = reference(f.start + f.next * refSize_);
      ++f.next;
      if (child >= count_) return fail("binary property list has a bad reference");
      const std::uint8_t state = nodes_[child].state;
      if (state == kOnStack) return fail("binary property list contains a cycle");
      if (state == kDone) {
        if (!addChild(f, child)) return false;
        continue;
      }
      if (!push(child)) return false;
    }
    return true;
  }

  ByteView d_;
  BinaryLayout layout_;
  int maxDepth_;
  std::string* error_;
  const std::uint64_t maxObjects_, maxBytes_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0, tableOffset_ = 0;
  std::vector<Node> nodes_;
  std::vector<Frame> stack_;
};

}  // namespace

bool checkBinary(ByteView data, int maxDepth, std::string* error) { return BinaryCheck(data, maxDepth, error).run(); }

}  // namespace pf::plistcheck
