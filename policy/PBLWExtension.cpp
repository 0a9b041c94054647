#include "policy/PBLWExtension.h"

namespace lwpb {

ExtensionDescriptor::ExtensionDescriptor(const google::protobuf::FieldDescriptor* field)
    : field_(field),
      defaultValue_(google::protobuf::MessageFactory::generated_factory()->GetPrototype(
          field->message_type())) {}

void ExtensionRegistry::addExtension(const ExtensionDescriptor& descriptor) {
  for (auto& held : descriptors_) {
    if (held->extendedType() == descriptor.extendedType() &&
        held->fieldNumber() == descriptor.fieldNumber()) {
      held = &descriptor;
      return;
    }
  }
  descriptors_.push_back(&descriptor);
}

const ExtensionDescriptor* ExtensionRegistry::find(const google::protobuf::Descriptor* extendedType,
                                                   int fieldNumber) const {
  for (const ExtensionDescriptor* d : descriptors_) {
    if (d->fieldNumber() == fieldNumber && d->extendedType() == extendedType) return d;
  }
  return nullptr;
}

bool ExtensionRegistry::extends(const google::protobuf::Descriptor* extendedType) const {
  for (const ExtensionDescriptor* d : descriptors_) {
    if (d->extendedType() == extendedType) return true;
  }
  return false;
}

const ExtensionRegistry& ExtensionRegistry::emptyRegistry() {
  static const ExtensionRegistry empty;
  return empty;
}

}  // namespace lwpb
