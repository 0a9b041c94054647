#include <algorithm>
#include <deque>

#include "platform/dispatch/Sync.h"
#include "platform/network/Stream.h"
#include "platform/network/detail/BoundStreams.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

namespace {

void wakePeer(const std::weak_ptr<Stream>& peer);

// The buffer both sides share; its condition guards it.
struct BoundBuffer {
  explicit BoundBuffer(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}

  using Locked = BasicMutexLock<Condition>;

  // Marks one side closed and wakes the other side's blocked call.
  void close(bool& side) {
    Locked lock(condition);
    side = true;
    condition.broadcast();
  }

  // One read or write: under the lock, waits while BLOCKED holds, answers -1
  // once REFUSED holds, else MOVE moves the bytes and answers their count;
  // the waiting side is woken and, when bytes moved, the PEER posts its event.
  // The three run under the lock and say so (PF_REQUIRES), which the analysis
  // cannot follow through this template.
  template <class Blocked, class Refused, class Move>
  std::int64_t transfer(Blocked blocked, Refused refused, Move move,
                        const std::weak_ptr<Stream>& peer) PF_NO_THREAD_SAFETY_ANALYSIS {
    std::size_t n = 0;
    {
      Locked lock(condition);
      while (blocked()) condition.wait();
      if (refused()) return -1;
      n = move();
      condition.broadcast();
    }
    if (n > 0) wakePeer(peer);
    return static_cast<std::int64_t>(n);
  }

  Condition condition;
  std::deque<std::uint8_t> bytes PF_GUARDED_BY(condition);
  const std::size_t capacity;
  bool writerClosed PF_GUARDED_BY(condition) = false;
  bool readerClosed PF_GUARDED_BY(condition) = false;
  std::weak_ptr<Stream> input;
  std::weak_ptr<Stream> output;
};

// What both ends share: closing marks this end's flag and wakes the peer.
template <class Base, bool BoundBuffer::*closedFlag, std::weak_ptr<Stream> BoundBuffer::*peer>
class BoundEnd : public Base {
 public:
  std::shared_ptr<BoundBuffer> buffer;

 protected:
  using Locked = BoundBuffer::Locked;
  std::optional<Error> openLocked() PF_REQUIRES(this->mutex_) override { return std::nullopt; }
  void closeLocked() PF_REQUIRES(this->mutex_) override { buffer->close(buffer.get()->*closedFlag); }
  void didClose() override { wakePeer(buffer.get()->*peer); }
};

class BoundInput : public BoundEnd<InputStream, &BoundBuffer::readerClosed, &BoundBuffer::output> {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFBoundInputStream", InputStream::runtimeClass()).native<BoundInput>().build();
    return cls;
  }

 protected:
  bool hasBytesAvailable() const override {
    Locked lock(buffer->condition);
    return !buffer->bytes.empty() || buffer->writerClosed;
  }
  std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) override {
    Locked lock(buffer->condition);
    if (!buffer->bytes.empty()) return NSStreamEventHasBytesAvailable;
    return buffer->writerClosed ? NSStreamEventEndEncountered : NSStreamEventNone;
  }
  std::int64_t readBytes(std::uint8_t* into, std::size_t count) override {
    BoundBuffer& b = *buffer;
    return b.transfer([&]() PF_REQUIRES(b.condition) { return b.bytes.empty() && !b.writerClosed && !b.readerClosed; },
                      [&]() PF_REQUIRES(b.condition) { return b.readerClosed; },
                      [&]() PF_REQUIRES(b.condition) {
                        const std::size_t n = std::min(count, b.bytes.size());
                        std::copy_n(b.bytes.begin(), n, into);
                        b.bytes.erase(b.bytes.begin(), b.bytes.begin() + static_cast<std::ptrdiff_t>(n));
                        return n;
                      },
                      b.output);
  }
};

class BoundOutput : public BoundEnd<OutputStream, &BoundBuffer::writerClosed, &BoundBuffer::input> {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFBoundOutputStream", OutputStream::runtimeClass()).native<BoundOutput>().build();
    return cls;
  }

 protected:
  bool hasSpaceAvailable() const override {
    Locked lock(buffer->condition);
    return buffer->bytes.size() < buffer->capacity && !buffer->readerClosed;
  }
  std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) override {
    return hasSpaceAvailable() ? NSStreamEventHasSpaceAvailable : NSStreamEventNone;
  }
  std::int64_t writeBytes(const std::uint8_t* bytes, std::size_t count) override {
    if (count == 0) return 0;
    BoundBuffer& b = *buffer;
    return b.transfer(
        [&]() PF_REQUIRES(b.condition) { return b.bytes.size() >= b.capacity && !b.readerClosed && !b.writerClosed; },
        [&]() PF_REQUIRES(b.condition) { return b.readerClosed || b.writerClosed; },
        [&]() PF_REQUIRES(b.condition) {
          const std::size_t n = std::min(count, b.capacity - b.bytes.size());
          b.bytes.insert(b.bytes.end(), bytes, bytes + n);
          return n;
        },
        b.input);
  }
};

// The peer posts the event its state now calls for (bytes, space or end).
void wakePeer(const std::weak_ptr<Stream>& peer) {
  if (auto stream = peer.lock()) stream->postReady();
}

}  // namespace

void detail::makeBoundStreams(std::size_t size, Id* in, Id* out) {
  auto buffer = std::make_shared<BoundBuffer>(size);
  auto input = make<BoundInput>();
  auto output = make<BoundOutput>();
  input->buffer = buffer;
  output->buffer = buffer;
  buffer->input = input;
  buffer->output = output;
  if (in) *in = input;
  if (out) *out = output;
}

}  // namespace pf
