// Merging messages and reaching extension values, with the type checks that
// keep libprotobuf's reflection (which aborts on a mismatch) out of reach of
// a wrong argument.

#include <vector>

#include <google/protobuf/descriptor.h>

#include "policy/PBLWGeneratedHooks.h"
#include "policy/PBLWWire.h"

namespace lwpb::wire {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

Error illegal(const char* reason) { return Error::make(ErrorCode::IllegalArgument, reason); }

bool isDefaultInstance(const Message& m) {
  return &m == MessageFactory::generated_factory()->GetPrototype(m.GetDescriptor());
}

bool fits(const Message& message, const ExtensionDescriptor& extension) {
  return message.GetDescriptor() == extension.extendedType();
}

}  // namespace

Status merge(Message& into, const Message& from) {
  if (into.GetDescriptor() != from.GetDescriptor()) return illegal("message of another type");
  if (isDefaultInstance(from)) return {};
  into.MergeFrom(from);  // extensions replaced whole by the generated merge (clearExtensionsSetIn)
  orderUnknownFields(into);
  return {};
}

void clearExtensionsSetIn(Message& into, const Message& from) {
  // libprotobuf would merge an extension field by field; it is replaced whole.
  std::vector<const FieldDescriptor*> fields;
  from.GetReflection()->ListFields(from, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->is_extension()) into.GetReflection()->ClearField(&into, f);
  }
}

bool hasExtension(const Message& message, const ExtensionDescriptor& extension) {
  return fits(message, extension) && message.GetReflection()->HasField(message, extension.field());
}

Result<const Message*> getExtension(const Message& message, const ExtensionDescriptor& extension) {
  if (!fits(message, extension)) return illegal("extension of another message type");
  const auto* reflection = message.GetReflection();
  if (!reflection->HasField(message, extension.field())) return &extension.defaultValue();
  return &reflection->GetMessage(message, extension.field());
}

Status setExtension(Message& message, const ExtensionDescriptor& extension, const Message& value) {
  if (!fits(message, extension)) return illegal("extension of another message type");
  if (value.GetDescriptor() != extension.messageType()) return illegal("value of another message type");
  message.GetReflection()->MutableMessage(&message, extension.field())->CopyFrom(value);
  return {};
}

Status clearExtension(Message& message, const ExtensionDescriptor& extension) {
  if (!fits(message, extension)) return illegal("extension of another message type");
  message.GetReflection()->ClearField(&message, extension.field());
  return {};
}

}  // namespace lwpb::wire
