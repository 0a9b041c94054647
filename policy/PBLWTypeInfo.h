#pragma once

// Per-type facts the wire rules need at every message, worked out once.

#include <vector>

#include <google/protobuf/descriptor.h>

namespace lwpb::wire {

struct TypeInfo {
  // Declared (non-extension) fields of message type, in field order.
  std::vector<const google::protobuf::FieldDescriptor*> messageFields;
  // Numbers of repeated varint fields, which must never be read packed.
  std::vector<int> unpackableNumbers;
};

const TypeInfo& typeInfo(const google::protobuf::Descriptor* type);

}  // namespace lwpb::wire
