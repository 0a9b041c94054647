// Streams over data, files and memory, their run-loop events, and bound pairs.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/host/Env.h"
#include "platform/network/Stream.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace st = pf::msg::NSStream;
namespace in = pf::msg::NSInputStream;
namespace out = pf::msg::NSOutputStream;

// Reads until a call returns zero or less, so the end of the data and a failure look alike here; a
// test that must tell them apart checks the stream's status afterwards. The small buffer makes the
// text arrive in pieces: the eleven bytes of "hello world" need at least three reads.
std::string readAll(const pf::Id& stream) {
  std::string text;
  std::uint8_t buffer[5];
  for (;;) {
    std::int64_t n = in::read(stream, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
  }
  return text;
}

// Records the events it hears, in order.
class EventLog : public pf::Object {
 public:
  // The class is built on the first call and kept in a static, so later calls return the same
  // pointer instead of building the name again.
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("LWTestStreamEventLog")
                                .native<EventLog>()
                                .protocol(pf::streamDelegateProtocol())
                                .method(st::streamHandleEvent,
                                        [](EventLog* self, pf::Sel, const pf::Id& stream, std::uint64_t event) {
                                          // The event is stored before the hook runs, so a hook
                                          // that looks at the log finds its own event there
                                          // already.
                                          self->events.push_back(event);
                                          if (self->onEvent) self->onEvent(stream, event);
                                        })
                                .build();
    return cls;
  }
  std::vector<std::uint64_t> events;
  std::function<void(const pf::Id&, std::uint64_t)> onEvent;
};

TEST(Streams, DataFileAndMemory) {
  auto data = pf::InputStream::withData(pf::ByteView(std::string_view("hello world")));
  EXPECT_EQ(in::read(data, nullptr, 0), -1);  // not open yet
  st::open(data);
  EXPECT_EQ(readAll(data), "hello world");
  // readAll stopped on a read that gave nothing more, so by now the stream has been asked for data
  // past its last byte.
  EXPECT_EQ(st::streamStatus(data), pf::NSStreamStatusAtEnd);

  lwtest::InProcessApp app;
  std::string path = (app.process().container().tmp / "stream.txt").string();
  auto file = pf::OutputStream::toFile(path, false);
  st::open(file);
  std::string text = "written through the door";
  EXPECT_EQ(out::write(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            static_cast<std::int64_t>(text.size()));
  // Closed before the file is opened again, so that reading back does not depend on a stream that
  // is still writing.
  st::close(file);
  auto back = pf::InputStream::withFile(path);
  st::open(back);
  EXPECT_EQ(readAll(back), text);

  auto missing = pf::InputStream::withFile(path + ".absent");
  st::open(missing);
  // open returns nothing to check: a failure shows in the status and in the stream's error, which
  // carries the plain errno value.
  EXPECT_EQ(st::streamStatus(missing), pf::NSStreamStatusError);
  ASSERT_TRUE(st::streamError(missing));
  EXPECT_EQ(st::streamError(missing)->code(), ENOENT);

  auto memory = pf::OutputStream::toMemory();
  st::open(memory);
  out::write(memory, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  auto written = pf::objectAs<pf::Data>(st::propertyForKey(memory, pf::kNSStreamDataWrittenToMemoryStreamKey));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->bytes().asStringView(), "abc");
}

TEST(Streams, EventsArriveOnTheScheduledRunLoopInItsMode) {
  auto stream = pf::InputStream::withData(pf::ByteView(std::string_view("abc")));
  auto log = pf::make<EventLog>();
  std::string got;
  // Draining the stream inside the handler uses up its data, after which the end event can follow.
  log->onEvent = [&got](const pf::Id& s, std::uint64_t event) {
    if (event == pf::NSStreamEventHasBytesAvailable) got += readAll(s);
  };
  st::setDelegate(stream, log);
  st::scheduleInRunLoop(stream, pf::RunLoop::mainShared(), pf::kTrackingRunLoopMode);
  st::open(stream);
  // Nothing arrives while the loop runs another mode.
  pf::RunLoop::main().runMode(pf::kDefaultRunLoopMode, pf::Clock::now());
  EXPECT_TRUE(log->events.empty());
  // Each pass has a deadline of now, so the three events may need several passes. The bound of ten
  // turns a lost event into a failed comparison below instead of an endless loop.
  for (int i = 0; i < 10 && log->events.size() < 3; ++i)
    pf::RunLoop::main().runMode(pf::kTrackingRunLoopMode, pf::Clock::now());
  EXPECT_EQ(log->events, (std::vector<std::uint64_t>{pf::NSStreamEventOpenCompleted, pf::NSStreamEventHasBytesAvailable,
                                                     pf::NSStreamEventEndEncountered}));
  EXPECT_EQ(got, "abc");
}

TEST(BoundStreams, WriterWaitsForTheReaderAndTheReaderSeesTheEnd) {
  pf::Id input, output;
  st::getBoundStreams(pf::Stream::runtimeClass(), 4, &input, &output);
  st::open(input);
  st::open(output);
  const std::string text = "0123456789";
  // A write takes what fits and reports it: four of the ten bytes, the capacity of the pair.
  EXPECT_EQ(out::write(output, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 4);
  EXPECT_FALSE(out::hasSpaceAvailable(output));
  // Starts at four, the bytes the first write placed, so the thread goes on at offset 4 and sends
  // the other six.
  std::atomic<std::size_t> written{4};
  // The rest needs a second thread: a write into the full buffer waits for a reader, and the
  // reader is this thread, further down.
  std::thread writer([&] {
    while (written < text.size()) {
      std::int64_t n = out::write(output, reinterpret_cast<const std::uint8_t*>(text.data()) + written,
                                  text.size() - written);  // waits while the buffer is full
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
    // Closing the write side ends the reader's loop after the tenth byte.
    st::close(output);
  });
  std::string got = readAll(input);
  writer.join();
  EXPECT_EQ(got, text);
  EXPECT_EQ(st::streamStatus(input), pf::NSStreamStatusAtEnd);

  // Closing the reader makes a waiting writer fail instead of hanging.
  pf::Id input2, output2;
  st::getBoundStreams(pf::Stream::runtimeClass(), 2, &input2, &output2);
  st::open(input2);
  st::open(output2);
  // Fills the two-byte buffer, so the next write has no room and must wait.
  out::write(output2, reinterpret_cast<const std::uint8_t*>("ab"), 2);
  auto blocked = std::async(std::launch::async,
                            [&] { return out::write(output2, reinterpret_cast<const std::uint8_t*>("cd"), 2); });
  // This may run before or after the other thread has entered its write; the result must be -1 in
  // both orders.
  st::close(input2);
  EXPECT_EQ(blocked.get(), -1);
}

TEST(BoundStreams, WriteSideHearsSpaceWhenTheReaderDrains) {
  pf::Id input, output;
  st::getBoundStreams(pf::Stream::runtimeClass(), 3, &input, &output);
  auto log = pf::make<EventLog>();
  st::setDelegate(output, log);
  st::scheduleInRunLoop(output, pf::RunLoop::mainShared(), pf::kDefaultRunLoopMode);
  st::open(input);
  st::open(output);
  pf::drainMainQueue();
  // Delivers the opening and the first offer of space now, so the counts below start from two.
  pf::RunLoop::main().runMode(pf::kDefaultRunLoopMode, pf::Clock::now());
  ASSERT_EQ(log->events,
            (std::vector<std::uint64_t>{pf::NSStreamEventOpenCompleted, pf::NSStreamEventHasSpaceAvailable}));
  out::write(output, reinterpret_cast<const std::uint8_t*>("abc"), 3);
  pf::RunLoop::main().runMode(pf::kDefaultRunLoopMode, pf::Clock::now());
  EXPECT_EQ(log->events.size(), 2u);  // full: no space to announce
  std::uint8_t buffer[2];
  // The read comes from another thread, yet the event must arrive on the main run loop. Joining
  // first makes sure that two of the three bytes are gone before the loop turns.
  std::thread([&] { in::read(input, buffer, 2); }).join();
  pf::RunLoop::main().runMode(pf::kDefaultRunLoopMode, pf::Clock::now());
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_EQ(log->events.back(), pf::NSStreamEventHasSpaceAvailable);
}

}  // namespace
