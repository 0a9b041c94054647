#pragma once

// App processes taking part in one drag. The process that lifts a drag serves
// the loads of drops in other processes while it runs, so it stays until
// every receiver says it is done:
//
//   LW_APP_MAIN(Lift) {                       LW_APP_MAIN(Drop) {
//     lwtest::DragSourceStay stay(1);           EXPECT_TRUE(lwtest::waitForLiftedDrag());
//     ...userBeginsDrag...                      ...userDrops, loads...
//     EXPECT_TRUE(stay.untilReceiversAreDone()); lwtest::receiverIsDone();
//   }                                         }
//
// Both may be started at once (AppForkServer::startApp).

#include <atomic>
#include <cstddef>
#include <memory>

namespace lwtest {

class DragSourceStay {
 public:
  // In the source, before it lifts: counts the receivers' announcements.
  explicit DragSourceStay(int receivers);
  ~DragSourceStay();
  DragSourceStay(const DragSourceStay&) = delete;
  DragSourceStay& operator=(const DragSourceStay&) = delete;

  // Serves (runs the main queue) until every receiver, or the first COUNT, is
  // done; false on timeout.
  bool untilReceiversAreDone();
  bool untilReceiversAreDone(int count);

 private:
  int receivers_;
  std::shared_ptr<std::atomic<int>> done_;
};

// In a receiver: waits (bounded) until a drag holding at least ITEMS items
// is lifted on the device (a source may add items after the lift).
bool waitForLiftedDrag(std::size_t items = 1);
// In a receiver: tells the source that this receiver is done.
void receiverIsDone();

}  // namespace lwtest
