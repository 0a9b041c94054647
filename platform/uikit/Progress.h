#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSProgress": unit counts and cancellation of one load.
// Loads of item providers answer one; the loader finishes it.
class PF_EXPORT Progress : public Object {
 public:
  Progress() = default;
  explicit Progress(std::int64_t total) : total_(total) {}
  static Class* runtimeClass();
  // A new progress of TOTAL units (alloc + init sent, then the count set).
  static Id make(std::int64_t total);

 private:
  friend struct ProgressAccess;
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> completed_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace pf

namespace pf::msg::NSProgress {
inline constinit const Message<std::int64_t()> totalUnitCount{"totalUnitCount"};
inline constinit const Message<void(std::int64_t)> setTotalUnitCount{"setTotalUnitCount:"};
inline constinit const Message<std::int64_t()> completedUnitCount{"completedUnitCount"};
inline constinit const Message<void(std::int64_t)> setCompletedUnitCount{"setCompletedUnitCount:"};
inline constinit const Message<bool()> isFinished{"isFinished"};
inline constinit const Message<bool()> isCancelled{"isCancelled"};
inline constinit const Message<void()> cancel{"cancel"};
}  // namespace pf::msg::NSProgress
