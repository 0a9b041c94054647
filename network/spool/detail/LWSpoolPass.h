#pragma once

// One pass of a spooling service: the stream handed to a reader and the
// failure that ends it, shared by the service (which may fail the pass) and
// the stream (which reports it once its bytes are drained).

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "network/spool/LWInputStreamDiskSpoolingService.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/network/Stream.h"

struct LWInputStreamDiskSpoolingService::Pass {
  pf::Mutex mutex;
  std::optional<pf::Error> failure PF_GUARDED_BY(mutex);

  void fail(const pf::Error& error) {
    pf::MutexLock lock(mutex);
    if (!failure) failure = error;
  }
  std::optional<pf::Error> failed() {
    pf::MutexLock lock(mutex);
    return failure;
  }
};

namespace lwnet {

// The body stream of a pass: the read side of the pass's bound pair; once
// drained, a failed pass makes it report the failure instead of its end. A
// stream without a read side fails at its first read.
class SpooledInputStream : public pf::InputStream {
 public:
  static pf::Class* runtimeClass();
  static std::shared_ptr<SpooledInputStream> make(pf::Id inner,
                                                  std::shared_ptr<LWInputStreamDiskSpoolingService::Pass> pass);

 protected:
  std::int64_t readBytes(std::uint8_t* into, std::size_t count) override;
  bool hasBytesAvailable() const override;
  std::optional<pf::Error> openLocked() PF_REQUIRES(mutex_) override;
  void closeLocked() PF_REQUIRES(mutex_) override;
  std::uint64_t readyEventLocked() const PF_REQUIRES(mutex_) override;

 private:
  std::int64_t reportFailure(const pf::Error& error);
  pf::Id inner_;
  std::shared_ptr<LWInputStreamDiskSpoolingService::Pass> pass_;
};

// The thread of one spooling service: its write sides are scheduled on this
// thread's run loop, and the app's stream is read there, so a stream that
// is slow to yield holds up only its own service's passes. The thread ends
// when the object goes.
class SpoolThread {
 public:
  SpoolThread();
  ~SpoolThread();
  SpoolThread(const SpoolThread&) = delete;
  SpoolThread& operator=(const SpoolThread&) = delete;

  const std::shared_ptr<pf::RunLoop>& runLoop() const { return loop_; }
  // Runs WORK on the thread and waits for it (at once when called there).
  void run(const std::function<void()>& work) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<pf::RunLoop> loop_;
  std::thread thread_;
};

}  // namespace lwnet
