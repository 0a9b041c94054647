#include <algorithm>
#include <deque>

#include "platform/dispatch/Sync.h"
#include "platform/network/Stream.h"
#include "platform/network/detail/BoundStreams.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

namespace {

class BoundInput;
class BoundOutput;

// The buffer both sides share; its condition guards it.
struct BoundBuffer {
  explicit BoundBuffer(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}
  Condition condition;
  std::deque<std::uint8_t> bytes;
  std::size_t capacity;
  bool writerClosed = false;
  bool readerClosed = false;
  std::weak_ptr<Stream> input;
  std::weak_ptr<Stream> output;
};

struct Locked {
  explicit Locked(Condition& c) : c(c) { c.lock(); }
  ~Locked() { c.unlock(); }
  Condition& c;
};

void wakePeer(const std::weak_ptr<Stream>& peer);

class BoundInput : public InputStream {
 public:
  static Class* runtimeClass() {
    static Class* cls = ClassBuilder("PFBoundInputStream", InputStream::runtimeClass()).native<BoundInput>().build();
    return cls;
  }
  std::shared_ptr<BoundBuffer> buffer;

 protected:
  std::optional<Error> openLocked() override { return std::nullopt; }
  void closeLocked() override {
    Locked lock(buffer->condition);
    buffer->readerClosed = true;
    buffer->condition.broadcast();
  }
  void didClose() override { wakePeer(buffer->output); }
  bool hasBytesAvailable() const override {
    Locked lock(buffer->condition);
    return !buffer->bytes.empty() || buffer->writerClosed;
  }
  std::uint64_t readyEventLocked() const override {
    Locked lock(buffer->condition);
    if (!buffer->bytes.empty()) return NSStreamEventHasBytesAvailable;
    return buffer->writerClosed ? NSStreamEventEndEncountered : NSStreamEventNone;
  }
  std::int64_t readBytes(std::uint8_t* into, std::size_t count) override {
    std::size_t n = 0;
    {
      Locked lock(buffer->condition);
      while (buffer->bytes.empty() && !buffer->writerClosed && !buffer->readerClosed) buffer->condition.wait();
      if (buffer->readerClosed) return -1;
      n = std::min(count, buffer->bytes.size());
      std::copy_n(buffer->bytes.begin(), n, into);
      buffer->bytes.erase(buffer->bytes.begin(), buffer->bytes.begin() + static_cast<std::ptrdiff_t>(n));
      buffer->condition.broadcast();
    }
    if (n > 0) wakePeer(buffer->output);
    return static_cast<std::int64_t>(n);
  }
};

class BoundOutput : public OutputStream {
 public:
  static Class* runtimeClass() {
    static Class* cls =
        ClassBuilder("PFBoundOutputStream", OutputStream::runtimeClass()).native<BoundOutput>().build();
    return cls;
  }
  std::shared_ptr<BoundBuffer> buffer;

 protected:
  std::optional<Error> openLocked() override { return std::nullopt; }
  void closeLocked() override {
    Locked lock(buffer->condition);
    buffer->writerClosed = true;
    buffer->condition.broadcast();
  }
  void didClose() override { wakePeer(buffer->input); }
  bool hasSpaceAvailable() const override {
    Locked lock(buffer->condition);
    return buffer->bytes.size() < buffer->capacity && !buffer->readerClosed;
  }
  std::uint64_t readyEventLocked() const override {
    return hasSpaceAvailable() ? NSStreamEventHasSpaceAvailable : NSStreamEventNone;
  }
  std::int64_t writeBytes(const std::uint8_t* bytes, std::size_t count) override {
    if (count == 0) return 0;
    std::size_t n = 0;
    {
      Locked lock(buffer->condition);
      while (buffer->bytes.size() >= buffer->capacity && !buffer->readerClosed && !buffer->writerClosed) {
        buffer->condition.wait();
      }
      if (buffer->readerClosed || buffer->writerClosed) return -1;
      n = std::min(count, buffer->capacity - buffer->bytes.size());
      buffer->bytes.insert(buffer->bytes.end(), bytes, bytes + n);
      buffer->condition.broadcast();
    }
    wakePeer(buffer->input);
    return static_cast<std::int64_t>(n);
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
