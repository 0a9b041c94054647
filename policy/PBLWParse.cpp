// Reading bytes: libprotobuf's partial parser with an empty extension pool
// (so that every extension arrives as an unknown field), then one pass over
// the tree that types the extensions the registry knows and puts the unknown
// fields into written order.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/wire_format_lite.h>

#include "policy/PBLWTypeInfo.h"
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
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return before(set.field(a), set.field(b)); });
  UnknownFieldSet ordered;
  for (int i : order) ordered.AddField(set.field(i));
  set.Swap(&ordered);
}

// Length-delimited unknown fields whose number the registry knows for this
// type become typed extension values; a later one replaces an earlier one.
Status typeExtensions(Message& message, UnknownFieldSet& unknown, const ExtensionRegistry& registry,
                      int depth) {
  const Descriptor* type = message.GetDescriptor();
  const Reflection* reflection = message.GetReflection();
  std::vector<bool> taken(unknown.field_count(), false);
  bool any = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const UnknownField& f = unknown.field(i);
    if (f.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    const ExtensionDescriptor* extension = registry.find(type, f.number());
    if (extension == nullptr) continue;
    std::unique_ptr<Message> value(extension->defaultValue().New());
    if (Status s = parse(f.length_delimited(), registry, *value, depth + 1); !s) return s;
    reflection->SetAllocatedMessage(&message, value.release(), extension->field());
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

Status settleTree(Message& message, const ExtensionRegistry& registry, int depth) {
  const Reflection* reflection = message.GetReflection();
  if (!reflection->GetUnknownFields(message).empty()) {
    UnknownFieldSet& unknown = *reflection->MutableUnknownFields(&message);
    const Descriptor* type = message.GetDescriptor();
    if (type->extension_range_count() > 0 && registry.extends(type)) {
      if (Status s = typeExtensions(message, unknown, registry, depth); !s) return s;
    }
    orderSet(unknown);
  }
  for (const FieldDescriptor* f : typeInfo(message.GetDescriptor()).messageFields) {
    if (f->is_repeated()) {
      const int n = reflection->FieldSize(message, f);
      for (int i = 0; i < n; ++i) {
        if (Status s = settleTree(*reflection->MutableRepeatedMessage(&message, f, i), registry, depth + 1); !s) {
          return s;
        }
      }
    } else if (reflection->HasField(message, f)) {
      if (Status s = settleTree(*reflection->MutableMessage(&message, f), registry, depth + 1); !s) return s;
    }
  }
  return {};
}

// libprotobuf reads a repeated varint field in packed form as well; this
// schema never packs, so such an occurrence must stay an unknown field. The
// input is rewritten with those occurrences under spare field numbers, and
// the unknown fields get their own numbers back after the parse.
struct Renumbering {
  std::string bytes;
  std::vector<std::pair<int, int>> spareToOriginal;
};

bool renumberPacked(std::string_view input, const Descriptor* type, const std::vector<int>& numbers,
                    Renumbering& out) {
  struct Hit { int start; int end; int number; };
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

  auto spareFor = [&](int original) {
    for (auto& [spare, orig] : out.spareToOriginal) {
      if (orig == original) return spare;
    }
    int candidate = FieldDescriptor::kMaxNumber;
    auto taken = [&](int n) {
      if (std::find(used.begin(), used.end(), n) != used.end()) return true;
      if (type->FindFieldByNumber(n) != nullptr || type->IsExtensionNumber(n)) return true;
      for (auto& [spare, orig] : out.spareToOriginal) {
        if (spare == n) return true;
      }
      return false;
    };
    while (taken(candidate)) --candidate;
    out.spareToOriginal.emplace_back(candidate, original);
    return candidate;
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

Status parse(std::string_view bytes, const ExtensionRegistry& registry, Message& into, int depth) {
  if (bytes.size() > kMaxInputBytes) return invalid("input larger than 64 MiB");
  if (depth > kMaxNesting) return invalid("messages nested too deeply");

  Renumbering renumbering;
  const TypeInfo& info = typeInfo(into.GetDescriptor());
  const bool renumbered = !info.unpackableNumbers.empty() &&
                          renumberPacked(bytes, into.GetDescriptor(), info.unpackableNumbers, renumbering);
  if (renumbered) bytes = renumbering.bytes;

  CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kMaxNesting - depth);
  in.SetExtensionRegistry(&noExtensionsPool(), MessageFactory::generated_factory());
  if (!into.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
    return invalid("malformed input");
  }
  if (renumbered) restoreRenumbered(into, renumbering);
  return settleTree(into, registry, depth);
}

void orderUnknownFields(Message& message) {
  (void)settleTree(message, ExtensionRegistry::emptyRegistry(), 0);
}

Result<Bytes> readStream(std::istream& in) {
  Bytes all;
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
