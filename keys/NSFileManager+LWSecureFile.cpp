/*
 * Creates, moves, copies, compares and inspects secure files through the low-level secure file
 * calls and the whole-file data methods. Moves and copies first check that the source is a file
 * and that no folder sits at the target. Creation opens the file, applies attributes and then
 * writes the contents, and a failure after the open removes the file again. Failures are reported
 * through the error argument, mostly from errno, with false or an empty result.
 */
#include "keys/NSFileManager+LWSecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "keys/LWSecureFile.h"
#include "keys/NSData+LWSecureFile.h"
#include "keys/detail/LWSecureFileErrors.h"
#include "platform/app/FileManager.h"
#include "platform/host/Env.h"

namespace fm = pf::msg::NSFileManager;

namespace {

// Always false, so a caller can report and leave in one return statement.
bool refuse(pf::ErrorOut error, pf::Error e) {
  lwsf::report(error, std::move(e));
  return false;
}

bool notRegular(pf::ErrorOut error) { return refuse(error, pf::Error(lwsf::kErrorDomain, lwsf::kErrorNotRegularFile)); }

// The source must be a file and the target must not be a folder.
bool checkMove(const std::string& from, const std::string& to, pf::ErrorOut error) {
  auto& env = pf::Env::current();
  auto source = env.stat(from);
  // A missing source gives the same error as a folder. For the target only an existing folder is
  // refused; a missing path or an existing file passes.
  if (!source.ok() || source->kind == pf::FileKind::Directory) return notRegular(error);
  auto target = env.stat(to);
  if (target.ok() && target->kind == pf::FileKind::Directory) return notRegular(error);
  return true;
}

}  // namespace

bool LWSecureFileManager::createSecureFileAtPath(const std::string& path, const pf::Id& contents,
                                                 const pf::PlistDictionary* attributes, pf::ErrorOut error) {
  // O_TRUNC empties a file that already exists at the path.
  int flags = O_CREAT | O_TRUNC | O_RDWR;
  unsigned mode = 0600;
  // These attributes are read before the open because they decide its flags and mode. A type that
  // is not a string or not regular is refused while nothing has been created or truncated yet.
  if (attributes) {
    if (const pf::Plist* type = attributes->find(pf::NSFileType))
      if (!type->asString() || *type->asString() != pf::NSFileTypeRegular) return notRegular(error);
    if (const pf::Plist* immutable = attributes->find(pf::NSFileImmutable))
      if (immutable->asBool().value_or(false)) flags = O_CREAT | O_TRUNC | O_RDONLY;
    // The mode keeps the low 16 bits: 420 (octal 0644) stays 420, and 65956, which is 65536 + 420,
    // gives 420 too. A value that is not an integer leaves the default 0600, read and write for
    // the owner.
    if (const pf::Plist* permissions = attributes->find(pf::NSFilePosixPermissions))
      if (auto value = permissions->asInt64()) mode = static_cast<std::uint16_t>(*value);
  }
  const int fd = LWSecureFileOpen(path.c_str(), flags, mode);
  if (fd < 0) return refuse(error, lwsf::errorForErrno(errno));
  // Closes the descriptor before removing the path. Callers build the error as the argument, so
  // errno is read before the close or the removal can change it. An empty optional still gives
  // false but reports nothing.
  auto abandon = [&](std::optional<pf::Error> e) {
    LWSecureFileClose(fd);
    (void)pf::Env::current().remove(path);
    if (e) lwsf::report(error, std::move(*e));
    return false;
  };
  // The whole dictionary is applied, including the keys already used for the open.
  if (attributes && !attributes->empty()) {
    std::optional<pf::Error> setError;
    if (!fm::setAttributesOfItemAtPath(pf::FileManager::defaultManager(), *attributes, path, &setError))
      return abandon(setError);
  }
  // If the object is not a pf::Data, nothing is written and the new file stays empty, which still
  // counts as success.
  if (const auto* data = pf::objectAs<pf::Data>(contents.get())) {
    const pf::ByteView bytes = data->bytes();
    // A short write is a failure as well: 10 of 16 bytes written abandons the file.
    if (LWSecureFileWrite(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return abandon(lwsf::errorForErrno(errno));
  }
  LWSecureFileClose(fd);
  return true;
}

bool LWSecureFileManager::moveSecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error) {
  if (!checkMove(from, to, error)) return false;
  if (LWSecureFileRename(from.c_str(), to.c_str()) != 0) return refuse(error, lwsf::errorForErrno(errno));
  return true;
}

bool LWSecureFileManager::moveSecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error) {
  // The source is checked first, so with two non-file URLs the caller gets the read code 262, not
  // the write code 518.
  if (!from.isFileURL()) return refuse(error, pf::Error(pf::NSCocoaErrorDomain, 262));
  if (!to.isFileURL()) return refuse(error, pf::Error(pf::NSCocoaErrorDomain, 518));
  return moveSecureFileAtPath(from.path(), to.path(), error);
}

bool LWSecureFileManager::copySecureFileAtPath(const std::string& from, const std::string& to, pf::ErrorOut error) {
  if (!checkMove(from, to, error)) return false;
  // The copy passes through memory as plaintext: the source is read whole, then written as a new
  // secure file. Options 0 ask for neither an atomic write nor a refusal of an existing target.
  pf::Id data = LWSecureFileData::dataWithContentsOfSecureFile(from, nullptr, 0, error);
  if (!data) return false;
  return LWSecureFileData::writeToSecureFile(pf::objectAs<pf::Data>(data.get())->bytes(), to, nullptr,
                                             std::uint64_t{0}, error);
}

bool LWSecureFileManager::copySecureFileAtURL(const pf::URL& from, const pf::URL& to, pf::ErrorOut error) {
  if (!from.isFileURL() || !to.isFileURL()) return false;
  return copySecureFileAtPath(from.path(), to.path(), error);
}

pf::Id LWSecureFileManager::secureContentsAtPath(const std::string& path, pf::ErrorOut error) {
  return LWSecureFileData::dataWithContentsOfSecureFile(path, nullptr, 0, error);
}

bool LWSecureFileManager::secureContentsEqualAtPath(const std::string& a, const std::string& b, pf::ErrorOut error) {
  pf::Id first = secureContentsAtPath(a, error);
  // The second file is read only if the first was, so the error describes the first failure. Two
  // readable files that differ also give false, but without an error.
  pf::Id second = first ? secureContentsAtPath(b, error) : nullptr;
  if (!first || !second) return false;
  return pf::objectAs<pf::Data>(first.get())->bytes() == pf::objectAs<pf::Data>(second.get())->bytes();
}

std::optional<pf::PlistDictionary> LWSecureFileManager::attributesOfSecureFileAtPath(const std::string& path,
                                                                                     pf::ErrorOut error) {
  struct stat record {};
  // This call supplies the logical size used below and comes first, so a path it refuses gets the
  // errno error without asking the file manager.
  if (LWSecureLstat(path.c_str(), &record) != 0) {
    lwsf::report(error, lwsf::errorForErrno(errno));
    return std::nullopt;
  }
  auto attributes = fm::attributesOfItemAtPath(pf::FileManager::defaultManager(), path, error);
  if (!attributes) return std::nullopt;
  attributes->set(pf::NSFileSize, pf::Plist(static_cast<std::int64_t>(record.st_size)));
  return attributes;
}
