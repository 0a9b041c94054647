/*
 * Builds the runtime class whose factories open a secure file and whose messages read, write, seek
 * and close it through the LWSecureFile calls. The factories funnel into openHandle, which stores
 * the descriptor and the access type in the new object; reads funnel into readData and writes into
 * writeData:error:, which check that type first. The file position belongs to the descriptor and
 * not to the handle object, so reads, writes and seeks on the same descriptor affect one another.
 * After closeFile the handle holds no descriptor.
 */
#include "keys/securefile/LWFileHandle.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include "base/LWLog.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/detail/LWSecureFileErrors.h"
#include "platform/foundation/Exception.h"
#include "platform/host/Env.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace fh = pf::msg::NSFileHandle;
namespace lfh = lw::msg::LWFileHandle;
using pf::ErrorOut;
using pf::Id;

namespace {

// Used for misuse by the caller, which surfaces as an exception; failures of opening, reading or
// writing go through ErrorOut instead.
[[noreturn]] void raise(const char* reason) { throw pf::Exception(pf::NSFileHandleOperationException, reason); }

// The file is opened before the object is allocated, so a failed open leaves no half-made handle
// behind. CLS is the class that received the message, so a subclass gets instances of its own
// class from the inherited factories.
Id openHandle(pf::Class* cls, const std::string& path, const std::string& groupId, int flags, LWFileHandle::Type type,
              ErrorOut error) {
  // An empty group id becomes null, which selects the app keys. No mode argument is passed, so the
  // flags must not include O_CREAT.
  const int fd = LWSharedSecureFileOpen(path.c_str(), groupId.empty() ? nullptr : groupId.c_str(), flags);
  if (fd < 0) {
    // errno has to be read straight after the failed open, before another call can change it.
    lwsf::report(error, lwsf::errorForErrno(errno));
    return nullptr;
  }
  Id object = pf::msg::NSObject::alloc(cls);
  auto* handle = pf::objectAs<LWFileHandle>(object.get());
  handle->fd = fd;
  handle->type = type;
  handle->setPath(path);
  return object;
}

// Only the path of the URL is used for the open, so the scheme is checked first; a URL of another
// scheme would otherwise be opened as a local path.
Id openURLHandle(pf::Class* cls, const pf::URL& url, const std::string& groupId, int flags, LWFileHandle::Type type,
                 ErrorOut error) {
  if (!url.isFileURL()) {
    lwsf::report(error, pf::Error(lwsf::kErrorDomain, lwsf::kErrorNotRegularFile));
    return nullptr;
  }
  return openHandle(cls, url.path(), groupId, flags, type, error);
}

// Data that owns the bytes read, or nil with the error mapping.
Id readData(LWFileHandle* self, pf::UInteger length, ErrorOut error) {
  // Only Writing is refused. Handles from the openAtPath forms have type None whatever their
  // flags, so for them the descriptor itself decides whether reading is allowed.
  if (self->type == LWFileHandle::Writing) raise("Bad File Descriptor");
  // The request is cut to what is left, so asking for more than the file holds is not an error:
  // with 250 bytes in the file and the position at 200, a request for 100 reads 50. It also keeps
  // a huge length from becoming a huge allocation.
  const std::uint64_t n = std::min<std::uint64_t>(length, lfh::bytesRemaining(self));
  pf::Bytes bytes;
  try {
    // The buffer can still be too large for memory when the rest of the file is; that becomes an
    // ENOMEM error, so no C++ exception leaves the message.
    bytes.resize(n);
  } catch (const std::bad_alloc&) {
    lwsf::report(error, pf::Error(pf::NSPOSIXErrorDomain, ENOMEM));
    return nullptr;
  }
  // At the end of the file n is 0, the read is skipped and an empty Data object is returned. Nil
  // therefore means failure and not end of file.
  if (n > 0 && LWSecureFileRead(self->fd, bytes.data(), n) != static_cast<ssize_t>(n)) {
    lwsf::report(error, lwsf::errorForErrno(errno));
    return nullptr;
  }
  return pf::make<pf::Data>(std::move(bytes));
}

// The forms without an error log the failure.
template <class F>
Id logged(F&& reader, const char* what) {
  // The reader gets a local error slot because these message forms have no error parameter to hand
  // it back through. The result is still nil on failure; only the error's description goes to the
  // log. Exceptions raised by the reader pass through unlogged.
  std::optional<pf::Error> error;
  Id data = reader(&error);
  if (!data) {
    const std::string text = error ? error->description() : std::string();
    if (std::string_view(what) == "availableData")
      LWLog::lwLogAtLevel(LWLogLevelError, "Error reading availableData %@", text);
    else if (std::string_view(what) == "dataToEOF")
      LWLog::lwLogAtLevel(LWLogLevelError, "Error reading dataToEOF %@", text);
    else LWLog::lwLogAtLevel(LWLogLevelError, "Error reading dataOfLegth %@", text);
  }
  return data;
}

// The helpers below each return a method body for one factory signature. The bodies capture flags
// and type by value, since they run long after the helper call that made them has returned. Each
// factory must pair its open flags with the matching type: O_RDONLY with Reading, O_RDWR with
// Updating, O_WRONLY with Writing, because the read and write guards look at the type alone.
pf::Class* buildClass() {
  using T = LWFileHandle;
  auto byPath = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const std::string& path) -> Id {
      return openHandle(cls, path, {}, flags, type, nullptr);
    };
  };
  auto byPathError = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const std::string& path, ErrorOut error) -> Id {
      return openHandle(cls, path, {}, flags, type, error);
    };
  };
  auto byURL = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const pf::URL& url, ErrorOut error) -> Id {
      return openURLHandle(cls, url, {}, flags, type, error);
    };
  };
  auto byGroup = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const std::string& path, const std::string& group) -> Id {
      return openHandle(cls, path, group, flags, type, nullptr);
    };
  };
  auto byGroupError = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const std::string& path, const std::string& group,
                         ErrorOut error) -> Id { return openHandle(cls, path, group, flags, type, error); };
  };
  auto byURLGroup = [](int flags, T::Type type) {
    return [flags, type](pf::Class* cls, pf::Sel, const pf::URL& url, const std::string& group, ErrorOut error) -> Id {
      return openURLHandle(cls, url, group, flags, type, error);
    };
  };
  return pf::ClassBuilder("LWFileHandle", pf::FileHandle::runtimeClass())
      .native<T>()
      .method(lfh::openAtPathWithFlags,
              [](pf::Class* cls, pf::Sel, const std::string& path, int flags, ErrorOut error) -> Id {
                // The caller chose the flags, so no type is derived from them; None passes both
                // the read and the write guard.
                return openHandle(cls, path, {}, flags, T::None, error);
              })
      .method(lfh::openAtPathWithEncryptionGroupId,
              [](pf::Class* cls, pf::Sel, const std::string& path, const std::string& group, int flags,
                 ErrorOut error) -> Id { return openHandle(cls, path, group, flags, T::None, error); })
      .method(fh::fileHandleForReadingAtPath, byPath(O_RDONLY, T::Reading))
      .method(fh::fileHandleForUpdatingAtPath, byPath(O_RDWR, T::Updating))
      .method(fh::fileHandleForWritingAtPath, byPath(O_WRONLY, T::Writing))
      .method(lfh::fileHandleForReadingAtPathError, byPathError(O_RDONLY, T::Reading))
      .method(lfh::fileHandleForUpdatingAtPathError, byPathError(O_RDWR, T::Updating))
      .method(lfh::fileHandleForWritingAtPathError, byPathError(O_WRONLY, T::Writing))
      .method(fh::fileHandleForReadingFromURL, byURL(O_RDONLY, T::Reading))
      .method(fh::fileHandleForUpdatingURL, byURL(O_RDWR, T::Updating))
      .method(fh::fileHandleForWritingToURL, byURL(O_WRONLY, T::Writing))
      .method(lfh::fileHandleForReadingAtPathWithGroup, byGroup(O_RDONLY, T::Reading))
      .method(lfh::fileHandleForUpdatingAtPathWithGroup, byGroup(O_RDWR, T::Updating))
      .method(lfh::fileHandleForWritingAtPathWithGroup, byGroup(O_WRONLY, T::Writing))
      .method(lfh::fileHandleForReadingAtPathWithGroupError, byGroupError(O_RDONLY, T::Reading))
      .method(lfh::fileHandleForUpdatingAtPathWithGroupError, byGroupError(O_RDWR, T::Updating))
      .method(lfh::fileHandleForWritingAtPathWithGroupError, byGroupError(O_WRONLY, T::Writing))
      .method(lfh::fileHandleForReadingFromURLWithGroup, byURLGroup(O_RDONLY, T::Reading))
      .method(lfh::fileHandleForUpdatingURLWithGroup, byURLGroup(O_RDWR, T::Updating))
      .method(lfh::fileHandleForWritingToURLWithGroup, byURLGroup(O_WRONLY, T::Writing))
      .method(lfh::fd, [](T* self, pf::Sel) -> int { return self->fd; })
      .method(lfh::setFd, [](T* self, pf::Sel, int fd) { self->fd = fd; })
      .method(fh::fileDescriptor, [](T* self, pf::Sel) -> int { return self->fd; })
      .method(lfh::bytesRemaining,
              [](T* self, pf::Sel) -> std::uint64_t {
                struct stat record {};
                // A failed stat counts as nothing remaining, so readData then returns empty data
                // without attempting a read.
                if (LWSecureFstat(self->fd, &record) != 0) return 0;
                const auto offset = static_cast<std::int64_t>(fh::offsetInFile(self));
                // The comparison comes before the subtraction because the position may lie past
                // the end: size 100 and offset 120 give 0, where an unsigned difference of -20
                // would be an enormous count.
                return record.st_size > offset ? static_cast<std::uint64_t>(record.st_size - offset) : 0;
              })
      .method(lfh::readDataOfLengthError,
              [](T* self, pf::Sel, pf::UInteger length, ErrorOut error) -> Id { return readData(self, length, error); })
      .method(lfh::readDataToEndOfFileWithError,
              [](T* self, pf::Sel, ErrorOut error) -> Id {
                // The whole-file forms send messages to self instead of calling readData, so a
                // subclass that overrides readDataOfLength:error: also changes readDataToEndOfFile
                // and availableData. The chain runs from availableData through readDataToEndOfFile
                // to readDataOfLength.
                return lfh::readDataOfLengthError(self, lfh::bytesRemaining(self), error);
              })
      .method(lfh::availableDataWithError,
              [](T* self, pf::Sel, ErrorOut error) -> Id { return lfh::readDataToEndOfFileWithError(self, error); })
      .method(fh::readDataOfLength,
              [](T* self, pf::Sel, pf::UInteger length) -> Id {
                // The label only selects the log line in logged; this one matches neither named
                // case and takes the last branch.
                return logged([&](ErrorOut e) { return lfh::readDataOfLengthError(self, length, e); }, "dataOfLength");
              })
      .method(fh::readDataToEndOfFile,
              [](T* self, pf::Sel) -> Id {
                return logged([&](ErrorOut e) { return lfh::readDataToEndOfFileWithError(self, e); }, "dataToEOF");
              })
      .method(fh::availableData,
              [](T* self, pf::Sel) -> Id {
                return logged([&](ErrorOut e) { return lfh::availableDataWithError(self, e); }, "availableData");
              })
      .method(fh::writeDataError,
              [](T* self, pf::Sel, const Id& data, ErrorOut error) -> bool {
                // Mirrors the guard in readData: Reading is refused, while Updating, Writing and
                // None go on to the descriptor.
                if (self->type == T::Reading) raise("Bad File Descriptor");
                const auto* bytes = pf::objectAs<pf::Data>(data.get());
                const pf::ByteView view = bytes ? bytes->bytes() : pf::ByteView();
                // Success means that the full length was accepted; any other count is reported as
                // a failure.
                if (LWSecureFileWrite(self->fd, view.data(), view.size()) == static_cast<ssize_t>(view.size()))
                  return true;
                lwsf::report(error, lwsf::errorForErrno(errno));
                return false;
              })
      .method(fh::writeData, [](T* self, pf::Sel, const Id& data) { (void)fh::writeDataError(self, data, nullptr); })
      .method(fh::offsetInFile,
              [](T* self, pf::Sel) -> std::uint64_t {
                // Moving by 0 from the current position asks for the offset without changing it.
                // bytesRemaining relies on this, as it is called before every read.
                return static_cast<std::uint64_t>(LWSecureFileLseek(self->fd, 0, SEEK_CUR));
              })
      .method(fh::seekToEndOfFile,
              [](T* self, pf::Sel) -> std::uint64_t {
                // Unlike offsetInFile this does move the position, and the value returned is the
                // new offset.
                return static_cast<std::uint64_t>(LWSecureFileLseek(self->fd, 0, SEEK_END));
              })
      .method(fh::seekToFileOffset,
              [](T* self, pf::Sel, std::uint64_t offset) {
                // A seek counts as done only when the resulting position is exactly the one
                // requested.
                if (LWSecureFileLseek(self->fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
                  raise("Invalid argument");
              })
      .method(fh::truncateFileAtOffset,
              [](T* self, pf::Sel, std::uint64_t size) {
                if (LWSecureFtruncate(self->fd, static_cast<off_t>(size)) != 0) raise("Invalid argument");
              })
      .method(fh::synchronizeFile, [](T* self, pf::Sel) { (void)pf::Env::current().sync(self->fd); })
      .method(fh::closeFile,
              [](T* self, pf::Sel) {
                // The fields are reset after the close because the system may give the same
                // descriptor number to another file; a later message on this handle then acts on
                // -1 and not on that file.
                LWSecureFileClose(self->fd);
                self->fd = -1;
                self->type = T::None;
              })
      .build();
}

}  // namespace

// The static local builds the class once, on the first call, even when several threads arrive
// together. Later calls return the same pointer, so class comparisons stay valid.
pf::Class* LWFileHandle::runtimeClass() {
  static pf::Class* cls = buildClass();
  return cls;
}

PF_REGISTER_CLASS("LWFileHandle", &LWFileHandle::runtimeClass);
