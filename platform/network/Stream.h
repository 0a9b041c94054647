#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Protocol;

enum StreamStatus : std::uint64_t {
  NSStreamStatusNotOpen = 0,
  NSStreamStatusOpening = 1,
  NSStreamStatusOpen = 2,
  NSStreamStatusReading = 3,
  NSStreamStatusWriting = 4,
  NSStreamStatusAtEnd = 5,
  NSStreamStatusClosed = 6,
  NSStreamStatusError = 7,
};

enum StreamEvent : std::uint64_t {
  NSStreamEventNone = 0,
  NSStreamEventOpenCompleted = 1,
  NSStreamEventHasBytesAvailable = 2,
  NSStreamEventHasSpaceAvailable = 4,
  NSStreamEventErrorOccurred = 8,
  NSStreamEventEndEncountered = 16,
};

inline constexpr const char* kNSStreamDataWrittenToMemoryStreamKey = "NSStreamDataWrittenToMemoryStreamKey";
inline constexpr const char* kNSStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";

// The runtime class "NSStream": status, error, a weak delegate and the run
// loops (with a mode each) on which its events reach the delegate's
// stream:handleEvent:. Concrete kinds override the hooks below; their state
// is guarded by the stream's lock.
class PF_EXPORT Stream : public Object {
 public:
  static Class* runtimeClass();
  std::uint64_t status() const;
  // Posts the event that the stream's state calls for now, if any (a bound
  // peer calls it when its side changed the shared buffer).
  void postReady();

 protected:
  friend struct StreamAccess;
  // Opens the source (status Open on success); answers an error otherwise.
  virtual std::optional<Error> openLocked() PF_REQUIRES(mutex_) { return std::nullopt; }
  virtual void closeLocked() PF_REQUIRES(mutex_) {}
  // After closing, outside the stream's lock (a bound side tells its peer).
  virtual void didClose() {}
  // The event that the stream's state calls for now (bytes, space, end), or 0.
  virtual std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) { return NSStreamEventNone; }

  // Posts EVENT to every scheduled run loop (at most one of each kind waits).
  void post(std::uint64_t event);
  void failLocked(Error error) PF_REQUIRES(mutex_);

  mutable RecursiveMutex mutex_;
  std::uint64_t status_ PF_GUARDED_BY(mutex_) = NSStreamStatusNotOpen;
  std::optional<Error> error_ PF_GUARDED_BY(mutex_);
  bool endPosted_ PF_GUARDED_BY(mutex_) = false;

 private:
  struct Schedule {
    std::weak_ptr<RunLoop> loop;
    std::string mode;
  };
  WeakId delegate_ PF_GUARDED_BY(mutex_);
  bool hasDelegate_ PF_GUARDED_BY(mutex_) = false;
  std::vector<Schedule> schedules_ PF_GUARDED_BY(mutex_);
  std::uint64_t pending_ PF_GUARDED_BY(mutex_) = 0;
};

// The runtime class "NSInputStream": over data or over a file.
class PF_EXPORT InputStream : public Stream {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<InputStream> withData(ByteView bytes);
  static std::shared_ptr<InputStream> withFile(const std::string& path);

 protected:
  friend struct InputStreamAccess;
  // Reads up to COUNT bytes; 0 at the end, -1 on error. Called unlocked.
  virtual std::int64_t readBytes(std::uint8_t* into, std::size_t count);
  virtual bool hasBytesAvailable() const;
  std::optional<Error> openLocked() PF_REQUIRES(mutex_) override;
  void closeLocked() PF_REQUIRES(mutex_) override;
  std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) override;

 private:
  Bytes data_;
  std::optional<std::string> path_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t fileSize_ = 0;
};

// The runtime class "NSOutputStream": to memory or to a file.
class PF_EXPORT OutputStream : public Stream {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<OutputStream> toMemory();
  static std::shared_ptr<OutputStream> toFile(const std::string& path, bool append);

 protected:
  friend struct OutputStreamAccess;
  // Writes up to COUNT bytes; the count taken, 0 when full at the end, -1 on
  // error. Called unlocked.
  virtual std::int64_t writeBytes(const std::uint8_t* bytes, std::size_t count);
  virtual bool hasSpaceAvailable() const;
  std::optional<Error> openLocked() PF_REQUIRES(mutex_) override;
  void closeLocked() PF_REQUIRES(mutex_) override;
  std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) override;

 private:
  Bytes memory_;
  std::optional<std::string> path_;
  bool append_ = false;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
};

// The "NSStreamDelegate" protocol.
PF_EXPORT Protocol* streamDelegateProtocol();

}  // namespace pf

namespace pf::msg::NSStream {
using LoopRef = const std::shared_ptr<RunLoop>&;
inline constinit const Message<void()> open{"open"};
inline constinit const Message<void()> close{"close"};
inline constinit const Message<std::uint64_t()> streamStatus{"streamStatus"};
inline constinit const Message<std::optional<Error>()> streamError{"streamError"};
inline constinit const Message<Id()> delegate{"delegate"};
inline constinit const Message<void(const Id&)> setDelegate{"setDelegate:"};
inline constinit const Message<void(LoopRef, const std::string&)> scheduleInRunLoop{"scheduleInRunLoop:forMode:"};
inline constinit const Message<void(LoopRef, const std::string&)> removeFromRunLoop{"removeFromRunLoop:forMode:"};
inline constinit const Message<Id(const std::string&)> propertyForKey{"propertyForKey:"};
// The delegate's method.
inline constinit const Message<void(const Id&, std::uint64_t)> streamHandleEvent{"stream:handleEvent:"};
// +getBoundStreamsWithBufferSize:inputStream:outputStream:
inline constinit const ClassMessage<void(std::size_t, Id*, Id*)> getBoundStreams{
    "getBoundStreamsWithBufferSize:inputStream:outputStream:"};
}  // namespace pf::msg::NSStream

namespace pf::msg::NSInputStream {
inline constinit const ClassMessage<Id(const Id&)> inputStreamWithData{"inputStreamWithData:"};
inline constinit const ClassMessage<Id(const std::string&)> inputStreamWithFileAtPath{"inputStreamWithFileAtPath:"};
inline constinit const Message<Id(const Id&)> initWithData{"initWithData:"};
inline constinit const Message<Id(const std::string&)> initWithFileAtPath{"initWithFileAtPath:"};
inline constinit const Message<std::int64_t(std::uint8_t*, std::size_t)> read{"read:maxLength:"};
inline constinit const Message<bool()> hasBytesAvailable{"hasBytesAvailable"};
}  // namespace pf::msg::NSInputStream

namespace pf::msg::NSOutputStream {
inline constinit const ClassMessage<Id()> outputStreamToMemory{"outputStreamToMemory"};
inline constinit const ClassMessage<Id(const std::string&, bool)> outputStreamToFileAtPath{
    "outputStreamToFileAtPath:append:"};
inline constinit const Message<Id(const std::string&, bool)> initToFileAtPath{"initToFileAtPath:append:"};
inline constinit const Message<std::int64_t(const std::uint8_t*, std::size_t)> write{"write:maxLength:"};
inline constinit const Message<bool()> hasSpaceAvailable{"hasSpaceAvailable"};
}  // namespace pf::msg::NSOutputStream
