#pragma once

// "NSFileWrapper": a regular file's contents held in memory and written to a
// file URL in one call. Folders and links are not modelled.

#include <cstdint>
#include <optional>

#include "platform/base/Export.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The writing options of writeToURL:options:originalContentsURL:error:, with
// the OS's values.
enum FileWrapperWritingOptions : std::uint64_t {
  NSFileWrapperWritingAtomic = 1,
  NSFileWrapperWritingWithNameUpdating = 2,
};

class PF_EXPORT FileWrapper : public Object {
 public:
  static Class* runtimeClass();

  Id contents;  // an NSData; nil until initialised
};

}  // namespace pf

namespace pf::msg::NSFileWrapper {
// Sent to a fresh instance: it keeps CONTENTS (an NSData).
inline constinit const Message<Id(const Id&)> initRegularFileWithContents{"initRegularFileWithContents:"};
inline constinit const Message<Id()> regularFileContents{"regularFileContents"};
// Writes the contents to a file URL (atomically with NSFileWrapperWritingAtomic);
// the original contents URL is only a hint and may be nil.
inline constinit const Message<bool(const URL&, std::uint64_t, const std::optional<URL>&, ErrorOut)>
    writeToURLOptionsOriginalContentsURL{"writeToURL:options:originalContentsURL:error:"};
}  // namespace pf::msg::NSFileWrapper
