#include "network/spool/detail/LWSpoolPass.h"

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
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  failLocked(error);
  return -1;
}

std::int64_t SpooledInputStream::readBytes(std::uint8_t* into, std::size_t count) {
  if (!inner_) return reportFailure(pass_->failed().value_or(pf::Error(kLWSpoolErrorDomain, -1)));
  const std::int64_t n = pf::msg::NSInputStream::read(inner_, into, count);
  if (n < 0) return reportFailure(st::streamError(inner_).value_or(pf::Error(kLWSpoolErrorDomain, -1)));
  if (n == 0) {
    if (auto failure = pass_->failed()) return reportFailure(*failure);
  }
  return n;
}

bool SpooledInputStream::hasBytesAvailable() const {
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

std::shared_ptr<pf::RunLoop> spoolRunLoop() {
  // Leaked with its thread: a pass may still be running while the process exits.
  static std::shared_ptr<pf::RunLoop>* loop = [] {
    auto* slot = new std::shared_ptr<pf::RunLoop>();
    pf::Semaphore ready;
    std::thread([slot, ready]() mutable {
      auto current = pf::RunLoop::currentShared();
      // A source never signalled keeps the loop waiting for work.
      static auto keepAlive = pf::RunLoopSource::make([] {});
      current->addSource(keepAlive, pf::kDefaultRunLoopMode);
      *slot = current;
      ready.signal();
      for (;;) current->runMode(pf::kDefaultRunLoopMode, pf::kDistantFuture);
    }).detach();
    ready.wait();
    return slot;
  }();
  return *loop;
}

void onSpoolThread(const std::function<void()>& work) {
  pf::performOnRunLoop(spoolRunLoop(), work, true, {pf::kDefaultRunLoopMode});
}

}  // namespace lwnet

PF_REGISTER_CLASS("LWSpooledInputStream", &lwnet::SpooledInputStream::runtimeClass);
