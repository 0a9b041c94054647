/*
 * Gives a pass's reader a stream that tells a whole body from a cut one, and gives a service the
 * thread its streams are served on. The stream forwards to the read side of a bound pair and asks
 * the shared pass for a failure when that side is at its end or was never there, so bytes already
 * written arrive before the error. The thread's run loop exists before the constructor returns;
 * work and the final stop both go through that loop.
 */
#include "network/spool/detail/LWSpoolPass.h"

#include <atomic>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Perform.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Sync.h"
#include "platform/runtime/Runtime.h"

namespace lwnet {

namespace st = pf::msg::NSStream;

std::shared_ptr<SpooledInputStream> SpooledInputStream::make(
    pf::Id inner, std::shared_ptr<LWInputStreamDiskSpoolingService::Pass> pass) {
  auto stream = pf::make<SpooledInputStream>();
  stream->inner_ = std::move(inner);
  stream->pass_ = std::move(pass);
  return stream;
}

std::int64_t SpooledInputStream::reportFailure(const pf::Error& error) {
  pf::RecursiveMutexLock lock(mutex_);
  failLocked(error);
  return -1;
}

std::int64_t SpooledInputStream::readBytes(std::uint8_t* into, std::size_t count) {
  if (!inner_) return reportFailure(pass_->failed().value_or(pf::Error(kLWSpoolErrorDomain, -1)));
  const std::int64_t n = pf::msg::NSInputStream::read(inner_, into, count);
  if (n < 0) return reportFailure(st::streamError(inner_).value_or(pf::Error(kLWSpoolErrorDomain, -1)));
  // Zero is the end of the pair, which a cut pass reaches too, so the pass has to be asked which
  // it was. The failure must be recorded before the write side is closed, or this read reports a
  // clean end.
  if (n == 0) {
    if (auto failure = pass_->failed()) return reportFailure(*failure);
  }
  return n;
}

bool SpooledInputStream::hasBytesAvailable() const {
  // Without a read side it claims to have bytes, so that a reader waiting for them reads and gets
  // the failure.
  return !inner_ || pf::msg::NSInputStream::hasBytesAvailable(inner_);
}

std::optional<pf::Error> SpooledInputStream::openLocked() {
  if (inner_) st::open(inner_);
  return std::nullopt;
}

void SpooledInputStream::closeLocked() {
  if (inner_) st::close(inner_);
}

std::uint64_t SpooledInputStream::readyEventLocked() const {
  return hasBytesAvailable() ? pf::NSStreamEventHasBytesAvailable : pf::NSStreamEventNone;
}

pf::Class* SpooledInputStream::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWSpooledInputStream", pf::InputStream::runtimeClass()).native<SpooledInputStream>().build();
  return cls;
}

struct SpoolThread::State {
  std::atomic<bool> done{false};
};

SpoolThread::SpoolThread() : state_(std::make_shared<State>()) {
  pf::Semaphore ready;
  std::shared_ptr<pf::RunLoop> made;
  // MADE is a local of the constructor held by reference, so the thread may write it only before
  // the signal.
  thread_ = std::thread([state = state_, ready, &made]() mutable {
    auto current = pf::RunLoop::currentShared();
    // A source never signalled keeps the loop waiting for work.
    auto keepAlive = pf::RunLoopSource::make([] {});
    current->addSource(keepAlive, pf::kDefaultRunLoopMode);
    made = current;
    ready.signal();
    while (!state->done.load()) current->runMode(pf::kDefaultRunLoopMode, pf::kDistantFuture);
    current->removeSource(keepAlive, pf::kDefaultRunLoopMode);
  });
  ready.wait();
  loop_ = std::move(made);
}

SpoolThread::~SpoolThread() {
  auto loop = loop_;
  pf::performOnRunLoop(loop_,
                       [state = state_, loop] {
                         // Set before the stop, so the loop's test sees it when runMode returns.
                         state->done.store(true);
                         loop->stop();
                       },
                       false, {pf::kDefaultRunLoopMode});
  // The last owner may be the thread itself (its own event released it).
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself. Detached, it finishes on the state and loop it holds itself,
    // after this object is gone.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SpoolThread::run(const std::function<void()>& work) const {
  pf::performOnRunLoop(loop_, work, true, {pf::kDefaultRunLoopMode});
}

}  // namespace lwnet

PF_REGISTER_CLASS("LWSpooledInputStream", &lwnet::SpooledInputStream::runtimeClass);
