#include "tests/support/DragPeers.h"

#include <filesystem>

#include "platform/app/AppProcess.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "tests/support/AppProcessRunner.h"

namespace lwtest {
namespace {
constexpr const char* kReceiverDone = "com.example.test.drag-receiver-done";
}  // namespace

DragSourceStay::DragSourceStay(int receivers) : receivers_(receivers), done_(std::make_shared<std::atomic<int>>(0)) {
  pf::darwinNotifyCenter()->addObserver(this, kReceiverDone, [done = done_](const std::string&) { ++*done; });
}

DragSourceStay::~DragSourceStay() {
  if (pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter()) center->removeObserver(this, kReceiverDone);
}

bool DragSourceStay::untilReceiversAreDone() { return untilReceiversAreDone(receivers_); }

bool DragSourceStay::untilReceiversAreDone(int count) {
  return waitUntil([this, count] { return done_->load() >= count; });
}

bool waitForLiftedDrag() {
  std::filesystem::path session = currentApp().device().runDirectory() / "drag" / "session.plist";
  return waitUntil([&session] { return std::filesystem::exists(session); });
}

void receiverIsDone() { pf::notifyPost(kReceiverDone); }

}  // namespace lwtest
