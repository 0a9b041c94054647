#include "platform/objects/Data.h"

#include <cerrno>

#include "platform/app/FileErrors.h"
#include "platform/app/FileMarks.h"
#include "platform/app/FileOps.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

const char* protectionForOptions(std::uint64_t options, bool& valid) {
  valid = true;
  switch (options & NSDataWritingFileProtectionMask) {
    case 0: return nullptr;
    case NSDataWritingFileProtectionNone: return kFileProtectionNone;
    case NSDataWritingFileProtectionComplete: return kFileProtectionComplete;
    case NSDataWritingFileProtectionCompleteUnlessOpen: return kFileProtectionCompleteUnlessOpen;
    case NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication:
      return kFileProtectionCompleteUntilFirstUserAuthentication;
    default: valid = false; return nullptr;
  }
}

Id readFile(const std::string& path, ErrorOut error) {
  auto content = files::readFile(path);
  if (!content) {
    if (error) *error = fileError(content.error(), path, false);
    return nullptr;
  }
  return make<Data>(std::move(*content));
}

}  // namespace

Data::~Data() = default;

bool Data::writeBytesToFile(ByteView bytes, const std::string& path, std::uint64_t options, ErrorOut error) {
  files::WriteOptions write;
  write.atomic = options & NSDataWritingAtomic;
  write.withoutOverwriting = options & NSDataWritingWithoutOverwriting;
  bool valid = true;
  if (const char* protection = protectionForOptions(options, valid)) write.protectionClass = protection;
  Status written = valid ? files::writeFile(path, bytes, write)
                        : Status(Failure::make(StatusCode::IllegalArgument, "protection option"));
  if (!written) {
    if (error) *error = fileError(written.error(), path, true);
    return false;
  }
  return true;
}

bool Data::writeToFile(const std::string& path, std::uint64_t options, ErrorOut error) {
  return msg::NSData::writeToFileOptions(this, path, options, error);
}

bool Data::writeToFile(const std::string& path, bool atomically) {
  return msg::NSData::writeToFileAtomically(this, path, atomically);
}

bool Data::writeToURL(const URL& url, std::uint64_t options, ErrorOut error) {
  return msg::NSData::writeToURLOptions(this, url, options, error);
}

namespace {
// Writes to a file URL; other schemes fail with NSFileWriteUnsupportedSchemeError.
bool writeBytesToURL(ByteView bytes, const URL& url, std::uint64_t options, ErrorOut error) {
  if (!url.isFileURL()) {
    if (error) {
      PlistDictionary info;
      info.set(NSURLErrorFailingURLStringErrorKey, url.absoluteString());
      *error = Error(NSCocoaErrorDomain, 518, std::move(info));
    }
    return false;
  }
  return Data::writeBytesToFile(bytes, url.path(), options, error);
}
}  // namespace

Class* Data::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSData")
          .native<Data>()
          .method(msg::NSData::length, [](Data* self, Sel) -> std::size_t { return self->length(); })
          .method(msg::NSData::bytes, [](Data* self, Sel) -> ByteView { return self->bytes(); })
          .method(msg::NSData::isEqualToData,
                  [](Data* self, Sel, const Id& other) -> bool {
                    auto* data = dynamic_cast<Data*>(other.get());
                    return data && data->bytes() == self->bytes();
                  })
          .method(msg::NSData::writeToFileAtomically,
                  [](Data* self, Sel, const std::string& path, bool atomically) -> bool {
                    return writeBytesToFile(self->bytes(), path,
                                            atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0},
                                            nullptr);
                  })
          .method(msg::NSData::writeToFileOptions,
                  [](Data* self, Sel, const std::string& path, std::uint64_t options, ErrorOut error) -> bool {
                    return writeBytesToFile(self->bytes(), path, options, error);
                  })
          .method(msg::NSData::writeToURLAtomically,
                  [](Data* self, Sel, const URL& url, bool atomically) -> bool {
                    return writeBytesToURL(self->bytes(), url,
                                           atomically ? std::uint64_t{NSDataWritingAtomic} : std::uint64_t{0}, nullptr);
                  })
          .method(msg::NSData::writeToURLOptions,
                  [](Data* self, Sel, const URL& url, std::uint64_t options, ErrorOut error) -> bool {
                    return writeBytesToURL(self->bytes(), url, options, error);
                  })
          .method(msg::NSData::dataWithContentsOfFile,
                  [](Class*, Sel, const std::string& path) -> Id { return readFile(path, nullptr); })
          .method(msg::NSData::dataWithContentsOfFileOptions,
                  [](Class*, Sel, const std::string& path, std::uint64_t, ErrorOut error) -> Id {
                    return readFile(path, error);
                  })
          .build();
  return cls;
}

Class* MutableData::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSMutableData", Data::runtimeClass())
          .native<MutableData>()
          .method(msg::NSMutableData::setLength, [](MutableData* self, Sel, std::size_t n) { self->setLength(n); })
          .method(msg::NSMutableData::appendBytes, [](MutableData* self, Sel, ByteView more) { self->append(more); })
          .method(msg::NSMutableData::appendData,
                  [](MutableData* self, Sel, const Id& other) {
                    if (auto* data = dynamic_cast<Data*>(other.get())) {
                      Bytes copy(data->bytes());  // the other may be this very object
                      self->append(copy);
                    }
                  })
          .method(msg::NSMutableData::mutableBytes,
                  [](MutableData* self, Sel) -> std::uint8_t* { return self->mutableBytes(); })
          .build();
  return cls;
}

}  // namespace pf

namespace pf {
PF_REGISTER_CLASS("NSData", &Data::runtimeClass);
PF_REGISTER_CLASS("NSMutableData", &MutableData::runtimeClass);
}  // namespace pf
