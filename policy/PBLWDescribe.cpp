// Description, equality and hash of messages. libprotobuf's own text output
// (DebugString and friends) is never used: it would print secret fields.

#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "policy/LanternwaySchema.pb.h"
#include "policy/PBLWWire.h"

namespace lwpb::wire {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// Bytes in the platform's usual text form: hex in groups of four bytes.
void appendBytes(std::string& out, std::string_view bytes) {
  // Bytes 01 02 03 04 ff come out as "<01020304 ff>": the space goes in before the fifth byte, so
  // none trails. Empty input gives "<>".
  static const char* digits = "0123456789abcdef";
  out += '<';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    // Plain char may be signed; without the cast a byte such as ff could become negative and index
    // outside the digits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  out += '>';
}

// Appends one value without name or line break. An index of -1 means a singular field, 0 or more
// an element of a repeated one; protobuf reflection has separate getters for the two and aborts
// when the wrong kind is used.
void appendScalar(std::string& out, const Message& m, const Reflection* r, const FieldDescriptor* f, int index) {
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      out += std::to_string(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "1" : "0";
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // The number is read rather than the enum descriptor, so a value without a declared name can
      // still be printed.
      out += std::to_string(rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Reflection may return a reference into the message or fill scratch and return that, so
      // scratch has to live as long as s is used.
      std::string scratch;
      const std::string& s =
          rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        appendBytes(out, s);
      } else {
        out += s;
      }
      break;
    }
    default: out += std::to_string(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f)); break;
  }
}

// Prints what the parser could not match to the schema. Only field numbers are known here, so they
// stand in for names, and a group is opened with two more spaces of indent.
void describeUnknown(const UnknownFieldSet& set, std::string& out, const std::string& indent) {
  for (int i = 0; i < set.field_count(); ++i) {
    const UnknownField& f = set.field(i);
    const std::string head = indent + std::to_string(f.number());
    switch (f.type()) {
      case UnknownField::TYPE_VARINT: out += head + ": " + std::to_string(f.varint()) + "\n"; break;
      case UnknownField::TYPE_FIXED32: out += head + ": " + std::to_string(f.fixed32()) + "\n"; break;
      case UnknownField::TYPE_FIXED64: out += head + ": " + std::to_string(f.fixed64()) + "\n"; break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        // May be an extension the parse did not know, secret fields included:
        // only its size is shown.
        out += head + ": <" + std::to_string(f.length_delimited().size()) + " bytes>\n";
        break;
      case UnknownField::TYPE_GROUP:
        out += head + " {\n";
        describeUnknown(f.group(), out, indent + "  ");
        out += indent + "}\n";
        break;
    }
  }
}

// Gives one value's share of hash(), with the same meaning of index as in appendScalar. Integers
// are widened to 64 bits first, signed and unsigned apart.
std::size_t hashScalar(const Message& m, const Reflection* r, const FieldDescriptor* f, int index) {
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::hash<int64_t>()(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::hash<int64_t>()(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::hash<uint64_t>()(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::hash<uint64_t>()(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_BOOL: return (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? 1 : 0;
    case FieldDescriptor::CPPTYPE_ENUM:
      return static_cast<std::size_t>(rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& s =
          rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch);
      return std::hash<std::string_view>()(s);
    }
    // Floating-point values all count as 0, so they do not tell two messages apart here; equal()
    // still compares them.
    default: return 0;
  }
}

}  // namespace

// The mark comes from the lw_secret option in the schema, so a field is hidden by marking it
// there, not by a list in this code.
bool isSecret(const FieldDescriptor* field) { return field->options().GetExtension(lw::wire::lw_secret); }

void describe(const Message& message, std::string& out, const std::string& indent) {
  const Reflection* r = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);  // ascending number, extensions included
  for (const FieldDescriptor* f : fields) {
    // An extension whose value is not a message prints nothing at all.
    if (f->is_extension()) {
      // An extension's value is described in place, without a heading line.
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) describe(r->GetMessage(message, f), out, indent);
      continue;
    }
    const std::string& name = f->camelcase_name();
    // ListFields returns only fields that are present, so a singular one has exactly one value to
    // print.
    const int count = f->is_repeated() ? r->FieldSize(message, f) : 1;
    for (int i = 0; i < count; ++i) {
      const int index = f->is_repeated() ? i : -1;
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        out += indent + name + " {\n";
        describe(index >= 0 ? r->GetRepeatedMessage(message, f, i) : r->GetMessage(message, f), out, indent + "  ");
        out += indent + "}\n";
      } else if (isSecret(f)) {
        // The line still shows that the field is set, and a repeated field gives one such line per
        // element, but neither the value nor its length appears.
        out += indent + name + ": <secret>\n";
      } else {
        out += indent + name + ": ";
        appendScalar(out, message, r, f, index);
        out += "\n";
      }
    }
  }
  describeUnknown(r->GetUnknownFields(message), out, indent);
}

std::size_t hash(const Message& message) {
  const Reflection* r = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(message, &fields);
  // Each value is folded in as h * 31 + v. With a single bool set to true and no extension range,
  // h becomes 7 * 31 + 1 = 218, and the return line then makes 218 * 31 = 6758 plus the hash of
  // the empty unknown bytes.
  std::size_t h = 7;
  std::size_t extensions = 0;
  bool anyExtension = false;
  for (const FieldDescriptor* f : fields) {
    const int count = f->is_repeated() ? r->FieldSize(message, f) : 1;
    for (int i = 0; i < count; ++i) {
      const int index = f->is_repeated() ? i : -1;
      std::size_t v;
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        v = hash(index >= 0 ? r->GetRepeatedMessage(message, f, i) : r->GetMessage(message, f));
      } else {
        v = hashScalar(message, r, f, index);
      }
      // Extensions gather in their own sum and join after the ordinary fields, so their place
      // among the field numbers does not matter.
      if (f->is_extension()) {
        extensions = extensions * 31 + v;
        anyExtension = true;
      } else {
        // The field number is not mixed in, so the same value in two different fields of one type
        // can collide; equal() has to settle it.
        h = h * 31 + v;
      }
    }
  }
  // A message that can be extended takes this step even with no extension set: with no fields at
  // all, h goes from 7 to 7 * 31 + 0 = 217.
  if (message.GetDescriptor()->extension_range_count() > 0 || anyExtension) h = h * 31 + extensions;
  std::string unknown;
  r->GetUnknownFields(message).SerializeToString(&unknown);
  return h * 31 + std::hash<std::string>()(unknown);
}

bool equal(const Message& a, const Message& b) {
  if (&a == &b) return true;
  // MessageDifferencer requires both messages to be of one type, so this test must come first.
  // Equals also looks at presence: a field set to its default differs from an unset one where the
  // schema tracks presence.
  if (a.GetDescriptor() != b.GetDescriptor()) return false;
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace lwpb::wire
