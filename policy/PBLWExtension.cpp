/*
 * Keeps a flat list of borrowed extension descriptors, searched linearly by extended type and
 * field number, and works out again on every add whether the list covers the extensions its schema
 * file declares.
 */
#include "policy/PBLWExtension.h"

namespace lwpb {

// The field must be message-typed: message_type() is null for a scalar, leaving GetPrototype no
// type to look up.
ExtensionDescriptor::ExtensionDescriptor(const google::protobuf::FieldDescriptor* field)
    : field_(field),
      defaultValue_(google::protobuf::MessageFactory::generated_factory()->GetPrototype(field->message_type())) {}

void ExtensionRegistry::addExtension(const ExtensionDescriptor& descriptor) {
  bool replaced = false;
  for (auto& held : descriptors_) {
    if (held->extendedType() == descriptor.extendedType() && held->fieldNumber() == descriptor.fieldNumber()) {
      // Only the address is kept, so the descriptor must outlive the registry; a replacement takes
      // over the old one's position.
      held = &descriptor;
      replaced = true;
    }
  }
  // From here the list is never empty, which front() below relies on.
  if (!replaced) descriptors_.push_back(&descriptor);
  // The file's extensions of its own messages (not its field options).
  const google::protobuf::FileDescriptor* file = descriptors_.front()->field()->file();
  std::size_t declared = 0;
  for (int i = 0; i < file->extension_count(); ++i) {
    if (file->extension(i)->containing_type()->file() == file) ++declared;
  }
  // With three declared, holding two gives false until the third is added.
  coversSchema_ = descriptors_.size() == declared;
  for (const ExtensionDescriptor* d : descriptors_) {
    if (d->field()->file() != file) coversSchema_ = false;
  }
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
  // Built on the first call; later calls return the same object.
  static const ExtensionRegistry empty;
  return empty;
}

}  // namespace lwpb
