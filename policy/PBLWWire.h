#pragma once

// The rules every message of the schema follows, on top of libprotobuf's
// generated classes. These functions work on any message of the schema; the
// typed layer (PBLWMessage.h) is built on them.
//
// Where these rules differ from libprotobuf's own behaviour they hold:
// - an extension read twice, or merged, is replaced whole;
// - extensions are typed only through the registry a parse is given; every
//   other extension stays an unknown field, written back byte for byte;
// - unknown fields are written after the extensions in ascending field
//   number, per number varints first, then 32-bit, 64-bit, length-delimited
//   values and groups, each in the order read;
// - an enum field's varint is read as int32 (its low 32 bits); a value the
//   enum lacks stays an unknown varint of that int32, sign-extended;
// - a repeated scalar field that arrives packed (this schema never packs) is
//   kept as an unknown field;
// - no input, however malformed, ends the process or prints anything.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "base/LWExport.h"
#include "policy/PBLWExtension.h"
#include "policy/PBLWResult.h"

namespace lwpb::wire {

inline constexpr int kMaxNesting = 64;
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

// Sends libprotobuf's log lines nowhere (they could quote input). Runs once
// when the library loads; calling it again is harmless.
LW_EXPORT void quietLibraryLogs();

// Reads `bytes` into the empty message `into` without the required check.
// `depth` is the nesting depth of `into` within the message being read.
LW_EXPORT Status parse(std::string_view bytes, const ExtensionRegistry& registry, google::protobuf::Message& into,
                       int depth = 0);

// Reads through libprotobuf's own extension lookup when the outcome is
// provably the same (on by default); off forces the exact path everywhere.
// For tests that compare the two.
LW_EXPORT void setFastReadsEnabled(bool enabled);

// Reads a whole stream (4096 bytes at a time, at most kMaxInputBytes).
LW_EXPORT Result<std::string> readStream(std::istream& in);

// Merges `from` into `into` (same type): scalars replace, singular messages
// merge, lists append, extensions replace whole, unknown fields append.
// Merging the type's default instance changes nothing.
LW_EXPORT Status merge(google::protobuf::Message& into, const google::protobuf::Message& from);

// Puts the unknown fields of every message in the tree into written order.
LW_EXPORT void orderUnknownFields(google::protobuf::Message& message);

// Field-by-field equality (has-flags, values, lists, extensions, unknown fields).
LW_EXPORT bool equal(const google::protobuf::Message& a, const google::protobuf::Message& b);
LW_EXPORT std::size_t hash(const google::protobuf::Message& message);

// Appends the text description; fields marked secret show their name only.
LW_EXPORT void describe(const google::protobuf::Message& message, std::string& out, const std::string& indent);

// Extension access with the type checks that keep reflection from aborting.
LW_EXPORT bool hasExtension(const google::protobuf::Message& message, const ExtensionDescriptor& extension);
LW_EXPORT Result<const google::protobuf::Message*> getExtension(const google::protobuf::Message& message,
                                                                const ExtensionDescriptor& extension);
LW_EXPORT Status setExtension(google::protobuf::Message& message, const ExtensionDescriptor& extension,
                              const google::protobuf::Message& value);
LW_EXPORT Status clearExtension(google::protobuf::Message& message, const ExtensionDescriptor& extension);

// Whether a field is marked secret in the schema.
LW_EXPORT bool isSecret(const google::protobuf::FieldDescriptor* field);

}  // namespace lwpb::wire
