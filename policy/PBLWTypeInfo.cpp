/*
 * Works out, once per message type, the facts the wire rules look up while reading. The schema's
 * types are built together on first use: every info is made, then the infos are linked, then the
 * tables by field number are filled, and last the need for a scan is spread upwards. Types from
 * outside the schema are built singly on demand and kept in a locked cache, without links or
 * number tables. Infos are held by pointer and never erased, so a returned reference stays valid
 * while the maps grow.
 */
#include "policy/detail/PBLWTypeInfo.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <google/protobuf/wire_format_lite.h>

#include "platform/base/ThreadAnnotations.h"
#include "policy/LanternwaySchema.pb.h"

namespace lwpb::wire {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::MessageFactory;

using InfoMap = std::unordered_map<const Descriptor*, std::unique_ptr<TypeInfo>>;

const TypeInfo* findTypeInfo(const InfoMap& map, const Descriptor* type) {
  auto it = map.find(type);
  return it == map.end() ? nullptr : it->second.get();
}

// Fields and extensions; message-typed ones point at `map`'s infos when there.
std::unique_ptr<TypeInfo> makeInfo(const Descriptor* type) {
  auto info = std::make_unique<TypeInfo>();
  info->type = type;
  // The type must come from the generated pool; GetPrototype returns null for other descriptors.
  info->reflection = MessageFactory::generated_factory()->GetPrototype(type)->GetReflection();
  info->extendable = type->extension_range_count() > 0;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      info->messageFields.push_back({f, nullptr});
    } else if (f->is_repeated() && !f->is_packed() && f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
      info->unpackableNumbers.push_back(f->number());
    }
  }
  if (info->extendable) {
    std::vector<const FieldDescriptor*> extensions;
    DescriptorPool::generated_pool()->FindAllExtensions(type, &extensions);
    for (const FieldDescriptor* e : extensions) {
      // Repeated or non-message extensions get no entry, so a reader treats their numbers like any
      // number not listed.
      if (e->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !e->is_repeated())
        info->extensions.push_back({e, nullptr});
    }
  }
  info->needsScan = info->extendable || !info->unpackableNumbers.empty();
  return info;
}

// Builds a table indexed directly by field number. Fields 1 and 3 with an extension 100 give 101
// slots, and the unused ones keep their default entry. Extension links must be set beforehand,
// because they are copied from the info.
void fillNumbers(TypeInfo& info, const InfoMap& map) {
  using google::protobuf::internal::WireFormatLite;
  int top = 0;
  const Descriptor* type = info.type;
  for (int i = 0; i < type->field_count(); ++i) top = std::max(top, type->field(i)->number());
  for (const auto& e : info.extensions) top = std::max(top, e.field->number());
  info.byNumber.resize(static_cast<std::size_t>(top) + 1);
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    FieldEntry& entry = info.byNumber[static_cast<std::size_t>(f->number())];
    entry.repeated = f->is_repeated();
    entry.wireType =
        static_cast<uint8_t>(WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(f->type())));
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      entry.kind = FieldEntry::Message;
      entry.info = findTypeInfo(map, f->message_type());
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      entry.kind = entry.repeated ? FieldEntry::Unpackable : FieldEntry::Enum;
      entry.enumType = f->enum_type();
      for (int v = 0; v < f->enum_type()->value_count(); ++v) {
        const int n = f->enum_type()->value(v)->number();
        // Only values 0 to 63 fit the mask: values 0, 1 and 3 give binary 1011, or 11. Others,
        // negatives included, must be looked up through enumType.
        if (n >= 0 && n < 64) entry.enumMask |= uint64_t{1} << n;
      }
    } else if (entry.repeated && f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
      entry.kind = FieldEntry::Unpackable;
    } else {
      entry.kind = FieldEntry::Scalar;
    }
  }
  for (const auto& e : info.extensions) {
    FieldEntry& entry = info.byNumber[static_cast<std::size_t>(e.field->number())];
    entry.kind = FieldEntry::Extension;
    entry.wireType = WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    entry.info = e.info;
  }
}

void addAll(const Descriptor* type, InfoMap& map) {
  map[type] = makeInfo(type);
  map[type]->schemaType = true;
  for (int i = 0; i < type->nested_type_count(); ++i) addAll(type->nested_type(i), map);
}

// The schema's own types, linked to each other, filled once and only read
// afterwards.
const InfoMap& schemaInfos() {
  static const InfoMap map = [] {
    InfoMap m;
    const google::protobuf::FileDescriptor* file = lw::wire::PBLWConfiguration::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) addAll(file->message_type(i), m);
    for (auto& [type, info] : m) {
      for (auto& f : info->messageFields) f.info = findTypeInfo(m, f.field->message_type());
      for (auto& e : info->extensions) e.info = findTypeInfo(m, e.field->message_type());
    }
    // Has to follow the whole linking loop, since fillNumbers copies the extension links.
    for (auto& [type, info] : m) fillNumbers(*info, m);
    // A type needs a scan when anything below it does.
    for (bool changed = true; changed;) {
      // Repeats until a pass changes nothing, because map order is arbitrary. If A holds B and B
      // holds a flagged C, visiting A first flags B in pass one and A in pass two. Flags only turn
      // on, so recursive types end too.
      changed = false;
      for (auto& [type, info] : m) {
        if (info->needsScan) continue;
        for (const auto& f : info->messageFields) {
          if (f.info && f.info->needsScan) {
            info->needsScan = true;
            changed = true;
            break;
          }
        }
      }
    }
    return m;
  }();
  return map;
}

struct Cache {
  pf::SharedMutex lock;
  InfoMap infos PF_GUARDED_BY(lock);
};

}  // namespace

const TypeInfo& typeInfo(const Descriptor* type) {
  const InfoMap& schema = schemaInfos();
  if (const TypeInfo* known = findTypeInfo(schema, type)) return *known;
  static Cache cache;  // types from outside the schema: never scanned, looked up as met
  {
    pf::ReaderLock read(cache.lock);
    if (const TypeInfo* known = findTypeInfo(cache.infos, type)) return *known;
  }
  // Built outside the lock, so two threads may both make one; the slot check below keeps the first
  // and drops the other.
  std::unique_ptr<TypeInfo> made = makeInfo(type);
  made->needsScan = true;  // unknown subtree: always take the exact path
  pf::SharedMutexLock write(cache.lock);
  auto& slot = cache.infos[type];
  if (!slot) slot = std::move(made);
  return *slot;
}

}  // namespace lwpb::wire
