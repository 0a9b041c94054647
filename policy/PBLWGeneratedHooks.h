#pragma once

// Calls that the generated schema classes make into this layer. The build
// edits LanternwaySchema.pb.{h,cc} after protoc (PatchGeneratedSchema.cmake)
// so that the generated code follows the layer's rules wherever it is
// reached from:
// - string and bytes setters take a null C string as empty text (protoc's
//   would throw or read through the null pointer);
// - merging a message replaces each extension the source holds whole, where
//   libprotobuf merges it field by field;
// - the parse calls of libprotobuf's message base, which would type every
//   compiled-in extension, are private: reads go through the layer.

#include <cstddef>
#include <string>

#include "base/LWExport.h"

namespace google::protobuf {
class Message;
}

namespace lwpb::wire {

inline const char* textOrEmpty(const char* text) { return text ? text : ""; }
inline const char* textOrEmpty(char* text) { return text ? text : ""; }
inline const char* textOrEmpty(std::nullptr_t) { return ""; }
inline std::string textOrEmpty(const void* data, std::size_t size) {
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}
template <class T>
T&& textOrEmpty(T&& value) {
  return static_cast<T&&>(value);
}

// Clears in `into` every extension that `from` holds, ahead of a merge.
LW_EXPORT void clearExtensionsSetIn(google::protobuf::Message& into, const google::protobuf::Message& from);

}  // namespace lwpb::wire
