#pragma once

// "UIDocument", as far as saving goes: a subclass answers its contents
// (NSData or NSFileWrapper) from contentsForType:error:, and a save writes
// them to a file URL, each step sent through the runtime as on the OS:
// saveToURL:forSaveOperation:completionHandler: (on the main queue, the
// completion there too) -> writeContents:andAttributes:safelyToURL:... ->
// writeContents:toURL:forSaveOperation:originalContentsURL:error:. Opening,
// reverting, versions and file coordination are not modelled.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// UIDocumentSaveOperation values.
enum DocumentSaveOperation : std::int64_t {
  UIDocumentSaveForCreating = 0,
  UIDocumentSaveForOverwriting = 1,
};

// The type contentsForType:error: is asked for.
inline constexpr const char* kDocumentDefaultFileType = "public.data";

class PF_EXPORT Document : public Object {
 public:
  static Class* runtimeClass();

  std::optional<URL> fileURL;  // set by initWithFileURL:
};

}  // namespace pf

namespace pf::msg::UIDocument {
inline constinit const Message<Id(const URL&)> initWithFileURL{"initWithFileURL:"};
inline constinit const Message<std::optional<URL>()> fileURL{"fileURL"};
inline constinit const Message<std::string()> fileType{"fileType"};
// Subclasses answer an NSData or an NSFileWrapper; UIDocument itself answers
// nil with NSFileWriteUnknownError.
inline constinit const Message<Id(const std::string&, ErrorOut)> contentsForType{"contentsForType:error:"};
// Saves on the main queue; the completion (may be empty) gets whether the
// contents reached the file. A successful save makes URL the document's.
inline constinit const Message<void(const URL&, std::int64_t, std::function<void(bool)>)> saveToURL{
    "saveToURL:forSaveOperation:completionHandler:"};
// Writes the contents to URL (the attributes are not applied).
inline constinit const Message<bool(const Id&, const PlistDictionary&, const URL&, std::int64_t, ErrorOut)>
    writeContentsAndAttributesSafelyToURL{"writeContents:andAttributes:safelyToURL:forSaveOperation:error:"};
// Writes NSData atomically, or sends an NSFileWrapper its write; any other
// contents fail with NSFileWriteUnknownError.
inline constinit const Message<bool(const Id&, const URL&, std::int64_t, const std::optional<URL>&, ErrorOut)>
    writeContentsToURL{"writeContents:toURL:forSaveOperation:originalContentsURL:error:"};
}  // namespace pf::msg::UIDocument
