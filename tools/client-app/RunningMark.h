#pragma once

// The client app's mark on its device while it runs (DeviceApps.h:
// run/client-app.pid holds its process id). One client app answers a
// device's check-ins: a second one refuses to start while a live client app
// holds the mark, and each removes the mark only while it is its own.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/device/Device.h"

namespace example {

class RunningMark {
 public:
  // The mark of DEVICE, taken for this process (a mark whose process has
  // ended is taken over); none, with the reason in ERROR, while another
  // live client app holds it or when it cannot be written.
  static std::unique_ptr<RunningMark> take(const pf::Device& device, std::string* error);

  // Removes the mark, unless another process holds it by now.
  ~RunningMark();
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  RunningMark(std::filesystem::path mark, std::filesystem::path lock)
      : mark_(std::move(mark)), lock_(std::move(lock)) {}
  std::filesystem::path mark_, lock_;
};

}  // namespace example
