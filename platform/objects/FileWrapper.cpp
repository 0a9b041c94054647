/*
 * Keeps one data object in memory and writes its bytes to a URL on request. The initialiser
 * accepts only an NSData. The write looks the object up again and hands the bytes, a translated
 * option and the caller's error slot to Data, whose result it returns.
 */
#include "platform/objects/FileWrapper.h"

#include "platform/foundation/Error.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

// A wrapper without contents cannot be written: the OS's unknown write error.
bool refuseEmptyWrapper(ErrorOut error) {
  // The error slot is optional, so it is tested before being filled; the caller gets false either
  // way.
  if (error) *error = Error(NSCocoaErrorDomain, 512);
  return false;
}

}  // namespace

Class* FileWrapper::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSFileWrapper")
          .native<FileWrapper>()
          .method(msg::NSFileWrapper::initRegularFileWithContents,
                  [](FileWrapper* self, Sel, const Id& contents) -> Id {
                    // Anything but an NSData makes the initialiser return nil and leaves contents
                    // as it was.
                    if (!objectAs<Data>(contents.get())) return nullptr;
                    self->contents = contents;
                    return retain(self);
                  })
          .method(msg::NSFileWrapper::regularFileContents, [](FileWrapper* self, Sel) { return self->contents; })
          .method(msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL,
                  [](FileWrapper* self, Sel, const URL& url, std::uint64_t options, const std::optional<URL>&,
                     ErrorOut error) -> bool {
                    const Data* data = objectAs<Data>(self->contents.get());
                    if (!data) return refuseEmptyWrapper(error);
                    return Data::writeBytesToURL(
                        data->bytes(), url,
                        options & NSFileWrapperWritingAtomic ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0},
                        error);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSFileWrapper", &FileWrapper::runtimeClass);

}  // namespace pf
