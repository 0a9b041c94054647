#pragma once

// Extension descriptors and the registry that parses consult to turn an
// extension field on the wire into a typed value.

#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/LWExport.h"

namespace lwpb {

// One singular message extension: extended type, field number and value type.
// Made once per process by LanternwayRoot and never changed.
class LW_EXPORT ExtensionDescriptor {
 public:
  explicit ExtensionDescriptor(const google::protobuf::FieldDescriptor* field);
  ExtensionDescriptor(const ExtensionDescriptor&) = delete;
  ExtensionDescriptor& operator=(const ExtensionDescriptor&) = delete;
  virtual ~ExtensionDescriptor() = default;

  int fieldNumber() const { return field_->number(); }
  const google::protobuf::Descriptor* extendedType() const { return field_->containing_type(); }
  const google::protobuf::Descriptor* messageType() const { return field_->message_type(); }
  // The default instance of the value type.
  const google::protobuf::Message& defaultValue() const { return *defaultValue_; }
  bool isRepeated() const { return false; }
  bool isPacked() const { return false; }
  bool isMessageSetWireFormat() const { return false; }

  const google::protobuf::FieldDescriptor* field() const { return field_; }

 private:
  const google::protobuf::FieldDescriptor* field_;
  const google::protobuf::Message* defaultValue_;
};

// A descriptor whose value type is known at compile time (V is the generated
// class of the value).
template <class V>
class LW_EXPORT ExtensionOf final : public ExtensionDescriptor {
 public:
  using ExtensionDescriptor::ExtensionDescriptor;
};

// Map from (extended type, field number) to descriptor.
class LW_EXPORT ExtensionRegistry {
 public:
  ExtensionRegistry() = default;

  // Adds a descriptor; a later one for the same type and number replaces it.
  void addExtension(const ExtensionDescriptor& descriptor);
  const ExtensionDescriptor* find(const google::protobuf::Descriptor* extendedType, int fieldNumber) const;
  // Whether any descriptor extends this type.
  bool extends(const google::protobuf::Descriptor* extendedType) const;
  // The descriptors in the order they were added.
  const std::vector<const ExtensionDescriptor*>& descriptors() const { return descriptors_; }
  bool isEmpty() const { return descriptors_.empty(); }
  // Whether the registry holds exactly the extensions the schema declares
  // (as LanternwayRoot's does), so that libprotobuf's own extension lookup
  // gives the same answers.
  bool coversSchema() const { return coversSchema_; }

  // The registry holding nothing, used by every parse given no registry.
  static const ExtensionRegistry& emptyRegistry();

 private:
  std::vector<const ExtensionDescriptor*> descriptors_;
  bool coversSchema_ = false;
};

}  // namespace lwpb
