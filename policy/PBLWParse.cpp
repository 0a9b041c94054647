// Reading bytes. Two ways, with the same outcome:
// - exact: libprotobuf's partial parser with an empty extension pool (so that
//   every extension arrives as an unknown field), then one pass over the tree
//   that types the extensions the registry knows (a later occurrence replacing
//   an earlier one whole) and puts the unknown fields into written order;
// - fast: when the registry holds exactly the schema's extensions and a scan
//   of the bytes finds nothing libprotobuf would read differently (an
//   extension twice, a packed field the schema never packs, a group, bad
//   input), libprotobuf's parser with its own extension lookup, and the
//   ordering pass only when the scan saw unknown fields out of order.

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include "policy/detail/PBLWTypeInfo.h"
#include "policy/PBLWWire.h"

namespace lwpb::wire {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

std::atomic<bool> fastReads{true};

Error invalid(const char* reason) { return Error::make(ErrorCode::InvalidProtocolBuffer, reason); }

// A pool that knows no extension: handed to the parser so that the generated
// extension finder is never consulted.
const DescriptorPool& noExtensionsPool() {
  static const DescriptorPool* pool = new DescriptorPool();
  return *pool;
}

// Written order of the unknown values under one number.
int typeRank(const UnknownField& f) {
  switch (f.type()) {
    case UnknownField::TYPE_VARINT: return 0;
    case UnknownField::TYPE_FIXED32: return 1;
    case UnknownField::TYPE_FIXED64: return 2;
    case UnknownField::TYPE_LENGTH_DELIMITED: return 3;
    case UnknownField::TYPE_GROUP: return 4;
  }
  return 5;
}

// The varint an enum value is written with: its low 32 bits, sign-extended.
uint64_t enumValueBits(uint64_t raw) { return static_cast<uint64_t>(int64_t{static_cast<int32_t>(raw)}); }

bool before(const UnknownField& a, const UnknownField& b) {
  if (a.number() != b.number()) return a.number() < b.number();
  return typeRank(a) < typeRank(b);
}

void orderSet(UnknownFieldSet& set) {
  const int n = set.field_count();
  bool sorted = true;
  for (int i = 0; i < n; ++i) {
    if (set.field(i).type() == UnknownField::TYPE_GROUP) orderSet(*set.mutable_field(i)->mutable_group());
    if (i > 0 && before(set.field(i), set.field(i - 1))) sorted = false;
  }
  if (sorted) return;
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return before(set.field(a), set.field(b)); });
  UnknownFieldSet ordered;
  for (int i : order) ordered.AddField(set.field(i));
  set.Swap(&ordered);
}

Status parseWith(std::string_view bytes, const ExtensionRegistry& registry, Message& into, const TypeInfo& info,
                 int depth);

// Length-delimited unknown fields whose number the registry knows for this
// type become typed extension values; a later one replaces an earlier one.
Status typeExtensions(Message& message, const TypeInfo& info, UnknownFieldSet& unknown,
                      const ExtensionRegistry& registry, int depth) {
  std::vector<bool> taken(unknown.field_count(), false);
  bool any = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const UnknownField& f = unknown.field(i);
    if (f.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    const ExtensionDescriptor* extension = registry.find(info.type, f.number());
    if (extension == nullptr) continue;
    std::unique_ptr<Message> value(extension->defaultValue().New());
    if (Status s = parseWith(f.length_delimited(), registry, *value, typeInfo(extension->messageType()), depth + 1);
        !s) {
      return s;
    }
    info.reflection->SetAllocatedMessage(&message, value.release(), extension->field());
    taken[i] = true;
    any = true;
  }
  if (any) {
    UnknownFieldSet kept;
    for (int i = 0; i < unknown.field_count(); ++i) {
      if (!taken[i]) kept.AddField(unknown.field(i));
    }
    unknown.Swap(&kept);
  }
  return {};
}

// Unknown values of enum fields are kept as the int32 the field reads (a
// proto2 enum's varint is truncated to 32 bits), where libprotobuf keeps all
// 64 bits it read.
void truncateEnumValues(UnknownFieldSet& unknown, const TypeInfo& info) {
  for (int i = 0; i < unknown.field_count(); ++i) {
    UnknownField& f = *unknown.mutable_field(i);
    const auto number = static_cast<std::size_t>(f.number());
    if (f.type() == UnknownField::TYPE_VARINT && number < info.byNumber.size() && info.byNumber[number].enumType) {
      f.set_varint(enumValueBits(f.varint()));
    }
  }
}

// After a read with every extension left unknown: types the registry's
// extensions and orders the unknown fields, through the whole tree.
Status settleTree(Message& message, const TypeInfo& info, const ExtensionRegistry& registry, int depth) {
  const Reflection* reflection = info.reflection;
  if (!reflection->GetUnknownFields(message).empty()) {
    UnknownFieldSet& unknown = *reflection->MutableUnknownFields(&message);
    if (info.extendable && registry.extends(info.type)) {
      if (Status s = typeExtensions(message, info, unknown, registry, depth); !s) return s;
    }
    truncateEnumValues(unknown, info);
    orderSet(unknown);
  }
  for (const MessageField& f : info.messageFields) {
    const TypeInfo& sub = infoOf(f);
    if (f.field->is_repeated()) {
      const int n = reflection->FieldSize(message, f.field);
      for (int i = 0; i < n; ++i) {
        if (Status s = settleTree(*reflection->MutableRepeatedMessage(&message, f.field, i), sub, registry, depth + 1);
            !s) {
          return s;
        }
      }
    } else if (reflection->HasField(message, f.field)) {
      if (Status s = settleTree(*reflection->MutableMessage(&message, f.field), sub, registry, depth + 1); !s) return s;
    }
  }
  return {};
}

// Orders the unknown fields of every message in the tree, extension values
// included.
void orderTree(Message& message, const TypeInfo& info) {
  const Reflection* reflection = info.reflection;
  if (!reflection->GetUnknownFields(message).empty()) orderSet(*reflection->MutableUnknownFields(&message));
  for (const MessageField& f : info.messageFields) {
    if (f.field->is_repeated()) {
      const int n = reflection->FieldSize(message, f.field);
      for (int i = 0; i < n; ++i) orderTree(*reflection->MutableRepeatedMessage(&message, f.field, i), infoOf(f));
    } else if (reflection->HasField(message, f.field)) {
      orderTree(*reflection->MutableMessage(&message, f.field), infoOf(f));
    }
  }
  for (const MessageField& e : info.extensions) {
    if (reflection->HasField(message, e.field)) orderTree(*reflection->MutableMessage(&message, e.field), infoOf(e));
  }
}

// A scan of the bytes ahead of a read, without allocating: whether
// libprotobuf, reading them with its own extension lookup, would end where
// our rules do, and whether any message would hold unknown fields out of
// their written order.
struct Scan {
  bool alike = true;  // false: take the exact path
  bool needsOrdering = false;
};

class WireCursor {
 public:
  WireCursor(const char* p, const char* end)
      : p_(reinterpret_cast<const uint8_t*>(p)), end_(reinterpret_cast<const uint8_t*>(end)) {}
  bool atEnd() const { return p_ == end_; }
  bool varint(uint64_t& out) {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) {
        out = v;
        return true;
      }
    }
    return false;
  }
  bool skip(uint64_t n) {
    if (n > static_cast<uint64_t>(end_ - p_)) return false;
    p_ += n;
    return true;
  }
  const char* here() const { return reinterpret_cast<const char*>(p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

void scan(const char* begin, const char* end, const TypeInfo& info, int depth, Scan& out) {
  if (!info.schemaType || depth > kMaxNesting) {
    out.alike = false;
    return;
  }
  WireCursor in(begin, end);
  int seen[16];  // singular message fields and extensions met so far
  int seenCount = 0;
  uint64_t lastUnknown = 0;  // (number << 3 | rank) of the last unknown field
  auto unknownField = [&](uint64_t number, int rank) {
    const uint64_t key = number << 3 | static_cast<uint64_t>(rank);
    if (key < lastUnknown) out.needsOrdering = true;
    lastUnknown = key;
  };
  while (out.alike && !in.atEnd()) {
    uint64_t tag;
    if (!in.varint(tag) || tag > 0xFFFFFFFFu || (tag >> 3) == 0) {
      out.alike = false;
      return;
    }
    const uint64_t number = tag >> 3;
    const int wireType = static_cast<int>(tag & 7);
    const FieldEntry* entry = number < info.byNumber.size() ? &info.byNumber[number] : nullptr;
    const bool declared = entry && entry->kind != FieldEntry::Unknown && entry->wireType == wireType;
    uint64_t value = 0;
    switch (wireType) {
      case 0:
        if (!in.varint(value)) {
          out.alike = false;
          return;
        }
        if (!declared || (entry->enumType && !entry->enumAccepts(value))) {
          // libprotobuf keeps an unknown enum value as the raw varint.
          if (declared && value != enumValueBits(value)) out.alike = false;
          unknownField(number, 0);
        }
        break;
      case 1:
        if (!in.skip(8)) out.alike = false;
        if (!declared) unknownField(number, 2);
        break;
      case 5:
        if (!in.skip(4)) out.alike = false;
        if (!declared) unknownField(number, 1);
        break;
      case 2: {
        if (!in.varint(value) || !in.skip(0) || value > static_cast<uint64_t>(end - in.here())) {
          out.alike = false;
          return;
        }
        const char* payload = in.here();
        in.skip(value);
        if (entry && entry->kind == FieldEntry::Unpackable) {
          out.alike = false;  // packed form of a field this schema never packs
          return;
        }
        if (!declared || (entry->kind != FieldEntry::Message && entry->kind != FieldEntry::Extension)) {
          if (!declared) unknownField(number, 3);
          break;
        }
        if (!entry->repeated) {
          for (int i = 0; i < seenCount; ++i) {
            if (seen[i] == static_cast<int>(number)) {
              // A second occurrence is merged: libprotobuf merges extensions
              // field by field, and merged unknown fields may fall out of order.
              if (entry->kind == FieldEntry::Extension || !entry->info || entry->info->needsScan) out.alike = false;
              out.needsOrdering = true;
            }
          }
          if (seenCount == 16) {
            out.alike = false;
            return;
          }
          seen[seenCount++] = static_cast<int>(number);
        }
        if (!entry->info) {
          out.alike = false;
          return;
        }
        scan(payload, payload + value, *entry->info, depth + 1, out);
        break;
      }
      default:  // groups (never declared here) and malformed wire types
        out.alike = false;
        return;
    }
  }
}

// libprotobuf reads a repeated varint field in packed form as well; this
// schema never packs, so such an occurrence must stay an unknown field. The
// input is rewritten with those occurrences under spare field numbers, and
// the unknown fields get their own numbers back after the parse.
struct Renumbering {
  std::string bytes;
  std::vector<std::pair<int, int>> spareToOriginal;
};

bool renumberPacked(std::string_view input, const Descriptor* type, const std::vector<int>& numbers, Renumbering& out) {
  struct Hit {
    int start;
    int end;
    int number;
  };
  std::vector<Hit> hits;
  std::vector<int> used;
  CodedInputStream in(reinterpret_cast<const uint8_t*>(input.data()), static_cast<int>(input.size()));
  in.SetRecursionLimit(kMaxNesting);
  for (;;) {
    const int start = in.CurrentPosition();
    const uint32_t tag = in.ReadTag();
    if (tag == 0) break;
    const int number = static_cast<int>(tag >> 3);
    used.push_back(number);
    if ((tag & 7) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED &&
        std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
      hits.push_back({start, in.CurrentPosition(), number});
    }
    if (!WireFormatLite::SkipField(&in, tag)) return false;  // the parse proper reports it
  }
  if (hits.empty()) return false;

  // Spare numbers are taken from the top down, past every number the input
  // uses and every declared field. The read runs with an empty extension pool
  // and the numbers are given back before extensions are typed, so extension
  // numbers may serve. Sorted once: the search stays linear in the input.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  int candidate = FieldDescriptor::kMaxNumber;
  auto spareFor = [&](int original) {
    for (auto& [spare, orig] : out.spareToOriginal) {
      if (orig == original) return spare;
    }
    while (std::binary_search(used.begin(), used.end(), candidate) || type->FindFieldByNumber(candidate) != nullptr) {
      --candidate;
    }
    out.spareToOriginal.emplace_back(candidate, original);
    return candidate--;
  };

  int copied = 0;
  for (const Hit& h : hits) {
    out.bytes.append(input.substr(copied, h.start - copied));
    uint8_t tagBytes[10];
    const uint32_t tag = WireFormatLite::MakeTag(spareFor(h.number), WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
    uint8_t* end = google::protobuf::io::CodedOutputStream::WriteTagToArray(tag, tagBytes);
    out.bytes.append(reinterpret_cast<const char*>(tagBytes), end - tagBytes);
    copied = h.end;
  }
  out.bytes.append(input.substr(copied));
  return true;
}

void restoreRenumbered(Message& message, const Renumbering& r) {
  UnknownFieldSet& unknown = *message.GetReflection()->MutableUnknownFields(&message);
  UnknownFieldSet restored;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const UnknownField& f = unknown.field(i);
    int original = 0;
    for (auto& [spare, orig] : r.spareToOriginal) {
      if (spare == f.number()) original = orig;
    }
    if (original != 0 && f.type() == UnknownField::TYPE_LENGTH_DELIMITED) {
      restored.AddLengthDelimited(original, f.length_delimited());
    } else {
      restored.AddField(f);
    }
  }
  unknown.Swap(&restored);
}

}  // namespace

namespace {

// Two ways to read, with the same outcome. The fast one hands the extensions
// to libprotobuf's own lookup; it serves only when the registry holds exactly
// the schema's extensions and the bytes hold nothing libprotobuf would read
// differently. The exact one reads every extension as an unknown field and
// types those the registry knows afterwards.
Status parseWith(std::string_view bytes, const ExtensionRegistry& registry, Message& into, const TypeInfo& info,
                 int depth) {
  if (bytes.size() > kMaxInputBytes) return invalid("input larger than 64 MiB");
  if (depth > kMaxNesting) return invalid("messages nested too deeply");

  Renumbering renumbering;
  const bool renumbered =
      !info.unpackableNumbers.empty() && renumberPacked(bytes, info.type, info.unpackableNumbers, renumbering);
  if (renumbered) bytes = renumbering.bytes;
  Scan scanned;
  const bool fast = !renumbered && fastReads.load(std::memory_order_relaxed) && !registry.isEmpty() &&
                    registry.coversSchema() &&
                    (scan(bytes.data(), bytes.data() + bytes.size(), info, depth, scanned), scanned.alike);

  CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kMaxNesting - depth);
  if (!fast) in.SetExtensionRegistry(&noExtensionsPool(), MessageFactory::generated_factory());
  if (!into.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
    return invalid("malformed input");
  }
  if (renumbered) restoreRenumbered(into, renumbering);
  if (fast) {
    if (scanned.needsOrdering) orderTree(into, info);
    return {};
  }
  return settleTree(into, info, registry, depth);
}

}  // namespace

Status parse(std::string_view bytes, const ExtensionRegistry& registry, Message& into, int depth) {
  return parseWith(bytes, registry, into, typeInfo(into.GetDescriptor()), depth);
}

void setFastReadsEnabled(bool enabled) { fastReads.store(enabled, std::memory_order_relaxed); }

void orderUnknownFields(Message& message) { orderTree(message, typeInfo(message.GetDescriptor())); }

Result<std::string> readStream(std::istream& in) {
  std::string all;
  char buffer[4096];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (all.size() + static_cast<std::size_t>(got) > kMaxInputBytes) return invalid("input larger than 64 MiB");
    all.append(buffer, static_cast<std::size_t>(got));
  }
  if (in.bad()) return invalid("stream read failed");
  return all;
}

}  // namespace lwpb::wire
