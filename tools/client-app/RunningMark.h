#pragma once

// The client app's mark on its device while it runs (DeviceApps.h:
// run/client-app.pid holds its process id). One client app answers a
// device's check-ins: the running one keeps the mark locked for its whole
// run, and a second one refuses to start while the mark is locked. A mark
// that nobody holds (its client app ended, however it ended, whichever
// process has its process id by now) is taken over; anything but a regular
// file at its name (and at the gate's) is set aside. Nothing here waits but
// the start, for the gate, which is held only for steps that do not wait; the
// end leaves the mark (free once this process ends) rather than wait.

#include <memory>
#include <string>

#include "platform/device/Device.h"
#include "platform/host/Env.h"

namespace example {

class RunningMark {
 public:
  // The mark of DEVICE, taken for this process; none, with the reason in
  // ERROR, while another client app holds it or when it cannot be taken.
  static std::unique_ptr<RunningMark> take(const pf::Device& device, std::string* error);

  // Removes the mark, unless another file stands at its name by now or the
  // gate is held, and releases it.
  ~RunningMark();
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  RunningMark(const pf::Device& device, int fd, pf::FileLock held);
  const pf::Device& device_;
  int fd_;
  pf::FileLock open_;  // closes fd_
  pf::FileLock held_;  // the mark's lock, on a descriptor of its own
};

}  // namespace example
