/*
 * Lifts drags and drops them, mostly with source and destination as separate app processes on one
 * temporary device, and checks what is offered, loaded and refused. The test process starts the
 * source, runs the receiver to its end and then collects both exit codes. A lift offers item
 * providers and loads nothing; the receiver's loads become request files that the source, which
 * has to stay alive, answers with files of its own. Globals here are per process, so the two sides
 * share settings only through the environment and results only through the device and their exit
 * codes.
 */
#include "platform/uikit/DragDrop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <set>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <unistd.h>

#include "platform/app/AppProcess.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Plist.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/Data.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/detail/DragLoads.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/DragPeers.h"
#include "tests/support/ExchangeRecorder.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace drag = pf::msg::UIDragInteractionDelegate;
namespace drop = pf::msg::UIDropInteractionDelegate;
namespace ia = pf::msg::UIInteraction;
namespace root = pf::msg::NSObject;
using pf::DragDriver;

// Set from the environment before the drag begins, since the source's delegate reads it when the
// session asks whether it is restricted.
bool gRestrict = false;
// Filled by completions on the main queue and read by the thread that drains that queue, so it
// needs no lock.
std::vector<std::string> gDropped;
std::vector<std::string> gDropSteps;

// Counts the loads the source's text provider serves.
std::atomic<int> gSourceLoads{0};

// Offers the text as plain UTF-8 data that is produced when somebody asks for it. The loader keeps
// its own copy of the text, because it can run long after this function has returned.
pf::Id countedTextProvider(const std::string& text) {
  pf::Id provider = pf::ItemProvider::make();
  pf::msg::NSItemProvider::registerDataRepresentation(
      provider, kUTTypeUTF8PlainText, 0, [text](pf::msg::NSItemProvider::DataCompletion done) {
        // Loaders can run on several global queues at once, hence the atomic counter. Counting
        // comes before the answer, so once a receiver has its data the count already includes that
        // load.
        ++gSourceLoads;
        done(pf::make<pf::Data>(pf::Bytes::fromString(text)), std::nullopt);
        return pf::Progress::make(1);
      });
  return provider;
}

// A source view's delegate: offers one text item (and a second when added).
pf::Class* sourceDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("TestDragSource", "NSObject")
          .method(drag::itemsForBeginningSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    return std::vector<pf::Id>{pf::DragItem::make(countedTextProvider("dragged text"))};
                  })
          .method(drag::itemsForAddingToSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::CGPoint&) {
                    return std::vector<pf::Id>{pf::DragItem::make(countedTextProvider("added text"))};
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
                    // Decides whether the later steps happen at all: a session without an item
                    // that can become a string is turned away here.
                    return pf::msg::UIDragSession::canLoadObjectsOfClass(session, pf::lookUpClass("NSString"));
                  })
          .method(drop::sessionDidEnter,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) { gDropSteps.push_back("enter"); })
          .method(drop::sessionDidUpdate,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    gDropSteps.push_back("update");
                    // Answers the hovering session with a copy proposal, which lets the drop go
                    // ahead.
                    return pf::msg::UIDropProposal::initWithDropOperation(
                        root::alloc(pf::DropProposal::runtimeClass()),
                        static_cast<pf::Integer>(pf::DropOperation::Copy));
                  })
          .method(drop::performDrop,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                    gDropSteps.push_back("perform");
                    // Only starts the loads. The strings arrive later in one completion, so a
                    // caller has to use waitForDrops before it looks at gDropped.
                    pf::msg::UIDropSession::loadObjectsOfClass(session, pf::lookUpClass("NSString"),
                                                               [](const std::vector<pf::Id>& objects) {
                                                                 for (const auto& o : objects)
                                                                   gDropped.push_back(*pf::stringText(o.get()));
                                                               });
                  })
          .method(drop::concludeDrop,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) { gDropSteps.push_back("conclude"); })
          .method(drop::sessionDidEnd,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) { gDropSteps.push_back("end"); })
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
  // Reading the size without a lock works because the completions that change it run inside the
  // drain on this same thread.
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

// The user drops the lifted drag on a view whose delegate takes it as a
// copy; answers the dropped items.
std::vector<pf::Id> userDropsACopy() {
  // Static because the method bodies below capture nothing and have to store the items somewhere
  // that outlives the call.
  static std::vector<pf::Id> received;
  static pf::Class* keeper =
      pf::ClassBuilder("TestDropKeeper", "NSObject")
          .method(drop::sessionDidUpdate,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    return pf::msg::UIDropProposal::initWithDropOperation(
                        root::alloc(pf::DropProposal::runtimeClass()),
                        static_cast<pf::Integer>(pf::DropOperation::Copy));
                  })
          .method(drop::performDrop, [](pf::Object*, pf::Sel, const pf::Id&,
                                        const pf::Id& session) { received = pf::msg::UIDragSession::items(session); })
          .build();
  // The delegate has no method for canHandleSession, so the drop also shows that leaving it out
  // does not refuse the session. Nothing is loaded here; callers load from the returned items
  // themselves.
  EXPECT_TRUE(DragDriver::userDrops(viewWith(pf::DropInteraction::make(root::init(root::alloc(keeper))))));
  // Moves the items out and leaves the static empty, so their lifetime is in the caller's hands.
  return std::exchange(received, {});
}

// One fork server for the suite's app processes.
lwtest::AppForkServer& forkServer() {
  // Created on first use and not deleted, so no destructor runs for it when the test process
  // exits.
  static auto* server = new lwtest::AppForkServer();
  return *server;
}

// Lifts one text item (and adds a second) and serves the drop until its
// receiver is done; with LW_TEST_LEAVE it ends as soon as it has lifted.
LW_APP_MAIN(DragFromSource) {
  exchangeInteractionInitializers();
  const auto& env = lwtest::currentApp().environment();
  gRestrict = env.count("LW_TEST_RESTRICT") > 0;
  // Created before the lift, because a receiver may drop and finish as soon as the drag can be
  // seen on the device.
  lwtest::DragSourceStay stay(1);
  pf::Id delegate = root::init(root::alloc(sourceDelegateClass()));
  pf::Id view = viewWith(pf::DragInteraction::make(delegate));
  EXPECT_TRUE(lwtest::reached("initWithDelegate:"));
  EXPECT_TRUE(DragDriver::userBeginsDrag(view));
  EXPECT_TRUE(DragDriver::userAddsToDrag(view));
  EXPECT_EQ(0, gSourceLoads.load()) << "lifting loads nothing";
  // Returns without serving, so the lifted drag stays recorded on the device while its process is
  // gone. The test of failed loads depends on this.
  if (env.count("LW_TEST_LEAVE")) return ::testing::Test::HasFailure() ? 1 : 0;
  EXPECT_TRUE(stay.untilReceiversAreDone());
  if (!gRestrict) {
    // The lift offered "dragged text" and the later addition "added text". A count of 2 means that
    // each was loaded and neither was loaded twice.
    EXPECT_EQ(2, gSourceLoads.load()) << "one load per item the drop asked for";
  } else {
    EXPECT_EQ(0, gSourceLoads.load()) << "a drag kept in its app is served to no other process";
  }
  // Expectations that fail in this process are not seen by the test that started it, so they are
  // turned into an exit code of 1.
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Waits for the lifted drag, drops it on a view and checks the delivered strings and the order of
// the delegate's steps. For a restricted drag it checks only that the drop is refused.
LW_APP_MAIN(DropIntoDestination) {
  exchangeInteractionInitializers();
  bool expectDrop = lwtest::currentApp().environment().count("LW_TEST_RESTRICT") == 0;
  // The source adds its second item after the lift: drop the whole drag.
  EXPECT_TRUE(lwtest::waitForLiftedDrag(expectDrop ? 2 : 1));
  pf::Id delegate = root::init(root::alloc(destinationDelegateClass()));
  pf::Id view = viewWith(pf::DropInteraction::make(delegate));
  EXPECT_TRUE(lwtest::reached("initWithDelegate:"));
  EXPECT_EQ(expectDrop, DragDriver::userDrops(view));
  if (expectDrop) {
    waitForDrops(2);
    // The strings must come in the order of the items, not in the order in which their loads
    // happened to finish.
    EXPECT_EQ((std::vector<std::string>{"dragged text", "added text"}), gDropped);
    EXPECT_EQ((std::vector<std::string>{"canHandle", "enter", "update", "perform", "conclude", "end"}), gDropSteps);
  }
  // Reached on both branches, since the checks above do not end the function. The source waits for
  // this signal before it counts its loads and exits.
  lwtest::receiverIsDone();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Source and destination (or another receiver) run at once: the source
// serves the loads.
void dragBetweenApps(const std::map<std::string, std::string>& environment, const char* lift = "DragFromSource",
                     const char* drop = "DropIntoDestination", const char* receiver = "com.example.destination") {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.source", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({receiver, {}, {}}).ok());
  lwtest::AppLaunch source{device.root(), "com.example.source", lift};
  lwtest::AppLaunch destination{device.root(), receiver, drop};
  // Both sides get the same settings, because the receiver must know what to expect from the way
  // the source was told to behave.
  source.environment = destination.environment = environment;
  // startApp does not wait, so the source is alive while the receiver runs. Running the source to
  // its end here would leave no one to serve the loads.
  int lifting = forkServer().startApp(source);
  EXPECT_EQ(0, forkServer().runApp(destination));
  EXPECT_EQ(0, forkServer().waitApp(lifting));
}

TEST(DragDropTest, ADragFromOneAppProcessDropsIntoAnother) { dragBetweenApps({}); }

TEST(DragDropTest, ADragRestrictedToItsAppDoesNotReachAnother) { dragBetweenApps({{"LW_TEST_RESTRICT", "1"}}); }

// The drop of a drag whose source is gone still lists the items; their loads
// fail with the provider's error.
LW_APP_MAIN(LoadAfterTheSourceIsGone) {
  EXPECT_TRUE(lwtest::waitForLiftedDrag(2));
  std::vector<pf::Id> received = userDropsACopy();
  EXPECT_EQ(2u, received.size());
  for (const pf::Id& item : received) {
    // The completion refers to this local promise, which holds because the loop waits for the
    // answer before the promise goes out of scope.
    std::promise<std::optional<pf::Error>> loaded;
    pf::msg::NSItemProvider::loadDataRepresentation(
        pf::msg::UIDragItem::itemProvider(item), kUTTypeUTF8PlainText,
        [&loaded](const pf::Id& data, const std::optional<pf::Error>& error) {
          EXPECT_FALSE(data);
          loaded.set_value(error);
        });
    auto error = loaded.get_future().get();
    // A load that reports no error compares as "none", so a wrong result shows up as a readable
    // mismatch and not as a read of an empty optional.
    EXPECT_EQ(pf::NSItemProviderErrorDomain, error ? error->domain() : "none");
    EXPECT_EQ(-1000, error ? error->code() : 0);
  }
  received.clear();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(DragDropTest, LoadsFailWithTheProvidersErrorOnceTheSourceIsGone) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.source", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.destination", {}, {}}).ok());
  lwtest::AppLaunch source{device.root(), "com.example.source", "DragFromSource"};
  source.environment["LW_TEST_LEAVE"] = "1";
  // runApp waits for the source to exit, so it is certainly gone before the receiver starts. The
  // same launch through startApp would leave that to chance.
  ASSERT_EQ(0, forkServer().runApp(source));
  EXPECT_EQ(0, forkServer().runApp({device.root(), "com.example.destination", "LoadAfterTheSourceIsGone"}));
}

// Many items, each loaded several times at once from the drop's process:
// every load is served once by the source, whatever the order.
constexpr std::size_t kManyItems = 24;
// With 24 items the default run makes 24 x 3 = 72 loads. A test can lower both numbers through the
// environment.
constexpr int kLoadsPerItem = 3;
// Indexed by item number in the loaders, so LW_TEST_ITEMS must not exceed kManyItems.
std::array<std::atomic<int>, kManyItems> gLoadsOfItem{};

// Used by both processes: the source answers with it and the receiver computes what it expects,
// with no other exchange between them.
std::string itemText(std::size_t i) { return "item " + std::to_string(i); }

// Answers the fallback when the variable is not set. A value that does not begin with a number
// makes std::stoi throw.
int envNumber(const char* name, int fallback) {
  const auto& env = lwtest::currentApp().environment();
  return env.count(name) ? std::stoi(env.at(name)) : fallback;
}

// A provider whose loader counts its loads; with STOP_FIRST, the first load
// ends the drag's serving (a new lift, a cancel) before it answers.
pf::Id numberedProvider(std::size_t i, bool stopFirst) {
  pf::Id provider = pf::ItemProvider::make();
  pf::msg::NSItemProvider::registerDataRepresentation(
      provider, kUTTypeUTF8PlainText, 0, [i, stopFirst](pf::msg::NSItemProvider::DataCompletion done) {
        // The increment yields the new value, so exactly one load sees 1 even when several arrive
        // together, and the drag is cancelled once.
        if (++gLoadsOfItem[i] == 1 && stopFirst) {
          std::promise<void> stopped;
          // The cancel runs on the main queue while this loader waits for it. The loader must
          // therefore run on another thread, with the main queue being served; on the main queue
          // it would wait for itself.
          pf::Queue::main()->async([&stopped] {
            DragDriver::userCancelsDrag();
            stopped.set_value();
          });
          stopped.get_future().wait();
        }
        // In the stopping case this answer is given after the drag was cancelled, which is the
        // situation under test.
        done(pf::make<pf::Data>(pf::Bytes::fromString(itemText(i))), std::nullopt);
        return pf::Progress::make(1);
      });
  return provider;
}

pf::Class* manyItemsSourceClass() {
  static pf::Class* cls =
      pf::ClassBuilder("TestManyItemsSource", "NSObject")
          .method(drag::itemsForBeginningSession,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                    std::vector<pf::Id> items;
                    const auto count = static_cast<std::size_t>(envNumber("LW_TEST_ITEMS", kManyItems));
                    const bool stopFirst = lwtest::currentApp().environment().count("LW_TEST_STOP_WHILE_LOADING");
                    for (std::size_t i = 0; i < count; ++i)
                      items.push_back(pf::DragItem::make(numberedProvider(i, stopFirst)));
                    return items;
                  })
          .build();
  return cls;
}

LW_APP_MAIN(LiftManyItems) {
  lwtest::DragSourceStay stay(1);
  const auto count = static_cast<std::size_t>(envNumber("LW_TEST_ITEMS", kManyItems));
  const int loads = envNumber("LW_TEST_LOADS", kLoadsPerItem);
  pf::Id delegate = root::init(root::alloc(manyItemsSourceClass()));
  EXPECT_TRUE(DragDriver::userBeginsDrag(viewWith(pf::DragInteraction::make(delegate))));
  EXPECT_TRUE(stay.untilReceiversAreDone());
  // Compares for equality, so a request served twice is caught as well as one that was lost. The
  // counts are final because the receiver has said it is done.
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(loads, gLoadsOfItem[i].load()) << "item " << i;
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Drops the whole drag, starts all loads without waiting between them, and compares the collected
// texts with what the source should have sent.
LW_APP_MAIN(LoadManyItemsAtOnce) {
  const auto count = static_cast<std::size_t>(envNumber("LW_TEST_ITEMS", kManyItems));
  const int loads = envNumber("LW_TEST_LOADS", kLoadsPerItem);
  EXPECT_TRUE(lwtest::waitForLiftedDrag(count));
  std::vector<pf::Id> received = userDropsACopy();
  EXPECT_EQ(count, received.size());
  struct Results {
    std::mutex mutex;
    std::condition_variable arrived;
    std::multiset<std::string> texts;
    std::vector<std::string> errors;
    std::size_t answered = 0;
  };
  // Shared with every completion, so a load that answers after the wait below has given up still
  // writes to a live object.
  auto results = std::make_shared<Results>();
  for (const pf::Id& item : received)
    for (int n = 0; n < loads; ++n)
      pf::msg::NSItemProvider::loadDataRepresentation(
          pf::msg::UIDragItem::itemProvider(item), kUTTypeUTF8PlainText,
          [results](const pf::Id& data, const std::optional<pf::Error>& error) {
            // Completions may arrive on different threads, so the texts, the errors and the count
            // change together under one lock.
            std::lock_guard<std::mutex> lock(results->mutex);
            if (const auto* bytes = pf::objectAs<pf::Data>(data.get()))
              results->texts.insert(std::string(bytes->bytes().asStringView()));
            else results->errors.push_back(error ? error->domain() + " " + std::to_string(error->code()) : "none");
            // Counts failures too. The wait then ends as soon as everything has been answered, and
            // errors are reported without running into the time limit.
            ++results->answered;
            results->arrived.notify_all();
          });
  const std::size_t asked = received.size() * static_cast<std::size_t>(loads);
  {
    std::unique_lock<std::mutex> lock(results->mutex);
    // The condition is tested before sleeping, so answers that all arrived before this line do not
    // cause a missed wake-up.
    EXPECT_TRUE(results->arrived.wait_for(lock, std::chrono::seconds(60), [&] { return results->answered == asked; }));
    // A multiset ignores the order of arrival but keeps repeats: with three loads per item, "item
    // 0" must be there exactly three times.
    std::multiset<std::string> expected;
    for (std::size_t i = 0; i < count; ++i)
      for (int n = 0; n < loads; ++n) expected.insert(itemText(i));
    EXPECT_EQ(expected, results->texts);
    EXPECT_EQ(std::vector<std::string>{}, results->errors);
  }
  // Lets go of the dropped items before the source is told that this receiver is done.
  received.clear();
  lwtest::receiverIsDone();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

void liftAndLoadMany(const std::map<std::string, std::string>& environment) {
  dragBetweenApps(environment, "LiftManyItems", "LoadManyItemsAtOnce");
}

TEST(DragDropTest, EveryConcurrentLoadOfManyItemsIsServedOnce) { liftAndLoadMany({}); }

// The source stops serving (its drag is cancelled) while it loads an answer
// it took: the answer still reaches the drop.
TEST(DragDropTest, ALoadTakenBeforeTheServingStopsIsStillAnswered) {
  // One item with one load gives a single request. Its loader cancels the drag before answering,
  // and the receiver must still get "item 0" without an error.
  liftAndLoadMany({{"LW_TEST_ITEMS", "1"}, {"LW_TEST_LOADS", "1"}, {"LW_TEST_STOP_WHILE_LOADING", "1"}});
}

// The device's drag session as the receivers read it.
std::string liftedSession() {
  auto bytes = pf::unconfinedEnv().readFile(lwtest::currentApp().device().runDirectory() / "drag" / "session.plist");
  auto state = bytes.ok() ? pf::Plist::read(bytes.value()) : std::nullopt;
  const pf::Plist* id = state ? state->find("session") : nullptr;
  // A file that is absent or unreadable, or that has no session string, gives an empty string,
  // which callers have to check for.
  return id && id->asString() ? *id->asString() : std::string();
}

// A process that forges a drop and load requests for a restricted drag, in
// its own name and in the source's: none is answered.
LW_APP_MAIN(ForgeLoadsOfARestrictedDrag) {
  EXPECT_TRUE(lwtest::waitForLiftedDrag(2));
  pf::AppProcess& app = lwtest::currentApp();
  std::string session = liftedSession();
  EXPECT_FALSE(session.empty());
  for (const std::string& receiver : {app.bundleIdentifier(), std::string("com.example.source")}) {
    // Recorded first, because a request without a drop is left alone anyway. With the drop on
    // record, the refusal has to come from the drag's restriction.
    pf::detail::recordDrop(app.device(), session, receiver, app.processIdentifier());
    auto answered = pf::detail::requestDragLoad(app.device(), session, 0, kUTTypeUTF8PlainText, receiver);
    EXPECT_FALSE(answered) << "answered to " << receiver;
  }
  lwtest::receiverIsDone();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(DragDropTest, ARestrictedDragAnswersNoForgedLoad) {
  // The source runs its usual restricted path, so its own check that it served no load at all
  // applies here too.
  dragBetweenApps({{"LW_TEST_RESTRICT", "1"}}, "DragFromSource", "ForgeLoadsOfARestrictedDrag", "com.example.forger");
}

// A request of the session written before the drop, in the name of an app
// that never dropped: the source leaves it alone and serves the real drop.
LW_APP_MAIN(ForgeARequestThenDrop) {
  const auto count = static_cast<std::size_t>(envNumber("LW_TEST_ITEMS", kManyItems));
  EXPECT_TRUE(lwtest::waitForLiftedDrag(count));
  pf::AppProcess& app = lwtest::currentApp();
  // Sorted first, so a source would take it before any real request.
  const auto forged = app.device().runDirectory() / "drag" / "loads" / "0-forged.plist";
  // Has the fields of a load request for the current session and a valid item. What sets it apart
  // is the receiver, an app for which no drop was recorded.
  pf::PlistDictionary request{{"session", liftedSession()},
                              {"item", std::int64_t{0}},
                              {"type", std::string(kUTTypeUTF8PlainText)},
                              {"receiver", std::string("com.example.elsewhere")}};
  EXPECT_TRUE(pf::detail::keepRecord(forged, pf::Plist(std::move(request)), "forged").ok());
  // Tells the source to look for requests while this is the only one there, so it has to judge
  // this file before the real drop begins.
  pf::notifyPost("com.apple.uikit.drag.load");
  // Runs the complete drop-and-load program of the other test in this process. It also reports
  // this receiver as done, so nothing further is signalled here.
  int loaded = LoadManyItemsAtOnce_lwAppMain();
  // A request that is taken disappears from the directory, so the file still being there shows
  // that the source passed it over.
  EXPECT_TRUE(pf::unconfinedEnv().stat(forged).ok()) << "the forged request was taken";
  return loaded != 0 || ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(DragDropTest, ARequestOfNoLiveDropIsLeftAlone) {
  dragBetweenApps({{"LW_TEST_ITEMS", "2"}, {"LW_TEST_LOADS", "1"}}, "LiftManyItems", "ForgeARequestThenDrop");
}

// An answer that does not read fails the load at once: a later answer to the
// same request is never taken.
TEST(DragDropTest, AnAnswerThatDoesNotReadFailsTheLoadAtOnce) {
  lwtest::TempDevice device;
  const auto drag = device->runDirectory() / "drag";
  const std::string session = "SESSION-1";
  // Names this test's own process as the one serving the drag. That process is alive, so the
  // request waits for an answer and does not fail because its source has gone.
  pf::PlistDictionary marker{{"app", std::string("com.example.source")},
                             {"process", static_cast<std::int64_t>(::getpid())}};
  ASSERT_TRUE(pf::detail::keepRecord(drag / "serving" / session, pf::Plist(std::move(marker)), "marker").ok());
  // Starts with a value, so the empty result checked at the end must have been put there by the
  // request and cannot be a leftover default.
  std::optional<pf::Plist> answered{pf::Plist(std::string("not yet"))};
  // The request blocks until it is answered, so it gets its own thread while this one plays the
  // source. The result is read only after the join.
  std::thread receiver([&] {
    answered = pf::detail::requestDragLoad(*device, session, 0, kUTTypeUTF8PlainText, "com.example.destination");
  });
  std::string request;
  // Waits for the receiver's request to appear and takes its file name, which the answer must
  // share. Names without the .plist ending are ignored.
  EXPECT_TRUE(lwtest::waitUntil([&] {
    auto names = pf::unconfinedEnv().list(drag / "loads");
    if (names.ok())
      for (const auto& name : names.value())
        if (name.ends_with(".plist")) request = name;
    return !request.empty();
  }));
  const auto reply = drag / "answers" / request;
  ASSERT_TRUE(pf::unconfinedEnv().makeDirectories(reply.parent_path(), 0700).ok());
  // Written atomically, so the receiver sees the complete unreadable text and not a file that is
  // still being filled.
  ASSERT_TRUE(pf::unconfinedEnv().writeFileAtomically(reply, pf::Bytes::fromString("no property list")).ok());
  EXPECT_TRUE(lwtest::waitUntil([&] { return !pf::unconfinedEnv().stat(reply).ok(); })) << "the answer is taken";
  pf::PlistDictionary good{{"type", std::string(kUTTypeUTF8PlainText)}, {"data", pf::Bytes::fromString("late")}};
  // Placed at the same path after the first answer was taken. A receiver that kept waiting would
  // pick this one up, and both checks below would fail.
  ASSERT_TRUE(pf::detail::keepRecord(reply, pf::Plist(std::move(good)), "answer").ok());
  receiver.join();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(pf::unconfinedEnv().stat(reply).ok()) << "no second answer is taken";
}

// Table and collection views: the delegate setters and the row drivers.
TEST(DragDropTest, ListViewsReachTheirExchangedDelegateSettersAndDelegates) {
  lwtest::InProcessApp app;
  namespace tv = pf::msg::UITableView;
  namespace cv = pf::msg::UICollectionView;
  // The table view's two setter messages are used for the collection view as well, since the
  // selectors are the same for both classes.
  for (pf::Class* cls : {pf::ListView::tableViewClass(), pf::ListView::collectionViewClass()}) {
    lwtest::recordExchange(cls, tv::setDragDelegate);
    lwtest::recordExchange(cls, tv::setDropDelegate);
  }
  // Static because the delegate's methods belong to a registered class that outlives the test and
  // cannot refer to a local.
  static std::vector<std::string> calls;
  auto rowItems = [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::IndexPath& row) {
    calls.push_back("items " + std::to_string(row.item));
    pf::Id provider = pf::msg::NSItemProvider::initWithItem(root::alloc(pf::ItemProvider::runtimeClass()),
                                                            pf::makeString("row"), std::nullopt);
    return std::vector<pf::Id>{pf::DragItem::make(provider)};
  };
  auto performDrop = [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& coordinator) {
    // Logs the destination row and the number of items, so a drop of one item on row 5 reads "drop
    // 5 1".
    calls.push_back("drop " + std::to_string(pf::msg::UIDropCoordinator::destinationIndexPath(coordinator).item) + " " +
                    std::to_string(pf::msg::UIDropCoordinator::items(coordinator).size()));
  };
  // One delegate class answers for both kinds of list: the same two bodies are registered under
  // the table view's and the collection view's selectors.
  pf::Class* delegates = pf::ClassBuilder("TestListDelegate", "NSObject")
                             .method(tv::itemsForBeginningDragSession, rowItems)
                             .method(cv::itemsForBeginningDragSession, rowItems)
                             .method(tv::performDropWithCoordinator, performDrop)
                             .method(cv::performDropWithCoordinator, performDrop)
                             .build();
  pf::Id delegate = root::init(root::alloc(delegates));
  for (pf::Class* cls : {pf::ListView::tableViewClass(), pf::ListView::collectionViewClass()}) {
    // The log and the notes are emptied for each class, so the collection view cannot pass on what
    // the table view left behind.
    calls.clear();
    lwtest::clearReached();
    pf::Id list = pf::ListView::make(cls, pf::CGRect{});
    tv::setDragDelegate(list, delegate);
    tv::setDropDelegate(list, delegate);
    EXPECT_TRUE(lwtest::reached("setDragDelegate:"));
    EXPECT_TRUE(lwtest::reached("setDropDelegate:"));
    ASSERT_TRUE(DragDriver::userBeginsRowDrag(list, {0, 3}));
    ASSERT_TRUE(DragDriver::userDropsOnRow(list, {0, 5}));
    // The drag begins at item 3 of section 0, which logs "items 3" and yields one item. The drop
    // on item 5 then receives that one item.
    EXPECT_EQ((std::vector<std::string>{"items 3", "drop 5 1"}), calls);
  }
}

}  // namespace
