#include "platform/uikit/DragDrop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ExchangeRecorder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace drag = pf::msg::UIDragInteractionDelegate;
namespace drop = pf::msg::UIDropInteractionDelegate;
namespace ia = pf::msg::UIInteraction;
namespace root = pf::msg::NSObject;
using pf::DragDriver;

bool gRestrict = false;
std::vector<std::string> gDropped;
std::vector<std::string> gDropSteps;

// A source view's delegate: offers one text item (and a second when added).
pf::Class* sourceDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("TestDragSource", "NSObject")
          .method(drag::itemsForBeginningSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    pf::Id provider = pf::msg::NSItemProvider::initWithObject(
                        root::alloc(pf::ItemProvider::runtimeClass()), pf::makeString("dragged text"));
                    return std::vector<pf::Id>{pf::DragItem::make(provider)};
                  })
          .method(drag::itemsForAddingToSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::CGPoint&) {
                    pf::Id provider = pf::msg::NSItemProvider::initWithObject(
                        root::alloc(pf::ItemProvider::runtimeClass()), pf::makeString("added text"));
                    return std::vector<pf::Id>{pf::DragItem::make(provider)};
                  })
          .method(drag::sessionIsRestrictedToDraggingApplication,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) { return gRestrict; })
          .build();
  return cls;
}

// A destination view's delegate: copies strings.
pf::Class* destinationDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("TestDropTarget", "NSObject")
          .method(drop::canHandleSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                    gDropSteps.push_back("canHandle");
                    return pf::msg::UIDragSession::canLoadObjectsOfClass(session, pf::lookUpClass("NSString"));
                  })
          .method(drop::sessionDidEnter, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
            gDropSteps.push_back("enter");
          })
          .method(drop::sessionDidUpdate,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    gDropSteps.push_back("update");
                    return pf::msg::UIDropProposal::initWithDropOperation(
                        root::alloc(pf::DropProposal::runtimeClass()), static_cast<pf::Integer>(pf::DropOperation::Copy));
                  })
          .method(drop::performDrop,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                    gDropSteps.push_back("perform");
                    pf::msg::UIDropSession::loadObjectsOfClass(session, pf::lookUpClass("NSString"),
                                                               [](const std::vector<pf::Id>& objects) {
                                                                 for (const auto& o : objects)
                                                                   gDropped.push_back(*pf::stringText(o.get()));
                                                               });
                  })
          .method(drop::concludeDrop, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
            gDropSteps.push_back("conclude");
          })
          .method(drop::sessionDidEnd, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
            gDropSteps.push_back("end");
          })
          .build();
  return cls;
}

void exchangeInteractionInitializers() {
  lwtest::recordExchange(pf::DragInteraction::runtimeClass(), ia::initWithDelegate);
  lwtest::recordExchange(pf::DropInteraction::runtimeClass(), ia::initWithDelegate);
}

// Waits on the main queue for the loads that deliver on it.
// The items' loaders answer on global queues and the drop reaches the main
// queue after them: drain until they have, bounded so that a lost drop fails
// instead of hanging (a count of turns was too short on a loaded machine).
void waitForDrops(std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gDropped.size() < count && std::chrono::steady_clock::now() < giveUp) {
    pf::drainMainQueue();
    std::this_thread::yield();
  }
}

pf::Id viewWith(const pf::Id& interaction) {
  pf::Id view = pf::View::make(pf::View::runtimeClass(), pf::CGRect{});
  pf::msg::UIView::addInteraction(view, interaction);
  return view;
}

LW_APP_MAIN(DragFromSource) {
  exchangeInteractionInitializers();
  gRestrict = lwtest::currentApp().environment().count("LW_TEST_RESTRICT") > 0;
  pf::Id delegate = root::init(root::alloc(sourceDelegateClass()));
  pf::Id view = viewWith(pf::DragInteraction::make(delegate));
  EXPECT_TRUE(lwtest::reached("initWithDelegate:"));
  EXPECT_TRUE(DragDriver::userBeginsDrag(view));
  EXPECT_TRUE(DragDriver::userAddsToDrag(view));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(DropIntoDestination) {
  exchangeInteractionInitializers();
  pf::Id delegate = root::init(root::alloc(destinationDelegateClass()));
  pf::Id view = viewWith(pf::DropInteraction::make(delegate));
  EXPECT_TRUE(lwtest::reached("initWithDelegate:"));
  bool expectDrop = lwtest::currentApp().environment().count("LW_TEST_RESTRICT") == 0;
  EXPECT_EQ(expectDrop, DragDriver::userDrops(view));
  if (expectDrop) {
    waitForDrops(2);
    EXPECT_EQ((std::vector<std::string>{"dragged text", "added text"}), gDropped);
    EXPECT_EQ((std::vector<std::string>{"canHandle", "enter", "update", "perform", "conclude", "end"}), gDropSteps);
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(DragDropTest, ADragFromOneAppProcessDropsIntoAnother) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.source", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.destination", {}, {}}).ok());
  ASSERT_EQ(0, lwtest::runApp({device.root(), "com.example.source", "DragFromSource"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.destination", "DropIntoDestination"}));
}

TEST(DragDropTest, ADragRestrictedToItsAppDoesNotReachAnother) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.source", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.destination", {}, {}}).ok());
  lwtest::AppLaunch source{device.root(), "com.example.source", "DragFromSource"};
  source.environment["LW_TEST_RESTRICT"] = "1";
  ASSERT_EQ(0, lwtest::runApp(source));
  lwtest::AppLaunch destination{device.root(), "com.example.destination", "DropIntoDestination"};
  destination.environment["LW_TEST_RESTRICT"] = "1";
  EXPECT_EQ(0, lwtest::runApp(destination));
}

// Table and collection views: the delegate setters and the row drivers.
TEST(DragDropTest, ListViewsReachTheirExchangedDelegateSettersAndDelegates) {
  lwtest::InProcessApp app;
  namespace tv = pf::msg::UITableView;
  namespace cv = pf::msg::UICollectionView;
  for (pf::Class* cls : {pf::ListView::tableViewClass(), pf::ListView::collectionViewClass()}) {
    lwtest::recordExchange(cls, tv::setDragDelegate);
    lwtest::recordExchange(cls, tv::setDropDelegate);
  }
  static std::vector<std::string> calls;
  auto rowItems = [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::IndexPath& row) {
    calls.push_back("items " + std::to_string(row.item));
    pf::Id provider = pf::msg::NSItemProvider::initWithItem(root::alloc(pf::ItemProvider::runtimeClass()),
                                                            pf::makeString("row"), std::nullopt);
    return std::vector<pf::Id>{pf::DragItem::make(provider)};
  };
  auto performDrop = [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& coordinator) {
    calls.push_back("drop " + std::to_string(pf::msg::UIDropCoordinator::destinationIndexPath(coordinator).item) + " " +
                    std::to_string(pf::msg::UIDropCoordinator::items(coordinator).size()));
  };
  pf::Class* delegates = pf::ClassBuilder("TestListDelegate", "NSObject")
                             .method(tv::itemsForBeginningDragSession, rowItems)
                             .method(cv::itemsForBeginningDragSession, rowItems)
                             .method(tv::performDropWithCoordinator, performDrop)
                             .method(cv::performDropWithCoordinator, performDrop)
                             .build();
  pf::Id delegate = root::init(root::alloc(delegates));
  for (pf::Class* cls : {pf::ListView::tableViewClass(), pf::ListView::collectionViewClass()}) {
    calls.clear();
    lwtest::clearReached();
    pf::Id list = pf::ListView::make(cls, pf::CGRect{});
    tv::setDragDelegate(list, delegate);
    tv::setDropDelegate(list, delegate);
    EXPECT_TRUE(lwtest::reached("setDragDelegate:"));
    EXPECT_TRUE(lwtest::reached("setDropDelegate:"));
    ASSERT_TRUE(DragDriver::userBeginsRowDrag(list, {0, 3}));
    ASSERT_TRUE(DragDriver::userDropsOnRow(list, {0, 5}));
    EXPECT_EQ((std::vector<std::string>{"items 3", "drop 5 1"}), calls);
  }
}

}  // namespace
