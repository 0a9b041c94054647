#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"

namespace pf {

// The Darwin notify center of one device as seen from this OS process:
// notifications are plain names, posted to every app process on the device.
//
// Processes find each other through run/notify/<pid> files below the device
// root; each registered process listens on an abstract Unix datagram socket
// derived from the device root and its pid (nothing is written outside the
// device directory). A post reaches this process's own observers directly and
// every other registered process through its socket. Observers run on the
// delivery executor: the main queue once the platform has one, else inline.
class PF_EXPORT DarwinNotifyCenter {
 public:
  using Callback = std::function<void(const std::string& name)>;
  using Executor = std::function<void(std::function<void()>)>;

  // notify_post status values.
  static constexpr uint32_t kStatusOK = 0;
  static constexpr uint32_t kStatusInvalidName = 1;
  static constexpr uint32_t kStatusFailed = 1000000;

  explicit DarwinNotifyCenter(std::filesystem::path deviceRoot);
  ~DarwinNotifyCenter();
  DarwinNotifyCenter(const DarwinNotifyCenter&) = delete;
  DarwinNotifyCenter& operator=(const DarwinNotifyCenter&) = delete;

  // Adds an observer, identified by `observer` (any address), for `name`. The
  // same observer and name registered again replaces the callback.
  void addObserver(const void* observer, const std::string& name, Callback callback);
  void removeObserver(const void* observer, const std::string& name);
  void removeEveryObserver(const void* observer);

  // Posts `name` to every app process on the device. An empty name is refused.
  uint32_t post(const std::string& name);

  // Where callbacks run for every center of this OS process (nullptr: inline
  // on the delivering thread).
  static void setExecutor(Executor executor);

 private:
  struct Registration {
    const void* observer;
    std::string name;
    std::shared_ptr<Callback> callback;
  };

  void deliverLocally(const std::string& name);
  void startListeningLocked() PF_REQUIRES(mutex_);
  void listen();
  std::string socketNameFor(long pid) const;

  std::filesystem::path root_;
  std::filesystem::path registryDir_;
  uint64_t rootHash_;
  Mutex mutex_;
  std::vector<Registration> registrations_ PF_GUARDED_BY(mutex_);
  // Opened once under mutex_ before the listener starts; closed at the end.
  int socket_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace pf
