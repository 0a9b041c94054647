/*
 * Lets the processes of one drag wait for each other by two routes. Receivers post a notification
 * that the source counts, and the source's lift is noticed by polling a session file in the
 * device's run directory.
 */
#include "tests/support/DragPeers.h"

#include <filesystem>

#include "platform/app/AppProcess.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/foundation/Plist.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/AppProcessRunner.h"

namespace lwtest {
namespace {
constexpr const char* kReceiverDone = "com.example.test.drag-receiver-done";
}  // namespace

DragSourceStay::DragSourceStay(int receivers) : receivers_(receivers), done_(std::make_shared<std::atomic<int>>(0)) {
  // The callback holds its own reference to the counter, not this, so the integer outlives the
  // object if a call is still under way.
  pf::darwinNotifyCenter()->addObserver(this, kReceiverDone, [done = done_](const std::string&) { ++*done; });
}

DragSourceStay::~DragSourceStay() {
  if (pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter()) center->removeObserver(this, kReceiverDone);
}

bool DragSourceStay::untilReceiversAreDone() { return untilReceiversAreDone(receivers_); }

bool DragSourceStay::untilReceiversAreDone(int count) {
  // The count is never reset: waiting for 1 and then for 2 needs two announcements in total.
  return waitUntil([this, count] { return done_->load() >= count; });
}

bool waitForLiftedDrag(std::size_t items) {
  std::filesystem::path session = currentApp().device().runDirectory() / "drag" / "session.plist";
  return waitUntil([&session, items] {
    auto bytes = pf::unconfinedEnv().readFile(session);
    // A file that is missing or does not parse counts as not lifted yet, and polling goes on.
    auto state = bytes.ok() ? pf::Plist::read(bytes.value()) : std::nullopt;
    const pf::Plist* list = state ? state->find("items") : nullptr;
    return list && list->asArray() && list->asArray()->size() >= items;
  });
}

void receiverIsDone() { pf::notifyPost(kReceiverDone); }

}  // namespace lwtest
