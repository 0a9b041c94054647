#pragma once

// Per-type facts the wire rules need at every message, worked out once.

#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace lwpb::wire {

struct TypeInfo;

struct MessageField {
  const google::protobuf::FieldDescriptor* field;
  const TypeInfo* info;  // of the field's message type; nullptr: look it up
};

// What a field number means to a type, for the scan ahead of a read.
struct FieldEntry {
  enum Kind : uint8_t { Unknown, Scalar, Enum, Message, Extension, Unpackable };
  Kind kind = Unknown;
  uint8_t wireType = 0;  // the wire type the field is read with
  bool repeated = false;
  const TypeInfo* info = nullptr;  // Message, Extension: the value's type
  uint64_t enumMask = 0;           // Enum: values 0 to 63 the enum accepts
  const google::protobuf::EnumDescriptor* enumType = nullptr;

  bool enumAccepts(uint64_t raw) const {
    const auto value = static_cast<int32_t>(raw);
    if (value >= 0 && value < 64) return (enumMask >> value) & 1;
    return enumType->FindValueByNumber(value) != nullptr;
  }
};

struct TypeInfo {
  const google::protobuf::Descriptor* type = nullptr;
  const google::protobuf::Reflection* reflection = nullptr;
  bool extendable = false;
  // Declared (non-extension) fields of message type, in field order.
  std::vector<MessageField> messageFields;
  // The message extensions libprotobuf's generated code knows for this type.
  std::vector<MessageField> extensions;
  // Numbers of repeated varint fields, which must never be read packed.
  std::vector<int> unpackableNumbers;
  // Whether bytes of this type can hold something libprotobuf would read
  // differently from our rules: an extension (which could come twice) or a
  // packed unpackable field, here or in a message below.
  bool needsScan = false;
  // One of the schema's own types (the others always take the exact path).
  bool schemaType = false;
  // Indexed by field number; numbers past the end are unknown fields.
  std::vector<FieldEntry> byNumber;
};

const TypeInfo& typeInfo(const google::protobuf::Descriptor* type);

inline const TypeInfo& infoOf(const MessageField& f) { return f.info ? *f.info : typeInfo(f.field->message_type()); }

}  // namespace lwpb::wire
