// Request bodies given as streams: the spooling service on its own, and
// bodies sent (and sent again after a 307) through the base protocol.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <iterator>

#include "NetworkTestKit.h"
#include "keys/keymaster/LWKeymaster.h"
#include "network/spool/LWInputStreamDiskSpoolingService.h"
#include "network/spool/LWURLProtocolHelper.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "platform/network/Stream.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace {

using namespace nettest;
namespace sv = lw::msg::LWInputStreamDiskSpoolingService;
namespace is = pf::msg::NSInputStream;
namespace st = pf::msg::NSStream;

pf::Id dataStream(const std::string& body) {
  return is::inputStreamWithData(pf::InputStream::runtimeClass(), pf::make<pf::Data>(pf::Bytes::fromString(body)));
}

// An app stream that yields its bytes and then fails, or stops.
class FailingStream : public pf::InputStream {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("LWTestFailingStream", pf::InputStream::runtimeClass()).native<FailingStream>().build();
    return cls;
  }
  std::string body;
  std::size_t offset = 0;

 protected:
  std::int64_t readBytes(std::uint8_t* into, std::size_t count) override {
    if (offset >= body.size()) {
      pf::RecursiveMutexLock lock(mutex_);
      failLocked(pf::Error("LWTestStreamDomain", 7));
      return -1;
    }
    const std::size_t n = std::min(count, body.size() - offset);
    std::copy_n(body.data() + offset, n, into);
    offset += n;
    return static_cast<std::int64_t>(n);
  }
  bool hasBytesAvailable() const override { return true; }
};

// An app stream that yields its body in order and calls `beforeRead` with
// the number of each read before serving it (on the reading thread).
class HookedStream : public pf::InputStream {
 public:
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("LWTestHookedStream", pf::InputStream::runtimeClass()).native<HookedStream>().build();
    return cls;
  }
  std::string body;
  std::size_t offset = 0;
  int reads = 0;
  std::function<void(int)> beforeRead;

 protected:
  std::int64_t readBytes(std::uint8_t* into, std::size_t count) override {
    if (beforeRead) beforeRead(++reads);
    const std::size_t n = std::min(count, body.size() - offset);
    std::copy_n(body.data() + offset, n, into);
    offset += n;
    return static_cast<std::int64_t>(n);
  }
  bool hasBytesAvailable() const override { return true; }
};

// A flag one thread raises and another waits for, bounded so that a hang
// fails the test.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool await(std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

struct Drained {
  std::string bytes;
  bool failed = false;
};

// Reads STREAM to its end (or its error) on this thread.
Drained drain(const pf::Id& stream) {
  Drained out;
  st::open(stream);
  std::uint8_t chunk[8192];
  for (;;) {
    const std::int64_t n = is::read(stream, chunk, sizeof chunk);
    if (n < 0) {
      out.failed = true;
      break;
    }
    if (n == 0) break;
    out.bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
  }
  st::close(stream);
  return out;
}

// Held by an object as an association: its promise is kept when that object
// has gone, its own teardown done.
class ReleaseWitness : public pf::Object {
 public:
  ~ReleaseWitness() override { gone.set_value(); }
  std::promise<void> gone;
};

std::future<void> witnessRelease(const pf::Id& object) {
  static char key;
  auto witness = pf::make<ReleaseWitness>();
  std::future<void> gone = witness->gone.get_future();
  pf::setAssociatedObject(object.get(), &key, witness, pf::AssociationPolicy::Retain);
  return gone;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BodySpooling : public NetworkTest {};

TEST_F(BodySpooling, ReplaysTheWholeBodyFromAnEncryptedSpool) {
  const std::string body = patternBody(70000);
  pf::Id service = LWInputStreamDiskSpoolingService::make(dataStream(body));
  Drained first = drain(sv::rewindSpooledStream(service));
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(sha256Hex(first.bytes), sha256Hex(body));
  EXPECT_EQ(sv::spooledFileSize(service), 70000);
  Drained second = drain(sv::rewindSpooledStream(service));
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(sha256Hex(second.bytes), sha256Hex(body));

  // On disk: mode 0600 in "LWURL" of the temporary folder, no plaintext.
  const std::optional<std::string> path = sv::spooledFilePath(service);
  ASSERT_TRUE(path);
  EXPECT_NE(path->find("/LWURL/streamdata-"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string raw = fileBytes(*path);
  EXPECT_GT(raw.size(), body.size());
  for (std::size_t at = 0; at + 24 <= body.size(); at += 4096)
    EXPECT_EQ(raw.find(body.substr(at, 24)), std::string::npos) << "plaintext at " << at;

  // Releasing the service removes its spool file; cleanup removes the folder.
  // The spool thread may hold the service a moment longer while it ends the
  // pass's last event: the removal comes with the last release.
  std::future<void> released = witnessRelease(service);
  service.reset();
  ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(::stat(path->c_str(), &info), 0);
  lw::msg::LWURLProtocolHelper::cleanup(LWURLProtocolHelper::runtimeClass());
  EXPECT_NE(::stat(LWURLProtocolHelper::spoolFolder().c_str(), &info), 0);
}

TEST_F(BodySpooling, AnInterruptedPassIsContinuedAndAnEmptyBodyEndsAtOnce) {
  const std::string body = patternBody(70000);
  pf::Id service = LWInputStreamDiskSpoolingService::make(dataStream(body));
  pf::Id first = sv::rewindSpooledStream(service);
  st::open(first);
  std::string part(32768, '\0');
  std::size_t got = 0;
  while (got < part.size()) {
    const std::int64_t n = is::read(first, reinterpret_cast<std::uint8_t*>(part.data()) + got, part.size() - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  // A new pass begins: the old reader never takes its part for a whole body.
  Drained second = drain(sv::rewindSpooledStream(service));
  EXPECT_TRUE(drain(first).failed);
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(sha256Hex(second.bytes), sha256Hex(body));

  pf::Id empty = LWInputStreamDiskSpoolingService::make(dataStream(""));
  for (int pass = 0; pass < 2; ++pass) {
    Drained d = drain(sv::rewindSpooledStream(empty));
    EXPECT_FALSE(d.failed);
    EXPECT_EQ(d.bytes, "");
  }
  EXPECT_EQ(sv::spooledFileSize(empty), 0);
}

TEST_F(BodySpooling, AReadErrorOfTheAppsStreamEndsTheBodyWithAnError) {
  auto failing = pf::make<FailingStream>();
  failing->body = patternBody(40000);
  pf::Id service = LWInputStreamDiskSpoolingService::make(failing);
  Drained first = drain(sv::rewindSpooledStream(service));
  EXPECT_TRUE(first.failed);
  EXPECT_LE(first.bytes.size(), 40000u);
  // A later pass replays what was read and fails again where the app's stream did.
  Drained again = drain(sv::rewindSpooledStream(service));
  EXPECT_TRUE(again.failed);
}

TEST_F(BodySpooling, ALostSpoolAnswersAFailingStreamAndTheAppsStreamGoesOutOnce) {
  // The spool goes after a pass read the app's stream: no replay is whole.
  const std::string body = patternBody(5000);
  pf::Id service = LWInputStreamDiskSpoolingService::make(dataStream(body));
  EXPECT_EQ(drain(sv::rewindSpooledStream(service)).bytes, body);
  sv::deleteSpooledData(service);
  EXPECT_TRUE(drain(sv::rewindSpooledStream(service)).failed);

  // No spool file can be made: the app's own stream, once.
  pf::Id app = dataStream(body);
  pf::Id unspooled = LWInputStreamDiskSpoolingService::make(app);
  LWKeymaster::sharedInstance().lock();
  EXPECT_EQ(sv::rewindSpooledStream(unspooled), app);
  EXPECT_TRUE(drain(sv::rewindSpooledStream(unspooled)).failed);

  EXPECT_FALSE(
      sv::initWithInputStream(pf::msg::NSObject::alloc(LWInputStreamDiskSpoolingService::runtimeClass()), nullptr));
}

TEST_F(BodySpooling, AChunkReadAsItsReaderGoesIsReplayedInTheNextPass) {
  // The first pass's reader goes away just as the second chunk is read from
  // the app's stream: that chunk cannot be sent, and the next pass must still
  // deliver it, not a body with a hole.
  const std::string body = patternBody(2 * kLWSpoolChunkSize + 10000);
  auto app = pf::make<HookedStream>();
  app->body = body;
  pf::Id first;
  Signal closed;
  app->beforeRead = [&](int read) {
    if (read != 2) return;
    st::close(first);
    closed.raise();
  };
  pf::Id service = LWInputStreamDiskSpoolingService::make(app);
  first = sv::rewindSpooledStream(service);
  st::open(first);
  std::string part(kLWSpoolChunkSize, '\0');
  for (std::size_t got = 0; got < part.size();) {
    const std::int64_t n = is::read(first, reinterpret_cast<std::uint8_t*>(part.data()) + got, part.size() - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(closed.await());
  Drained second = drain(sv::rewindSpooledStream(service));
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(second.bytes.size(), body.size());
  EXPECT_EQ(sha256Hex(second.bytes), sha256Hex(body));
}

TEST_F(BodySpooling, AnAppStreamSlowToYieldHoldsUpNoOtherBody) {
  // Upload A's producer waits (say, for an answer of the network); upload B
  // is rewound and read whole meanwhile.
  Signal aReading;
  Signal releaseA;
  auto slow = pf::make<HookedStream>();
  slow->body = patternBody(1000);
  slow->beforeRead = [&](int read) {
    if (read != 1) return;
    aReading.raise();
    releaseA.await(std::chrono::seconds(60));
  };
  pf::Id a = LWInputStreamDiskSpoolingService::make(slow);
  pf::Id aStream = sv::rewindSpooledStream(a);
  st::open(aStream);
  ASSERT_TRUE(aReading.await());

  const std::string body = patternBody(70000);
  Signal bDone;
  Drained b;
  std::thread other([&] {
    pf::Id service = LWInputStreamDiskSpoolingService::make(dataStream(body));
    b = drain(sv::rewindSpooledStream(service));
    bDone.raise();
  });
  const bool finished = bDone.await();
  releaseA.raise();
  other.join();
  EXPECT_TRUE(finished) << "upload B waited for upload A's stream";
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(sha256Hex(b.bytes), sha256Hex(body));
  Drained aBody = drain(aStream);
  EXPECT_FALSE(aBody.failed);
  EXPECT_EQ(aBody.bytes, slow->body);
}

TEST_F(BodySpooling, AFailedSpoolWriteKeepsThePassWholeAndFailsTheLaterOnes) {
  // The disk refuses the spool's first write: this pass still reaches its
  // reader whole, the spool is given up, and no later pass passes a part of
  // the body for the whole.
  const std::string body = patternBody(70000);
  pf::FaultInjectingEnv env;
  pf::ScopedEnv use(env);
  auto app = pf::make<HookedStream>();
  app->body = body;
  app->beforeRead = [&env](int read) {
    if (read == 1) env.failCall(pf::EnvCall::Write, 1, ENOSPC);
  };
  pf::Id service = LWInputStreamDiskSpoolingService::make(app);
  pf::SystemLogCapture log;
  Drained first = drain(sv::rewindSpooledStream(service));
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(sha256Hex(first.bytes), sha256Hex(body));
  EXPECT_TRUE(log.contains("Failed to write data from input stream to disk. Will not cache stream data."));
  EXPECT_FALSE(sv::spooledFilePath(service));
  for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(drain(sv::rewindSpooledStream(service)).failed);
}

class BodyThroughProtocol : public NetworkTest {
 protected:
  BodyThroughProtocol() { makeReady(); }
};

TEST_F(BodyThroughProtocol, ASpooledStreamIsSentWholeAgainAfterA307) {
  setBodySwitch(true);
  const std::string body = patternBody(70000);
  origin.route("POST", "/first", [](const lwtest::LoopbackRequest&) {
    return lwtest::LoopbackResponse{.status = 307, .headers = {{"Location", "/second"}}};
  });
  origin.route("POST", "/second", [](const lwtest::LoopbackRequest& request) {
    return lwtest::LoopbackResponse{.status = 200, .body = sha256Hex(request.body)};
  });
  auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/first")));
  pf::msg::NSMutableURLRequest::setHTTPMethod(request, "POST");
  pf::msg::NSMutableURLRequest::setHTTPBodyStream(request, dataStream(body));
  // Binary, as an upload is: the test server refuses a form body over 8 KiB.
  pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(request, "application/octet-stream", "Content-Type");
  lwtest::TaskOutcome outcome = load(request);
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.status(), 200);
  EXPECT_EQ(outcome.body, sha256Hex(body));
  auto seen = origin.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(sha256Hex(seen[0].body), sha256Hex(body));
  EXPECT_EQ(sha256Hex(seen[1].body), sha256Hex(body));
}

TEST_F(BodyThroughProtocol, AStreamFailingMidwayFailsTheTaskAndNoServerSeesAWholeBody) {
  for (bool spool : {true, false}) {
    setBodySwitch(spool);
    origin.echo("POST", "/upload");
    auto failing = pf::make<FailingStream>();
    failing->body = patternBody(40000);
    auto request = pf::MutableURLRequest::with(*pf::URL::parse(origin.url("/upload")));
    pf::msg::NSMutableURLRequest::setHTTPMethod(request, "POST");
    pf::msg::NSMutableURLRequest::setHTTPBodyStream(request, failing);
    lwtest::TaskOutcome outcome = load(request);
    EXPECT_TRUE(outcome.error) << (spool ? "spooled" : "read into memory");
    for (const auto& seen : origin.received()) EXPECT_LT(seen.body.size(), 40000u);
  }
}

}  // namespace
