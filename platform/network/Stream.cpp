/*
 * Implements run loop driven byte streams over memory or a file, with the runtime classes that
 * expose them. A stream goes from not open through open to at end, error or closed; the Access
 * structs check that status, and the stream classes do the opening, reading and writing. Events
 * travel from post() through the scheduled run loops to deliver(), which calls the delegate. A
 * read or write that moves bytes asks for the next ready event, which keeps the flow going. The
 * mutex is recursive because these steps call one another while holding it.
 */
#include "platform/network/Stream.h"

#include "platform/network/detail/BoundStreams.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/dispatch/Perform.h"
#include "platform/foundation/Status.h"
#include "platform/host/Env.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
namespace st = msg::NSStream;

Error streamError(const Failure& failure) {
  int code = failure.posixError();
  return Error::withDescription("NSPOSIXErrorDomain", code, failure.reason);
}
}  // namespace

struct StreamAccess {
  static void open(Stream* s) {
    RecursiveMutexLock lock(s->mutex_);
    // A stream opens once: after an error or a close this returns without effect.
    if (s->status_ != NSStreamStatusNotOpen) return;
    s->status_ = NSStreamStatusOpening;
    if (auto error = s->openLocked()) {
      s->failLocked(std::move(*error));
      return;
    }
    s->status_ = NSStreamStatusOpen;
    // Posted before the ready event; postReady() in turn needs the open status set above.
    s->post(NSStreamEventOpenCompleted);
    s->postReady();
  }
  static void close(Stream* s) {
    {
      RecursiveMutexLock lock(s->mutex_);
      // A repeated close stops here, so closeLocked() and didClose() run for the first one alone.
      if (s->status_ == NSStreamStatusClosed) return;
      s->closeLocked();
      s->status_ = NSStreamStatusClosed;
    }
    s->didClose();
  }
  static void schedule(Stream* s, const std::shared_ptr<RunLoop>& loop, const std::string& mode, bool add) {
    if (!loop) return;
    RecursiveMutexLock lock(s->mutex_);
    auto same = [&](const Stream::Schedule& e) { return e.loop.lock() == loop && e.mode == mode; };
    // Removing before adding keeps a loop and mode from being listed twice, which would deliver an
    // event twice.
    std::erase_if(s->schedules_, same);
    if (add) s->schedules_.push_back({loop, mode});
  }
  static void deliver(const std::shared_ptr<Stream>& s, std::uint64_t event) {
    Id delegate;
    {
      RecursiveMutexLock lock(s->mutex_);
      // Cleared before the delegate runs, so that a read inside its handler can queue the same
      // event again.
      s->pending_ &= ~event;
      // A close drops events still queued, but an errored stream passes, since its error event
      // arrives in that status.
      if (s->status_ == NSStreamStatusClosed || s->status_ == NSStreamStatusNotOpen) return;
      // With no delegate set the stream is its own; a set delegate that has died gives null and
      // the event is dropped.
      delegate = s->hasDelegate_ ? s->delegate_.lock() : Id(s);
    }
    if (delegate && respondsToSelector(delegate.get(), st::streamHandleEvent)) {
      st::streamHandleEvent(delegate, s, event);
    }
  }
  static void setDelegate(Stream* s, const Id& delegate) {
    RecursiveMutexLock lock(s->mutex_);
    s->delegate_ = delegate;
    s->hasDelegate_ = delegate != nullptr;
  }
  static Id delegate(Stream* s) {
    RecursiveMutexLock lock(s->mutex_);
    return s->hasDelegate_ ? s->delegate_.lock() : retain(s);
  }
};

std::uint64_t Stream::status() const {
  RecursiveMutexLock lock(mutex_);
  return status_;
}

void Stream::post(std::uint64_t event) {
  RecursiveMutexLock lock(mutex_);
  // An event still waiting for delivery is not queued again: three reads before the loop turns
  // leave one bytes-available event.
  if (pending_ & event) return;
  std::vector<std::shared_ptr<RunLoop>> loops;
  std::vector<std::string> modes;
  for (const auto& s : schedules_) {
    if (auto loop = s.loop.lock()) {
      loops.push_back(loop);
      modes.push_back(s.mode);
    }
  }
  // Marking the event pending with no loop to deliver it would leave the bit set and block later
  // posts.
  if (loops.empty()) return;
  pending_ |= event;
  auto self = std::static_pointer_cast<Stream>(shared_from_this());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    performOnRunLoop(loops[i], [self, event] { StreamAccess::deliver(self, event); }, false, {modes[i]});
  }
}

void Stream::postReady() {
  RecursiveMutexLock lock(mutex_);
  if (status_ != NSStreamStatusOpen && status_ != NSStreamStatusAtEnd) return;
  std::uint64_t event = readyEventLocked();
  if (event == NSStreamEventEndEncountered) {
    if (endPosted_) return;
    endPosted_ = true;
  }
  if (event != NSStreamEventNone) post(event);
}

// The caller holds the mutex, which post() takes again. In this status later reads and writes
// return -1, and open() does nothing.
void Stream::failLocked(Error error) {
  error_ = std::move(error);
  status_ = NSStreamStatusError;
  post(NSStreamEventErrorOccurred);
}

// ---- input ----

std::optional<Error> InputStream::openLocked() {
  if (!path_) return std::nullopt;
  auto fd = Env::current().open(*path_, O_RDONLY);
  if (!fd.ok()) return streamError(fd.error());
  auto info = Env::current().statDescriptor(*fd);
  // fd_ is not set yet, so closeLocked() would miss this descriptor; it is closed here on failure.
  if (!info.ok()) {
    (void)Env::current().close(*fd);
    return streamError(info.error());
  }
  fd_ = *fd;
  // Taken once: hasBytesAvailable() compares against this size even if the file grows, while
  // readBytes() asks the file itself.
  fileSize_ = info->size;
  return std::nullopt;
}

void InputStream::closeLocked() {
  if (fd_ >= 0) (void)Env::current().close(fd_);
  fd_ = -1;
}

bool InputStream::hasBytesAvailable() const {
  RecursiveMutexLock lock(mutex_);
  return path_ ? offset_ < fileSize_ : offset_ < data_.size();
}

std::uint64_t InputStream::readyEventLocked() const {
  return hasBytesAvailable() ? NSStreamEventHasBytesAvailable : NSStreamEventEndEncountered;
}

std::int64_t InputStream::readBytes(std::uint8_t* into, std::size_t count) {
  RecursiveMutexLock lock(mutex_);
  if (!path_) {
    // offset_ does not pass the size, so the difference cannot wrap: 10 bytes at offset 8 with a
    // count of 4 gives 2.
    std::size_t n = std::min<std::size_t>(count, data_.size() - offset_);
    std::copy_n(data_.data() + offset_, n, into);
    offset_ += n;
    return static_cast<std::int64_t>(n);
  }
  // A positional read; offset_ moves by what was got, so after a short read the next one resumes
  // at the right byte.
  auto n = Env::current().readAt(fd_, std::span<std::uint8_t>(into, count), offset_);
  if (!n.ok()) {
    failLocked(streamError(n.error()));
    return -1;
  }
  offset_ += *n;
  return static_cast<std::int64_t>(*n);
}

std::shared_ptr<InputStream> InputStream::withData(ByteView bytes) {
  return objectAs<InputStream>(msg::NSInputStream::inputStreamWithData(runtimeClass(), pf::make<Data>(Bytes(bytes))));
}

std::shared_ptr<InputStream> InputStream::withFile(const std::string& path) {
  return objectAs<InputStream>(msg::NSInputStream::inputStreamWithFileAtPath(runtimeClass(), path));
}

struct InputStreamAccess {
  static std::int64_t read(InputStream* s, std::uint8_t* into, std::size_t count) {
    {
      RecursiveMutexLock lock(s->mutex_);
      // At end gives 0, while not open, error and closed give -1, so a reader can tell the end
      // from a failure.
      if (s->status_ == NSStreamStatusAtEnd) return 0;
      if (s->status_ != NSStreamStatusOpen) return -1;
    }
    if (!into && count) return -1;
    std::int64_t n = s->readBytes(into, count);
    RecursiveMutexLock lock(s->mutex_);
    // readBytes() ran outside the lock of the first check, so the status is tested again to keep a
    // close made meanwhile from being overwritten by at end.
    if (n == 0 && s->status_ == NSStreamStatusOpen) s->status_ = NSStreamStatusAtEnd;
    // Reading 5 of 5 bytes leaves the stream open but posts the end event; the following read gets
    // 0 and sets at end.
    if (n > 0) s->postReady();
    return n;
  }
  static void setData(InputStream* s, const Id& data) {
    if (auto* d = objectAs<Data>(data.get())) s->data_ = Bytes(d->bytes());
  }
  // Records the path alone; a missing file shows up as an error from open().
  static void setPath(InputStream* s, const std::string& path) { s->path_ = path; }
  static bool available(InputStream* s) { return s->hasBytesAvailable(); }
};

// ---- output ----

std::optional<Error> OutputStream::openLocked() {
  if (!path_) return std::nullopt;
  // Appending keeps the file's content, otherwise it is cleared; mode 0600 applies when the file
  // is created and lets the owner read and write.
  int flags = O_WRONLY | O_CREAT | (append_ ? 0 : O_TRUNC);
  auto fd = Env::current().open(*path_, flags, 0600);
  if (!fd.ok()) return streamError(fd.error());
  fd_ = *fd;
  // Writes are positional, so appending starts from the file's size: at 100 bytes, a write of 20
  // goes to 100 and leaves offset_ at 120.
  if (append_) {
    auto info = Env::current().statDescriptor(fd_);
    offset_ = info.ok() ? info->size : 0;
  }
  return std::nullopt;
}

void OutputStream::closeLocked() {
  if (fd_ >= 0) (void)Env::current().close(fd_);
  fd_ = -1;
}

// Space is reported whatever was written before, so a successful write asks for another
// space-available event.
bool OutputStream::hasSpaceAvailable() const { return true; }

std::uint64_t OutputStream::readyEventLocked() const {
  return hasSpaceAvailable() ? NSStreamEventHasSpaceAvailable : NSStreamEventNone;
}

std::int64_t OutputStream::writeBytes(const std::uint8_t* bytes, std::size_t count) {
  RecursiveMutexLock lock(mutex_);
  if (!path_) {
    memory_.append(ByteView(bytes, count));
    return static_cast<std::int64_t>(count);
  }
  Status written = Env::current().writeAt(fd_, ByteView(bytes, count), offset_);
  if (!written.ok()) {
    failLocked(streamError(written.error()));
    return -1;
  }
  offset_ += count;
  return static_cast<std::int64_t>(count);
}

std::shared_ptr<OutputStream> OutputStream::toMemory() {
  return objectAs<OutputStream>(msg::NSOutputStream::outputStreamToMemory(runtimeClass()));
}

std::shared_ptr<OutputStream> OutputStream::toFile(const std::string& path, bool append) {
  return objectAs<OutputStream>(msg::NSOutputStream::outputStreamToFileAtPath(runtimeClass(), path, append));
}

struct OutputStreamAccess {
  static std::int64_t write(OutputStream* s, const std::uint8_t* bytes, std::size_t count) {
    {
      RecursiveMutexLock lock(s->mutex_);
      if (s->status_ != NSStreamStatusOpen) return -1;
    }
    if (!bytes && count) return -1;
    std::int64_t n = s->writeBytes(bytes, count);
    if (n > 0) s->postReady();
    return n;
  }
  static Id memory(OutputStream* s) {
    RecursiveMutexLock lock(s->mutex_);
    // Works in any status, closed included, because closing leaves memory_ alone; a file stream
    // has no such data and gives null.
    return s->path_ ? nullptr : pf::make<Data>(s->memory_);
  }
  static void setPath(OutputStream* s, const std::string& path, bool append) {
    s->path_ = path;
    s->append_ = append;
  }
};

Protocol* streamDelegateProtocol() {
  static Protocol* p =
      ProtocolBuilder("NSStreamDelegate").adopt("NSObject").method(st::streamHandleEvent, false).build();
  return p;
}

// Builds the class both directions inherit. A property look-up answers null here, and
// NSOutputStream replaces that method for its one key.
Class* Stream::runtimeClass() {
  using A = StreamAccess;
  static Class* cls =
      ClassBuilder("NSStream")
          .native<Stream>()
          .method(st::open, [](Stream* self, Sel) { A::open(self); })
          .method(st::close, [](Stream* self, Sel) { A::close(self); })
          .method(st::streamStatus, [](Stream* self, Sel) { return self->status(); })
          .method(st::streamError,
                  [](Stream* self, Sel) {
                    RecursiveMutexLock lock(self->mutex_);
                    return self->error_;
                  })
          .method(st::delegate, [](Stream* self, Sel) { return A::delegate(self); })
          .method(st::setDelegate, [](Stream* self, Sel, const Id& d) { A::setDelegate(self, d); })
          .method(st::scheduleInRunLoop,
                  [](Stream* self, Sel, st::LoopRef loop, const std::string& mode) {
                    A::schedule(self, loop, mode, true);
                    self->postReady();  // a stream scheduled after opening still hears its state
                  })
          .method(st::removeFromRunLoop, [](Stream* self, Sel, st::LoopRef loop,
                                            const std::string& mode) { A::schedule(self, loop, mode, false); })
          .method(st::propertyForKey, [](Stream*, Sel, const std::string&) -> Id { return nullptr; })
          .method(st::getBoundStreams,
                  [](Class*, Sel, std::size_t size, Id* in, Id* out) { detail::makeBoundStreams(size, in, out); })
          .build();
  return cls;
}

Class* InputStream::runtimeClass() {
  namespace inputStream = msg::NSInputStream;
  using A = InputStreamAccess;
  static Class* cls =
      ClassBuilder("NSInputStream", Stream::runtimeClass())
          .native<InputStream>()
          .method(
              inputStream::inputStreamWithData,
              [](Class* c, Sel, const Id& data) { return inputStream::initWithData(msg::NSObject::alloc(c), data); })
          .method(inputStream::inputStreamWithFileAtPath,
                  [](Class* c, Sel, const std::string& path) {
                    // Goes through alloc and init on the class that was messaged, so a subclass
                    // gets its own instance and its own init.
                    return inputStream::initWithFileAtPath(msg::NSObject::alloc(c), path);
                  })
          .method(inputStream::initWithData,
                  [](InputStream* self, Sel, const Id& data) -> Id {
                    A::setData(self, data);
                    return retain(self);
                  })
          .method(inputStream::initWithFileAtPath,
                  [](InputStream* self, Sel, const std::string& path) -> Id {
                    A::setPath(self, path);
                    return retain(self);
                  })
          .method(inputStream::read,
                  [](InputStream* self, Sel, std::uint8_t* into, std::size_t n) { return A::read(self, into, n); })
          .method(inputStream::hasBytesAvailable, [](InputStream* self, Sel) { return A::available(self); })
          .build();
  return cls;
}

// The memory factory uses plain init: a stream without a path is a memory stream.
Class* OutputStream::runtimeClass() {
  namespace outputStream = msg::NSOutputStream;
  using A = OutputStreamAccess;
  static Class* cls =
      ClassBuilder("NSOutputStream", Stream::runtimeClass())
          .native<OutputStream>()
          .method(outputStream::outputStreamToMemory,
                  [](Class* c, Sel) { return msg::NSObject::init(msg::NSObject::alloc(c)); })
          .method(outputStream::outputStreamToFileAtPath,
                  [](Class* c, Sel, const std::string& path, bool append) {
                    return outputStream::initToFileAtPath(msg::NSObject::alloc(c), path, append);
                  })
          .method(outputStream::initToFileAtPath,
                  [](OutputStream* self, Sel, const std::string& path, bool append) -> Id {
                    A::setPath(self, path, append);
                    return retain(self);
                  })
          .method(outputStream::write, [](OutputStream* self, Sel, const std::uint8_t* bytes,
                                          std::size_t n) { return A::write(self, bytes, n); })
          .method(outputStream::hasSpaceAvailable, [](OutputStream* self, Sel) { return self->hasSpaceAvailable(); })
          .method(st::propertyForKey,
                  [](OutputStream* self, Sel, const std::string& key) -> Id {
                    return key == kNSStreamDataWrittenToMemoryStreamKey ? A::memory(self) : nullptr;
                  })
          .build();
  return cls;
}

// The input and output classes call Stream::runtimeClass() for their parent, which builds it on
// first use, so these three lines need no order.
PF_REGISTER_CLASS("NSStream", &Stream::runtimeClass);
PF_REGISTER_CLASS("NSInputStream", &InputStream::runtimeClass);
PF_REGISTER_CLASS("NSOutputStream", &OutputStream::runtimeClass);

}  // namespace pf
