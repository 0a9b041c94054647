/*
 * Adds creating, moving, copying, reading, comparing and inspecting secure files to the file
 * manager's runtime class at load, with C++ shortcuts that send to the default manager. URL forms
 * check the scheme and send the matching path form. Creation fills the file through an open
 * descriptor, a move renames it, and a copy goes through the NSData secure-file messages, so those
 * must have been added as well. Failures are reported through the error argument, mostly from
 * errno, which has to be read straight after the failing call.
 */
#include "keys/securefile/NSFileManager+LWSecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/detail/LWSecureFileErrors.h"
#include "keys/securefile/detail/LWSecureFileInPlace.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "platform/app/FileManager.h"
#include "platform/host/Env.h"
#include "platform/runtime/LoadCode.h"

namespace fm = pf::msg::NSFileManager;
namespace fileManagerCategory = lw::msg::NSFileManager;

namespace {

// Returns false so that a caller can report and leave in one statement.
bool failWith(pf::ErrorOut error, pf::Error e) {
  lwsf::report(error, std::move(e));
  return false;
}

bool notRegular(pf::ErrorOut error) {
  return failWith(error, pf::Error(lwsf::kErrorDomain, lwsf::kErrorNotRegularFile));
}

// The source must be a file and the target must not be a folder.
bool checkMove(const std::string& from, const std::string& to, pf::ErrorOut error) {
  auto& env = pf::Env::current();
  auto source = env.stat(from);
  // A source that cannot be found gets the same not-regular error as a folder, not ENOENT.
  if (!source.ok() || source->kind == pf::FileKind::Directory) return notRegular(error);
  // Here a failed stat is accepted, since the target of a move or copy need not exist yet.
  auto target = env.stat(to);
  if (target.ok() && target->kind == pf::FileKind::Directory) return notRegular(error);
  return true;
}

// The attributes go on the file through the descriptor just opened, never
// back through its name: a link a group peer puts at the name meanwhile
// leads none of them to another file. A failure removes no name another call
// may hold (see lwsf::writeInPlace).
bool createSecureFileAtPath(const std::string& path, const pf::Id& contents, const pf::PlistDictionary& attributes,
                            pf::ErrorOut error) {
  lwsf::InPlaceWrite write;
  // A missing type is accepted; one that is not a string, or names another kind, is refused before
  // the file system is touched.
  if (const pf::Plist* type = attributes.find(pf::NSFileType))
    if (!type->asString() || *type->asString() != pf::NSFileTypeRegular) return notRegular(error);
  if (const pf::Plist* immutable = attributes.find(pf::NSFileImmutable))
    if (immutable->asBool().value_or(false)) write.access = O_RDONLY;
  // The number is the mode itself, so decimal 420 is octal 0644. The cast keeps the low 16 bits,
  // and a value that is not an integer leaves the default mode of the write in place.
  if (const pf::Plist* permissions = attributes.find(pf::NSFilePosixPermissions))
    if (auto value = permissions->asInt64()) write.mode = static_cast<std::uint16_t>(*value);
  auto target = lwsf::fileSystemPath(path.c_str());
  // No path at all is reported as EINVAL, an empty one as ENOENT.
  if (!target || target->empty()) return failWith(error, lwsf::errorForErrno(target ? ENOENT : EINVAL));
  // The result is itself the error code, with 0 for accepted, so errno is not read here. This has
  // to come before writeInPlace opens anything.
  if (const int refused = lwsf::confineToSandbox(*target, true)) return failWith(error, lwsf::errorForErrno(refused));
  // Holds the detailed error of a failed attribute step, which a bare -1 from the callback could
  // not carry.
  std::optional<pf::Error> failure;
  // Attributes go on before the content, so a failure there stops the call before any content is
  // written. The captured locals are alive because writeInPlace is called below, in the same
  // scope.
  write.fill = [&](int fd) {
    if (!attributes.empty() && !pf::setAttributesOfOpenFile(attributes, fd, path, &failure)) return -1;
    // Contents that are nil or not data are no error: the step is skipped and the call can still
    // succeed.
    if (const auto* data = pf::objectAs<pf::Data>(contents.get())) {
      const pf::ByteView bytes = data->bytes();
      // A short count is a failure and is not continued: 4096 bytes taken out of 10000 gives -1.
      if (LWSecureFileWrite(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    }
    return 0;
  };
  if (lwsf::writeInPlace(*target, write) == 0) return true;
  // The stored attribute error wins; errno serves only for failures that left none.
  return failWith(error, failure ? std::move(*failure) : lwsf::errorForErrno(errno));
}

bool moveSecureFile(const std::string& from, const std::string& to, pf::ErrorOut error) {
  // checkMove has already reported its error, so nothing is added here.
  if (!checkMove(from, to, error)) return false;
  if (LWSecureFileRename(from.c_str(), to.c_str()) != 0) return failWith(error, lwsf::errorForErrno(errno));
  return true;
}

// Reads the whole content into memory and writes it out as a new secure file, both with the app
// keys. Options 0 mean that an existing target is not refused and that the write is not atomic.
bool copySecureFile(const std::string& from, const std::string& to, pf::ErrorOut error) {
  if (!checkMove(from, to, error)) return false;
  pf::Id data = lw::msg::NSData::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), from, 0, error);
  // The reader has filled in the error, and the target has not been touched yet.
  if (!data) return false;
  return lw::msg::NSData::writeToSecureFileOptions(data, to, 0, error);
}

// Joins two lookups of the same path: the file manager's attributes, with the size replaced by the
// one from LWSecureLstat. If either lookup fails there is no result, so a caller never gets a
// dictionary with the unreplaced size.
std::optional<pf::PlistDictionary> attributesOfSecureFile(const std::string& path, pf::ErrorOut error) {
  struct stat record {};
  if (LWSecureLstat(path.c_str(), &record) != 0) {
    lwsf::report(error, lwsf::errorForErrno(errno));
    return std::nullopt;
  }
  auto attributes = fm::attributesOfItemAtPath(pf::FileManager::defaultManager(), path, error);
  if (!attributes) return std::nullopt;
  attributes->set(pf::NSFileSize, pf::Plist(static_cast<std::int64_t>(record.st_size)));
  return attributes;
}

}  // namespace

// The URL forms and the comparison reach the path forms by sending.
PF_LOAD_CODE(addSecureFileManagerCategory) {
  using pf::ErrorOut;
  using pf::Object;
  using pf::Sel;
  using pf::URL;
  using S = const std::string&;
  pf::Class* cls = pf::FileManager::runtimeClass();
  pf::addMethod(cls, fileManagerCategory::createSecureFileAtPath,
                [](Object*, Sel, S path, const pf::Id& contents, const pf::PlistDictionary& attributes,
                   ErrorOut error) { return createSecureFileAtPath(path, contents, attributes, error); });
  pf::addMethod(cls, fileManagerCategory::moveSecureFileAtPath,
                [](Object*, Sel, S from, S to, ErrorOut error) { return moveSecureFile(from, to, error); });
  pf::addMethod(cls, fileManagerCategory::moveSecureFileAtURL,
                [](Object* self, Sel, const URL& from, const URL& to, ErrorOut error) {
                  // The source is checked first, so when neither is a file URL the error is 262,
                  // not 518.
                  if (!from.isFileURL()) return failWith(error, pf::Error(pf::NSCocoaErrorDomain, 262));
                  if (!to.isFileURL()) return failWith(error, pf::Error(pf::NSCocoaErrorDomain, 518));
                  return fileManagerCategory::moveSecureFileAtPath(self, from.path(), to.path(), error);
                });
  pf::addMethod(cls, fileManagerCategory::copySecureFileAtPath,
                [](Object*, Sel, S from, S to, ErrorOut error) { return copySecureFile(from, to, error); });
  pf::addMethod(cls, fileManagerCategory::copySecureFileAtURL,
                [](Object* self, Sel, const URL& from, const URL& to, ErrorOut error) {
                  // Unlike the move, this refusal leaves the error argument unset, so callers must
                  // go by the returned value.
                  if (!from.isFileURL() || !to.isFileURL()) return false;
                  return fileManagerCategory::copySecureFileAtPath(self, from.path(), to.path(), error);
                });
  pf::addMethod(cls, fileManagerCategory::secureContentsAtPath, [](Object*, Sel, S path, ErrorOut error) {
    // The receiver plays no part; the read goes to the NSData class and uses the app keys.
    return lw::msg::NSData::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), path, 0, error);
  });
  pf::addMethod(cls, fileManagerCategory::secureContentsEqualAtPath, [](Object* self, Sel, S a, S b, ErrorOut error) {
    pf::Id first = fileManagerCategory::secureContentsAtPath(self, a, error);
    // The second file is read only when the first succeeded, so the error of the first is not
    // overwritten. False can therefore mean either different contents or a failed read, and only
    // the error tells them apart.
    pf::Id second = first ? fileManagerCategory::secureContentsAtPath(self, b, error) : nullptr;
    if (!first || !second) return false;
    return pf::msg::NSData::isEqualToData(first, second);
  });
  pf::addMethod(cls, fileManagerCategory::attributesOfSecureFileAtPath,
                [](Object*, Sel, S path, ErrorOut error) { return attributesOfSecureFile(path, error); });
}

// The message takes a reference, so null attributes become an empty dictionary, for which the
// creation skips the attribute step altogether.
bool LWSecureFileManager::createSecureFileAtPath(const std::string& path, const pf::Id& contents,
                                                 const pf::PlistDictionary* attributes, pf::ErrorOut error) {
  return fileManagerCategory::createSecureFileAtPath(pf::FileManager::defaultManager(), path, contents,
                                                     attributes ? *attributes : pf::PlistDictionary{}, error);
}

// Goes through the default manager by message, so a method exchanged on its class is honoured here
// as well.
bool LWSecureFileManager::moveSecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error) {
  return fileManagerCategory::moveSecureFileAtPath(pf::FileManager::defaultManager(), from, to, error);
}

bool LWSecureFileManager::moveSecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error) {
  return fileManagerCategory::moveSecureFileAtURL(pf::FileManager::defaultManager(), from, to, error);
}

bool LWSecureFileManager::copySecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error) {
  return fileManagerCategory::copySecureFileAtPath(pf::FileManager::defaultManager(), from, to, error);
}

bool LWSecureFileManager::copySecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error) {
  return fileManagerCategory::copySecureFileAtURL(pf::FileManager::defaultManager(), from, to, error);
}

pf::Id LWSecureFileManager::secureContentsAtPath(const std::string& path, pf::ErrorOut error) {
  return fileManagerCategory::secureContentsAtPath(pf::FileManager::defaultManager(), path, error);
}

// Both contents are held in memory at once for the comparison, which matters for large files.
bool LWSecureFileManager::secureContentsEqualAtPath(const std::string& a, const std::string& b, pf::ErrorOut error) {
  return fileManagerCategory::secureContentsEqualAtPath(pf::FileManager::defaultManager(), a, b, error);
}

std::optional<pf::PlistDictionary> LWSecureFileManager::attributesOfSecureFileAtPath(const std::string& path,
                                                                                     pf::ErrorOut error) {
  return fileManagerCategory::attributesOfSecureFileAtPath(pf::FileManager::defaultManager(), path, error);
}
