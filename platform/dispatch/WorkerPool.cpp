#include "platform/dispatch/detail/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/ThreadAnnotations.h"

namespace pf::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kStarvationDelay = std::chrono::milliseconds(4);
constexpr auto kMonitorTick = std::chrono::milliseconds(2);
constexpr auto kExtraWorkerIdleLife = std::chrono::seconds(5);
constexpr int kMaxThreads = 512;
// Workers the monitor may add beyond the base count for work that is merely
// slow (not blocked in a platform primitive).
constexpr int kMaxMonitorExtra = 64;

std::atomic<bool> gExiting{false};
thread_local bool tIsWorker = false;

struct Item {
  std::function<void()> work;
  SteadyClock::time_point queuedAt;
};

struct IdleWorker {
  CondVar cv;
  bool claimed = false;  // guarded by the pool's m_
};

class Pool {
 public:
  Pool() : base_(std::max(4, static_cast<int>(std::thread::hardware_concurrency()))) {
    std::atexit([] { gExiting.store(true); });
    std::thread([this] { monitorLoop(); }).detach();
  }

  void submit(int lane, std::function<void()> work) {
    lane = std::clamp(lane, 0, 3);
    MutexLock lk(m_);
    lanes_[lane].push_back({std::move(work), SteadyClock::now()});
    ++queued_;
    dispatchLocked();
  }

  void willBlock() {
    MutexLock g(m_);
    ++blocked_;
    if (queued_ > 0 && idle_.empty()) spawnLocked();
  }

  void didUnblock() {
    MutexLock g(m_);
    --blocked_;
  }

  PoolStats stats() {
    MutexLock g(m_);
    return {base_, threads_, static_cast<int>(idle_.size()), blocked_, queued_};
  }

 private:
  // Hands queued work to an idle worker, starts a worker while below the base
  // count, or leaves it to the monitor.
  void dispatchLocked() PF_REQUIRES(m_) {
    if (queued_ == 0) return;
    if (!idle_.empty()) {
      IdleWorker* w = idle_.back();
      idle_.pop_back();
      w->claimed = true;
      w->cv.notify_one();
    } else if (threads_ - blocked_ < base_) {
      spawnLocked();
    } else {
      monitorCv_.notify_one();
    }
  }

  void spawnLocked() PF_REQUIRES(m_) {
    if (threads_ >= kMaxThreads) return;
    ++threads_;
    std::thread([this] { workerLoop(); }).detach();
  }

  bool takeLocked(std::function<void()>& out) PF_REQUIRES(m_) {
    for (auto& lane : lanes_) {
      if (!lane.empty()) {
        out = std::move(lane.front().work);
        lane.pop_front();
        --queued_;
        ++takes_;
        return true;
      }
    }
    return false;
  }

  void workerLoop() {
    tIsWorker = true;
    IdleWorker self;
    MutexLock lk(m_);
    for (;;) {
      std::function<void()> work;
      if (!gExiting.load() && takeLocked(work)) {
        // More waiting: let another worker take it.
        if (queued_ > 0) dispatchLocked();
        lk.unlock();
        work();
        work = nullptr;
        lk.lock();
        continue;
      }
      // No waiting awake here: a worker spinning for the next item takes a
      // processor from the threads that would produce it (a TLS handshake,
      // say), which cost more than one wake.
      self.claimed = false;
      idle_.push_back(&self);
      bool claimed = self.cv.wait_for(lk, kExtraWorkerIdleLife, [&]() PF_REQUIRES(m_) { return self.claimed; });
      if (!claimed) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        if (threads_ > base_) {
          --threads_;
          return;
        }
      }
    }
  }

  void monitorLoop() {
    MutexLock lk(m_);
    for (;;) {
      monitorCv_.wait(lk, [&]() PF_REQUIRES(m_) { return queued_ > 0 && idle_.empty(); });
      uint64_t takesBefore = takes_;
      monitorCv_.wait_for(lk, kMonitorTick);
      // Busy workers that keep taking work are fine; grow only when the lanes
      // made no progress for a tick.
      if (queued_ == 0 || !idle_.empty() || gExiting.load() || takes_ != takesBefore) continue;
      auto oldest = SteadyClock::time_point::max();
      for (auto& lane : lanes_) {
        if (!lane.empty()) oldest = std::min(oldest, lane.front().queuedAt);
      }
      if (SteadyClock::now() - oldest >= kStarvationDelay && threads_ - blocked_ < base_ + kMaxMonitorExtra) {
        spawnLocked();
      }
    }
  }

  const int base_;
  Mutex m_;
  CondVar monitorCv_;
  std::deque<Item> lanes_[4] PF_GUARDED_BY(m_);
  std::vector<IdleWorker*> idle_ PF_GUARDED_BY(m_);  // most recently idle last
  int threads_ PF_GUARDED_BY(m_) = 0;
  int blocked_ PF_GUARDED_BY(m_) = 0;
  int queued_ PF_GUARDED_BY(m_) = 0;
  uint64_t takes_ PF_GUARDED_BY(m_) = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: workers may outlive static destruction
  return *p;
}

}  // namespace

void poolSubmit(int lane, std::function<void()> work) { pool().submit(lane, std::move(work)); }

BlockingRegion::BlockingRegion() : active_(tIsWorker) {
  if (active_) pool().willBlock();
}

BlockingRegion::~BlockingRegion() {
  if (active_) pool().didUnblock();
}

PoolStats poolStats() { return pool().stats(); }
bool isPoolWorker() { return tIsWorker; }

double virtualIdleGrace() {
  PoolStats s = poolStats();
  return (s.queued > 0 || s.threads - s.idle > 0) ? 0.002 : 0.0002;
}
bool processExiting() { return gExiting.load(); }

}  // namespace pf::detail
