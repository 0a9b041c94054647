// The descriptor calls of the secure-file C interface: find the context,
// copy the descriptor's held key set, check the access mode, run the engine.

#include <fcntl.h>
#include <limits.h>

#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileBlocks.h"
#include "keys/securefile/LWSecureFileEngine.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"
#include "platform/host/Env.h"
#include "keys/securefile/LWSecureFile.h"
#include "keys/securefile/LWSecureFileEngine.h"
#include "keys/securefile/detail/LWSecureFileOpen.h"
#include "keys/securefile/detail/LWSecureFileSupport.h"

using lwsf::fail;

namespace {

enum class Access { Any, Read, Write };

// One call on a descriptor: the context and its keys, or -1 with the codes.
struct Call {
  LWSecureFileContext* ctx = nullptr;
  lwsf::KeySet keys;

  int begin(int fd, Access access, bool needsKeys = true) {
    if (!lwsf::driver()) return fail(nullptr, 0, EINVAL);
    ctx = LWSecurefileLookupCtxt(fd);
    if (!ctx) return fail(nullptr, 0, EBADF);
    if (needsKeys && LWSFKeyChainLoad(lwsf::driver(), keys.bytes, fd) != 0) return fail(ctx, LWSFErrorKeys, EACCES);
    const int mode = ctx->flags & O_ACCMODE;
    if (access == Access::Write && mode == O_RDONLY) return fail(nullptr, 0, EBADF);
    if (access == Access::Read && mode == O_WRONLY) return fail(nullptr, 0, EBADF);
    return 0;
  }

  // Holds the file's lock for the rest of the call (exclusive for a call
  // that may change the file) and takes up the size sealed last, by whichever
  // descriptor of this or another process sealed it. An append descriptor
  // then writes at that end.
  int share(pf::LockMode mode) { return lwsf::takeUpSealedState(ctx, keys.bytes, mode, lock); }

  pf::FileLock lock;
};

}  // namespace

extern "C" ssize_t LWSecureFileWrite(int fd, const void* buffer, size_t length) {
  Call call;
  if (call.begin(fd, Access::Write) != 0 || call.share(pf::LockMode::Exclusive) != 0) return -1;
  return LWSFWrite(call.ctx, call.keys.bytes, buffer, length);
}

extern "C" ssize_t LWSecureFileRead(int fd, void* buffer, size_t length) {
  Call call;
  if (call.begin(fd, Access::Read) != 0 || call.share(pf::LockMode::Shared) != 0) return -1;
  return LWSFRead(call.ctx, call.keys.bytes, buffer, length);
}

extern "C" ssize_t LWSecureFileWritev(int fd, const struct iovec* vector, int count) {
  if (count > IOV_MAX) return fail(nullptr, 0, EINVAL);
  Call call;
  if (call.begin(fd, Access::Write) != 0 || call.share(pf::LockMode::Exclusive) != 0) return -1;
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t wrote = LWSFWrite(call.ctx, call.keys.bytes, vector[i].iov_base, vector[i].iov_len);
    if (wrote < 0 || static_cast<size_t>(wrote) != vector[i].iov_len) return -1;
    total += wrote;
  }
  return total;
}

extern "C" ssize_t LWSecureFileReadv(int fd, const struct iovec* vector, int count) {
  if (count > IOV_MAX) return fail(nullptr, 0, EINVAL);
  Call call;
  if (call.begin(fd, Access::Read) != 0 || call.share(pf::LockMode::Shared) != 0) return -1;
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t read = LWSFRead(call.ctx, call.keys.bytes, vector[i].iov_base, vector[i].iov_len);
    if (read < 0) return -1;
    if (read == 0) break;
    total += read;
  }
  return total;
}

extern "C" ssize_t LWSecureFilePwrite(int fd, const void* buffer, size_t length, off_t offset) {
  Call call;
  if (call.begin(fd, Access::Write) != 0 || call.share(pf::LockMode::Exclusive) != 0) return -1;
  // An append descriptor writes at the end and keeps the advanced position,
  // so that its next write does not land on what this one appended.
  if (call.ctx->flags & O_APPEND) return LWSFWrite(call.ctx, call.keys.bytes, buffer, length);
  const uint64_t saved = call.ctx->position;
  if (LWSFLseek(call.ctx, offset, SEEK_SET) < 0) return -1;
  const int64_t wrote = LWSFWrite(call.ctx, call.keys.bytes, buffer, length);
  call.ctx->position = saved;
  return wrote;
}

extern "C" ssize_t LWSecureFilePread(int fd, void* buffer, size_t length, off_t offset) {
  Call call;
  if (call.begin(fd, Access::Read) != 0 || call.share(pf::LockMode::Shared) != 0) return -1;
  if (offset < 0 || static_cast<uint64_t>(offset) > LW_SF_MAX_LOGICAL_SIZE)
    return fail(call.ctx, LWSFErrorSizeLimit, EINVAL);
  // At the given offset on every descriptor, O_APPEND ones included.
  const uint64_t saved = call.ctx->position;
  call.ctx->position = static_cast<uint64_t>(offset);
  const int64_t read = LWSFRead(call.ctx, call.keys.bytes, buffer, length);
  call.ctx->position = saved;
  return read;
}

extern "C" off_t LWSecureFileLseek(int fd, off_t offset, int whence) {
  Call call;
  if (call.begin(fd, Access::Any, false) != 0) return -1;
  // The end is the one sealed last; without keys it is the end this
  // descriptor knows.
  if (whence == SEEK_END && LWSFKeyChainLoad(lwsf::driver(), call.keys.bytes, fd) == 0) {
    const int32_t lastError = call.ctx->lastError;
    const int error = errno;
    if (call.share(pf::LockMode::Shared) != 0) {
      call.ctx->lastError = lastError;
      errno = error;
    }
  }
  return LWSFLseek(call.ctx, offset, whence);
}

extern "C" int LWSecureFstat(int fd, struct stat* record) {
  Call call;
  if (call.begin(fd, Access::Any) != 0 || call.share(pf::LockMode::Shared) != 0) return -1;
  return LWSFFstat(call.ctx, record);
}

extern "C" int LWSecureFtruncate(int fd, off_t length) {
  Call call;
  if (call.begin(fd, Access::Write) != 0 || call.share(pf::LockMode::Exclusive) != 0) return -1;
  return LWSFFtruncate(call.ctx, call.keys.bytes, length);
}

extern "C" int LWSecureFileLastError(int fd) {
  LWSecureFileContext* ctx = LWSecurefileLookupCtxt(fd);
  return ctx ? ctx->lastError : fail(nullptr, 0, EBADF);
}

extern "C" int LWSecureLstat(const char* path, struct stat* record) {
  const int fd = LWSecureFileOpen(path, O_RDONLY);
  if (fd < 0) return -1;
  const int result = LWSecureFstat(fd, record);
  const int error = errno;
  LWSecureFileClose(fd);
  errno = error;
  return result;
}

extern "C" int LWSecureTruncate(const char* path, off_t length) {
  const int fd = LWSecureFileOpen(path, O_RDWR);
  if (fd < 0) return -1;
  const int result = LWSecureFtruncate(fd, length);
  const int error = errno;
  LWSecureFileClose(fd);
  errno = error;
  return result;
}
