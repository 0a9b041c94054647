#include "policy/PBLWTypeInfo.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <memory>

#include "policy/LanternwaySchema.pb.h"

namespace lwpb::wire {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

std::unique_ptr<TypeInfo> makeInfo(const Descriptor* type) {
  auto info = std::make_unique<TypeInfo>();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      info->messageFields.push_back(f);
    } else if (f->is_repeated() && !f->is_packed() &&
               f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
      info->unpackableNumbers.push_back(f->number());
    }
  }
  return info;
}

using InfoMap = std::unordered_map<const Descriptor*, std::unique_ptr<TypeInfo>>;

void addAll(const Descriptor* type, InfoMap& map) {
  map[type] = makeInfo(type);
  for (int i = 0; i < type->nested_type_count(); ++i) addAll(type->nested_type(i), map);
}

// The schema's own types, filled once and only read afterwards.
const InfoMap& schemaInfos() {
  static const InfoMap map = [] {
    InfoMap m;
    const google::protobuf::FileDescriptor* file = lw::wire::PBLWConfiguration::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) addAll(file->message_type(i), m);
    return m;
  }();
  return map;
}

struct Cache {
  std::shared_mutex lock;
  std::unordered_map<const Descriptor*, std::unique_ptr<TypeInfo>> infos;
};

}  // namespace

const TypeInfo& typeInfo(const Descriptor* type) {
  const InfoMap& schema = schemaInfos();
  if (auto it = schema.find(type); it != schema.end()) return *it->second;
  static Cache cache;  // types from outside the schema
  {
    std::shared_lock read(cache.lock);
    auto it = cache.infos.find(type);
    if (it != cache.infos.end()) return *it->second;
  }
  std::unique_lock write(cache.lock);
  auto& slot = cache.infos[type];
  if (!slot) slot = makeInfo(type);
  return *slot;
}

}  // namespace lwpb::wire
