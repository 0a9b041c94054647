/*
 * Reads and writes files through descriptors, keeping its own position and passing it to
 * positional calls on the host environment. Factories resolve a path in the sandbox, open it and
 * hand the descriptor to the initializer. The native methods lock the mutex, check that the handle
 * is open and answer a Status or Result. The older messages turn a failure into an exception, and
 * the newer ones call the older ones and turn that exception back into an error. An errno value in
 * the exception's user info links the two styles.
 */
#include "platform/objects/FileHandle.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files/FileErrors.h"
#include "platform/files/FileMarks.h"
#include "platform/foundation/Exception.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

namespace fh = msg::NSFileHandle;

// Reads grow the result chunk by chunk, so a huge length asks for no more
// memory than the file gives.
constexpr std::size_t kReadChunk = 64 * 1024;

// Decides the sandbox access, the open flags and whether a failure is reported as a read or a
// write error.
enum class Purpose { Reading, Writing, Updating };

// The order matters: the path is resolved by the sandbox first, and the mark check and the open
// then use the resolved item, not the caller's path.
Result<int> openConfined(const std::string& path, Purpose purpose) {
  auto access = purpose == Purpose::Reading ? SandboxAccess::Read : SandboxAccess::Write;
  auto item = sandboxedPath(path, access);
  if (!item) return item.error();
  if (purpose != Purpose::Reading)
    if (Status s = filemarks::checkMutable(*item); !s) return s.error();
  // No flag asks for creation or truncation, so these factories are for files that already exist
  // and leave their contents as they are.
  int flags = purpose == Purpose::Reading ? O_RDONLY : purpose == Purpose::Writing ? O_WRONLY : O_RDWR;
  return Env::current().open(*item, flags);
}

// The factories' common body: opens the path and hands the descriptor to a
// new instance of the receiving class.
Id openHandle(Class* cls, const std::string& path, Purpose purpose, ErrorOut error) {
  // An empty path fails as a missing file without asking the sandbox.
  auto fd = path.empty() ? Result<int>(Failure::io(ENOENT, "open")) : openConfined(path, purpose);
  if (!fd) {
    if (error) *error = fileError(fd.error(), path, purpose != Purpose::Reading);
    return nullptr;
  }
  // The final true hands the descriptor over to the handle, whose destructor closes it unless it
  // was closed before.
  Id handle = fh::initWithFileDescriptorCloseOnDealloc(msg::NSObject::alloc(cls), *fd, true);
  // The path is kept for the errors that catching() builds later. The cast guards against an
  // initializer that answered nil or another kind of object.
  if (auto* native = objectAs<FileHandle>(handle.get())) native->setPath(path);
  return handle;
}

Id openURLHandle(Class* cls, const URL& url, Purpose purpose, ErrorOut error) {
  // Refused before the path is looked at; the error carries the full URL, and its code differs
  // between reading and the two writing purposes.
  if (!url.isFileURL()) {
    if (error) {
      PlistDictionary info;
      info.set(NSURLErrorFailingURLStringErrorKey, url.absoluteString());
      *error = Error(NSCocoaErrorDomain, purpose == Purpose::Reading ? 262 : 518, std::move(info));
    }
    return nullptr;
  }
  return openHandle(cls, url.path(), purpose, error);
}

[[noreturn]] void raiseFileError(const char* method, const Failure& failure) {
  int code = failure.posixError();
  PlistDictionary info;
  // catching() reads this value back, so the key and the integer type must match there.
  info.set(kFileHandleErrnoKey, static_cast<std::int64_t>(code));
  throw Exception(NSFileHandleOperationException, std::string("-[NSFileHandle ") + method + "]: " + std::strerror(code),
                  std::move(info));
}

// Unwraps a native result for the older calls; the method name goes into the exception text.
template <class T>
T valueOrRaise(const char* method, Result<T> result) {
  if (!result) raiseFileError(method, result.error());
  return std::move(*result);
}

void okOrRaise(const char* method, const Status& status) {
  if (!status) raiseFileError(method, status.error());
}

// Runs an older call inside a newer one: its NSFileHandleOperationException
// becomes the error; any other exception is a programming error and goes on.
template <class F>
bool catching(FileHandle* self, bool writing, ErrorOut error, F&& call) {
  // For example, writing to a closed handle: write() answers EBADF, writeData: raises with that
  // errno, and here it becomes a file error for the handle's path, with false as the answer.
  try {
    call();
    return true;
  } catch (const Exception& e) {
    if (e.name() != NSFileHandleOperationException) throw;
    // Used when the exception has no errno in its user info, as one raised by a replaced method
    // might not.
    int code = EIO;
    if (e.userInfo())
      if (const Plist* value = e.userInfo()->find(kFileHandleErrnoKey))
        code = static_cast<int>(value->asInt64().value_or(EIO));
    if (error) *error = fileError(Failure::io(code, "file handle"), self->path(), writing);
    return false;
  }
}

Id dataObject(Bytes bytes) { return make<Data>(std::move(bytes)); }

}  // namespace

FileHandle::~FileHandle() {
  // A borrowed descriptor stays open for its owner. The result is dropped because a destructor has
  // nobody to report it to.
  if (fd_ >= 0 && closeOnDealloc_ && !closed_) (void)Env::current().close(fd_);
}

int FileHandle::descriptor() const {
  MutexLock lock(mutex_);
  // After closing, the system may give the same number to another file, so it is no longer handed
  // out.
  return closed_ ? -1 : fd_;
}

Status FileHandle::adopt(int fd, bool closeOnDealloc) {
  MutexLock lock(mutex_);
  // Tested before any field changes; the initializer then answers nil.
  if (fd < 0) return Failure::io(EBADF, "file handle");
  fd_ = fd;
  closeOnDealloc_ = closeOnDealloc;
  closed_ = false;
  offset_ = 0;
  return Status();
}

// Takes no lock itself: callers hold the mutex already, and keep it for the work that follows so
// that the handle cannot be closed in between.
Status FileHandle::checkOpen() const {
  if (fd_ < 0 || closed_) return Failure::io(EBADF, "file handle");
  return Status();
}

// Reads up to the limit or the end of the file, whichever comes first. For a 150000-byte file with
// no practical limit, full reads give 65536, 65536 and 18928 bytes, and a fourth gives 0 and ends
// the loop. At the end of the file the result is empty, not a failure.
Result<Bytes> FileHandle::read(std::uint64_t limit) {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s.error();
  Bytes out;
  while (out.size() < limit) {
    std::size_t at = out.size();
    // The minimum is taken in 64 bits before narrowing, so a huge limit is not cut off where
    // size_t is smaller.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, kReadChunk));
    out.resize(at + want);
    auto n = Env::current().readAt(fd_, std::span(out.data() + at, want), offset_);
    if (!n) return n.error();
    // Drops the part of the chunk that was not filled. A short read does not end the loop; a read
    // of 0 bytes does.
    out.resize(at + *n);
    offset_ += *n;
    if (*n == 0) break;
  }
  return out;
}

Status FileHandle::write(ByteView bytes) {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s;
  if (Status s = Env::current().writeAt(fd_, bytes, offset_); !s) return s;
  // Moves on only after a successful write. The lock spans both steps, so two threads writing
  // through one handle land one after the other.
  offset_ += bytes.size();
  return Status();
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s.error();
  auto info = Env::current().statDescriptor(fd_);
  if (!info) return info.error();
  // The end is the size at this moment; growth by someone else later does not move the position.
  offset_ = info->size;
  return offset_;
}

Status FileHandle::seek(std::uint64_t offset) {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s;
  // File offsets are signed in the system calls, so a larger value would turn negative. A position
  // beyond the end of the file is accepted.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Failure::io(EINVAL, "seek");
  offset_ = offset;
  return Status();
}

std::uint64_t FileHandle::offset() const {
  MutexLock lock(mutex_);
  // Answers on a closed handle too, which is why offsetInFile checks the descriptor first.
  return offset_;
}

Status FileHandle::truncate(std::uint64_t size) {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Failure::io(EINVAL, "truncate");
  if (Status s = Env::current().truncate(fd_, size); !s) return s;
  // The position moves to the new end whether the file shrank or grew: from 100, truncating to 40
  // gives 40 and to 200 gives 200.
  offset_ = size;
  return Status();
}

Status FileHandle::synchronize() {
  MutexLock lock(mutex_);
  if (Status s = checkOpen(); !s) return s;
  return Env::current().sync(fd_);
}

Status FileHandle::close() {
  MutexLock lock(mutex_);
  // Must precede checkOpen(), which fails for a closed handle. A handle that never received a
  // descriptor still fails with EBADF.
  if (closed_) return Status();  // closing twice is harmless, as on the OS
  if (Status s = checkOpen(); !s) return s;
  // Set before the call so that neither the destructor nor a second close reaches a number that
  // may belong to another file by then.
  closed_ = true;  // a failed close(2) still releases the descriptor
  return Env::current().close(fd_);
}

namespace {

// Nil or a wrong type raises NSInvalidArgumentException, which catching() lets through, so the
// newer write raises too. The view points into the data object, which must outlive its use.
ByteView writableBytesOf(const Id& data) {
  auto* object = objectAs<Data>(data.get());
  if (!object) throw Exception(NSInvalidArgumentException, "-[NSFileHandle writeData:]: the argument is not data");
  return object->bytes();
}

Class* buildFileHandleClass() {
  // Both helpers return a method body that captures the purpose by value, since it outlives this
  // function. The path variants have no error to fill, so their callers see just nil.
  auto factory = [](Purpose purpose) {
    return
        [purpose](Class* cls, Sel, const std::string& path) -> Id { return openHandle(cls, path, purpose, nullptr); };
  };
  auto urlFactory = [](Purpose purpose) {
    return [purpose](Class* cls, Sel, const URL& url, ErrorOut error) -> Id {
      return openURLHandle(cls, url, purpose, error);
    };
  };
  return ClassBuilder("NSFileHandle")
      .native<FileHandle>()
      .method(fh::fileHandleForReadingAtPath, factory(Purpose::Reading))
      .method(fh::fileHandleForWritingAtPath, factory(Purpose::Writing))
      .method(fh::fileHandleForUpdatingAtPath, factory(Purpose::Updating))
      .method(fh::fileHandleForReadingFromURL, urlFactory(Purpose::Reading))
      .method(fh::fileHandleForWritingToURL, urlFactory(Purpose::Writing))
      .method(fh::fileHandleForUpdatingURL, urlFactory(Purpose::Updating))
      .method(fh::initWithFileDescriptorCloseOnDealloc,
              [](FileHandle* self, Sel, int fd, bool closeOnDealloc) -> Id {
                // Answers the receiver with a reference of its own, or nil if the descriptor was
                // refused.
                return self->adopt(fd, closeOnDealloc) ? retain(self) : nullptr;
              })
      .method(
          fh::initWithFileDescriptor,
          [](FileHandle* self, Sel, int fd) -> Id { return fh::initWithFileDescriptorCloseOnDealloc(self, fd, false); })
      .method(fh::fileDescriptor, [](FileHandle* self, Sel) { return self->descriptor(); })
      // The older calls.
      .method(fh::readDataOfLength,
              [](FileHandle* self, Sel, UInteger length) -> Id {
                return dataObject(valueOrRaise("readDataOfLength:", self->read(length)));
              })
      .method(
          fh::readDataToEndOfFile,
          [](FileHandle* self, Sel) -> Id { return fh::readDataOfLength(self, std::numeric_limits<UInteger>::max()); })
      .method(fh::availableData, [](FileHandle* self, Sel) -> Id { return fh::readDataToEndOfFile(self); })
      .method(fh::writeData, [](FileHandle* self, Sel,
                                const Id& data) { okOrRaise("writeData:", self->write(writableBytesOf(data))); })
      .method(fh::offsetInFile,
              [](FileHandle* self, Sel) -> std::uint64_t {
                okOrRaise("offsetInFile", self->descriptor() < 0 ? Status(Failure::io(EBADF, "offset")) : Status());
                return self->offset();
              })
      .method(fh::seekToEndOfFile,
              [](FileHandle* self, Sel) { return valueOrRaise("seekToEndOfFile", self->seekToEnd()); })
      .method(fh::seekToFileOffset,
              [](FileHandle* self, Sel, std::uint64_t offset) { okOrRaise("seekToFileOffset:", self->seek(offset)); })
      .method(
          fh::truncateFileAtOffset,
          [](FileHandle* self, Sel, std::uint64_t size) { okOrRaise("truncateFileAtOffset:", self->truncate(size)); })
      .method(fh::synchronizeFile, [](FileHandle* self, Sel) { okOrRaise("synchronizeFile", self->synchronize()); })
      .method(fh::closeFile, [](FileHandle* self, Sel) { okOrRaise("closeFile", self->close()); })
      // The newer calls, each through its older twin.
      .method(fh::readDataUpToLength,
              [](FileHandle* self, Sel, UInteger length, ErrorOut error) -> Id {
                // Stays nil if the read fails, so callers can tell failure from the empty data at
                // the end of the file.
                Id data;
                catching(self, false, error, [&] { data = fh::readDataOfLength(self, length); });
                return data;
              })
      .method(fh::readDataToEndOfFileAndReturnError,
              [](FileHandle* self, Sel, ErrorOut error) -> Id {
                Id data;
                catching(self, false, error, [&] { data = fh::readDataToEndOfFile(self); });
                return data;
              })
      .method(fh::writeDataError,
              [](FileHandle* self, Sel, const Id& data, ErrorOut error) {
                return catching(self, true, error, [&] { fh::writeData(self, data); });
              })
      .method(fh::getOffset,
              [](FileHandle* self, Sel, std::uint64_t* offset, ErrorOut error) {
                return catching(self, false, error, [&] {
                  std::uint64_t at = fh::offsetInFile(self);
                  // Written only on success, and the caller may pass null.
                  if (offset) *offset = at;
                });
              })
      .method(fh::seekToEndReturningOffset,
              [](FileHandle* self, Sel, std::uint64_t* offset, ErrorOut error) {
                return catching(self, false, error, [&] {
                  std::uint64_t end = fh::seekToEndOfFile(self);
                  if (offset) *offset = end;
                });
              })
      .method(fh::seekToOffset,
              [](FileHandle* self, Sel, std::uint64_t offset, ErrorOut error) {
                return catching(self, false, error, [&] { fh::seekToFileOffset(self, offset); });
              })
      .method(fh::truncateAtOffset,
              [](FileHandle* self, Sel, std::uint64_t size, ErrorOut error) {
                return catching(self, true, error, [&] { fh::truncateFileAtOffset(self, size); });
              })
      .method(fh::synchronizeAndReturnError,
              [](FileHandle* self, Sel, ErrorOut error) {
                return catching(self, true, error, [&] { fh::synchronizeFile(self); });
              })
      .method(fh::closeAndReturnError,
              [](FileHandle* self, Sel, ErrorOut error) {
                return catching(self, false, error, [&] { fh::closeFile(self); });
              })
      .build();
}

}  // namespace

Class* FileHandle::runtimeClass() {
  static Class* cls = buildFileHandleClass();
  return cls;
}

PF_REGISTER_CLASS("NSFileHandle", &FileHandle::runtimeClass);

}  // namespace pf
