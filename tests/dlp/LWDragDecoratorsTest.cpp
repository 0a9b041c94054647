// The drag decorators of table and collection views, the session proxy the
// interaction decorator makes for each drop call, and the proxy's answers
// for a session that lacks the methods it stands in for.

#include <gtest/gtest.h>

#include "dlp/drag/LWDragAndDropInteractionHelper.h"
#include "dlp/drag/LWDragItemHelper.h"
#include "dlp/drag/LWDropSessionProxy.h"
#include "engine/hooks/LWDecorator.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/dlp/OpenInApp.h"
#include "tests/dlp/ScopedMethod.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace dlp_drag_decorators {

namespace ip = pf::msg::NSItemProvider;
namespace tv = pf::msg::UITableView;
namespace cv = pf::msg::UICollectionView;
using hooks_test::journal;
using Items = std::vector<pf::Id>;
using ItemsMessage = pf::Message<Items(const pf::Id&, const pf::Id&, const pf::IndexPath&)>;
using AddMessage = pf::Message<Items(const pf::Id&, const pf::Id&, const pf::IndexPath&, const pf::CGPoint&)>;
using PairMessage = pf::Message<bool(const pf::Id&, const pf::Id&)>;
using DropMessage = pf::Message<void(const pf::Id&, const pf::Id&)>;

// The provider is built from a plain string, so the item carries the text types a string
// registers. The tests below rely on their order: the UTF-8 type comes first and the UTF-16 type
// last.
pf::Id rowItem() {
  pf::Id provider =
      ip::initWithObject(pf::msg::NSObject::alloc(pf::ItemProvider::runtimeClass()), pf::makeString("row text"));
  return pf::DragItem::make(provider);
}

// The number is cast to the wire enum unchecked, so a test can name a policy by its raw value. The
// result is a complete configuration, ready to be stored in the host's policy table.
pf::Id policyOfType(int type) {
  lw::wire::PBLWDragAndDropPolicy payload;
  payload.set_policy_type(static_cast<lw::wire::PBLWDragAndDropPolicy::PolicyType>(type));
  return configtest::make(configtest::with(payload, "dnd-lists"));
}

// A list view's drag and drop delegate for both kinds of list, journaling
// what it is asked.
pf::Class* listDelegateClass() {
  // The class is built on the first call and kept for the whole process, so every later call
  // returns the same class and its name is registered only once.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("DragDecoratorsListDelegate");
    // Registers one set of four bodies under whichever messages it is given, so table and
    // collection delegates journal identical entries. It holds the builder by reference and
    // therefore has to run before build().
    auto lists = [&builder](const ItemsMessage& begin, const AddMessage& add, const PairMessage& restricted,
                            const DropMessage& perform) {
      builder.method(begin, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::IndexPath&) {
        journal().add("delegate:items");
        return Items{rowItem()};
      });
      builder.method(add,
                     [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&, const pf::IndexPath&, const pf::CGPoint&) {
                       journal().add("delegate:add");
                       return Items{rowItem()};
                     });
      // The answer is a fixed NO, so a YES seen by a test under policy 1 has to come from the
      // decorator and not from here.
      builder.method(restricted, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
        journal().add("delegate:restricted");
        return false;
      });
      // Records what the delegate actually receives: the coordinator's class name, then one entry
      // for each registered type of each dropped item. A wrapped type shows up with its prefix
      // still on.
      builder.method(perform, [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& coordinator) {
        journal().add(std::string("coordinator:") + pf::objectGetClassName(coordinator.get()));
        for (const pf::Id& item : pf::msg::UIDropCoordinator::items(coordinator))
          for (const auto& type : ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(item)))
            journal().add("type:" + type);
      });
    };
    lists(tv::itemsForBeginningDragSession, tv::itemsForAddingToDragSession, tv::dragSessionIsRestricted,
          tv::performDropWithCoordinator);
    lists(cv::itemsForBeginningDragSession, cv::itemsForAddingToDragSession, cv::dragSessionIsRestricted,
          cv::performDropWithCoordinator);
    return builder.build();
  }();
  return cls;
}

// With no methods at all, whatever an instance answers once it is a drag delegate comes from the
// decorator's own fallback.
pf::Class* bareDelegateClass() {
  static pf::Class* cls = pf::ClassBuilder("DragDecoratorsBareDelegate").build();
  return cls;
}

class DragDecorators : public ::testing::Test {
 protected:
  // The host member is constructed before this body runs and destroyed after the destructor's
  // body, so the keymaster is unlocked and locked again while the host exists. The keymaster is a
  // shared instance that outlives the fixture, hence the lock at the end unless a test has already
  // locked it.
  DragDecorators() { LWKeymaster::sharedInstance().unlockWithAppKey(pf::Bytes(32, 0x11), cliptest::kSharedKey); }
  ~DragDecorators() override {
    if (!LWKeymaster::sharedInstance().isLocked()) LWKeymaster::sharedInstance().lock();
  }
  // Replaces the entry under 113. The tests switch policies without setting the delegate again, so
  // the decorated methods have to look the policy up on each call.
  void setPolicy(int type) { host_.policies().configurations[113] = policyOfType(type); }

  openintest::OpenInApp host_;
};

// Keeps the registration order, which matters because callers compare the first and last entries.
std::vector<std::string> typesOf(const pf::Id& item) {
  return ip::registeredTypeIdentifiers(pf::msg::UIDragItem::itemProvider(item));
}

// Table and collection views alike: under policy 2 the delegate's rows are
// wrapped, under 1 the drag stays in the app without asking, under 0 the
// delegate answers; a delegate without its own methods offers nothing; the
// drop coordinator reaches the delegate unchanged, wrapped types and all.
TEST_F(DragDecorators, TableAndCollectionViewDelegatesFollowThePolicy) {
  // The messages differ between the two list kinds, but their signatures match. Holding them by
  // reference lets one loop body drive both views through the same steps.
  struct List {
    const char* name;
    pf::Class* viewClass;
    const ItemsMessage& begin;
    const AddMessage& add;
    const PairMessage& restricted;
  };
  const List lists[] = {
      {"table", pf::ListView::tableViewClass(), tv::itemsForBeginningDragSession, tv::itemsForAddingToDragSession,
       tv::dragSessionIsRestricted},
      {"collection", pf::ListView::collectionViewClass(), cv::itemsForBeginningDragSession,
       cv::itemsForAddingToDragSession, cv::dragSessionIsRestricted},
  };
  const pf::IndexPath row{0, 0};
  for (const List& list : lists) {
    SCOPED_TRACE(list.name);
    pf::Id view = pf::ListView::make(list.viewClass, pf::CGRect{{0, 0}, {10, 10}});
    pf::Id delegate = pf::classCreateInstance(listDelegateClass());
    tv::setDragDelegate(view, delegate);
    tv::setDropDelegate(view, delegate);
    // The getter returns the very object that was set, so decorating changes the delegate in place
    // and puts no wrapper object in front of it. The next check shows that it was decorated: it
    // now answers decoratorClass, which its own class does not define.
    ASSERT_EQ(tv::dragDelegate(view), delegate);
    ASSERT_TRUE(pf::msg::NSObject::respondsToSelector(delegate, lw::msg::LWDecorator::decoratorClass.sel()));

    setPolicy(2);
    journal().clear();
    Items items = list.begin(delegate, view, nullptr, row);
    ASSERT_EQ(items.size(), 1u);
    // The first type carries the prefix while the last is still the bare UTF-16 type, so a wrapped
    // item also offers an unprefixed type.
    EXPECT_EQ(typesOf(items[0]).front(), std::string(kLWDragTypePrefix) + kUTTypeUTF8PlainText);
    EXPECT_EQ(typesOf(items[0]).back(), kUTTypeUTF16PlainText);
    items = list.add(delegate, view, nullptr, row, pf::CGPoint{1, 1});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(LWDragItemHelper::isLWDragType(typesOf(items[0]).front()));
    EXPECT_FALSE(list.restricted(delegate, view, nullptr));
    // One call each to begin, add and restricted was made since the journal was cleared, so the
    // counts add up to 3: under policy 2 the delegate is still consulted.
    EXPECT_EQ(
        journal().count("delegate:items") + journal().count("delegate:add") + journal().count("delegate:restricted"),
        3u);

    setPolicy(1);
    journal().clear();
    EXPECT_TRUE(list.restricted(delegate, view, nullptr));
    // The delegate would have said NO, so the YES above together with a count of 0 shows that
    // policy 1 decides without calling it.
    EXPECT_EQ(journal().count("delegate:restricted"), 0u);
    // Policy 1 restricts the drag but does not wrap: the row's first type has no prefix.
    EXPECT_EQ(typesOf(list.begin(delegate, view, nullptr, row)[0]).front(), kUTTypeUTF8PlainText);

    setPolicy(0);
    journal().clear();
    EXPECT_FALSE(list.restricted(delegate, view, nullptr));
    EXPECT_EQ(journal().count("delegate:restricted"), 1u);

    // Without methods of its own: nothing offered, not restricted but under 1.
    pf::Id bare = pf::classCreateInstance(bareDelegateClass());
    // Only the drag delegate is swapped; the drop delegate set earlier stays in place for the drop
    // further down. Policy 0 is still in force for the next three checks.
    tv::setDragDelegate(view, bare);
    EXPECT_TRUE(list.begin(bare, view, nullptr, row).empty());
    EXPECT_TRUE(list.add(bare, view, nullptr, row, pf::CGPoint{}).empty());
    EXPECT_FALSE(list.restricted(bare, view, nullptr));
    setPolicy(1);
    EXPECT_TRUE(list.restricted(bare, view, nullptr));

    // A row dragged under policy 2 and dropped on the same list: the
    // coordinator reaches the delegate as the system made it, not unwrapped.
    setPolicy(2);
    // The bare delegate offers no items, so the journaling one has to be back before a row can be
    // dragged.
    tv::setDragDelegate(view, delegate);
    journal().clear();
    ASSERT_TRUE(pf::DragDriver::userBeginsRowDrag(view, row));
    ASSERT_TRUE(pf::DragDriver::userDropsOnRow(view, row));
    // The expected class name depends on the view kind, because each kind of list has its own
    // coordinator class.
    EXPECT_EQ(journal().count(std::string("coordinator:") + (list.viewClass == pf::ListView::tableViewClass()
                                                                 ? "UITableViewDropCoordinator"
                                                                 : "UICollectionViewDropCoordinator")),
              1u);
    // One row was dragged and its prefixed UTF-8 type is journaled once, so the drop delegate saw
    // the wrapped type as it was registered.
    EXPECT_EQ(journal().count(std::string("type:") + kLWDragTypePrefix + kUTTypeUTF8PlainText), 1u);
    pf::DragDriver::userCancelsDrag();

    tv::setDragDelegate(view, nullptr);
    EXPECT_EQ(tv::dragDelegate(view), nullptr);
  }
}

// A session standing in for the system's: it journals the type lists it is
// asked about and answers two other messages; it has no load method.
pf::Class* partialSessionClass() {
  static pf::Class* cls =
      pf::ClassBuilder("DragDecoratorsPartialSession")
          .method(pf::msg::UIDragSession::hasItemsConformingToTypeIdentifiers,
                  [](pf::Object*, pf::Sel, const std::vector<std::string>& types) {
                    // Each type is followed by a semicolon, so a single journal entry captures
                    // both the order and the number of types: a and b become "a;b;".
                    std::string list;
                    for (const auto& type : types) list += type + ";";
                    journal().add("asked:" + list);
                    return true;
                  })
          .method(pf::msg::UIDropSession::allowsMoveOperation, [](pf::Object*, pf::Sel) { return true; })
          .build();
  return cls;
}

pf::Class* emptySessionClass() {
  static pf::Class* cls = pf::ClassBuilder("DragDecoratorsEmptySession").build();
  return cls;
}

// The proxy of a session without the methods it stands in for answers NO,
// an empty list and a new progress, each with the Error line; what the
// session has reaches it, type questions extended by the wrapped types.
TEST_F(DragDecorators, TheSessionProxyAnswersHarmlesslyForWhatTheSessionLacks) {
  namespace ds = pf::msg::UIDragSession;
  namespace dropSession = pf::msg::UIDropSession;
  // The selector name follows this text in the log, so each check below can tell which missing
  // method was reported.
  const std::string kLine = "Wrapped UIDropSession does not implement ";
  pf::Class* string = pf::lookUpClass("NSString");

  pf::Id empty = LWDropSessionProxy::proxyForObject(pf::classCreateInstance(emptySessionClass()));
  EXPECT_TRUE(ds::items(empty).empty());
  EXPECT_FALSE(ds::hasItemsConformingToTypeIdentifiers(empty, {kUTTypeUTF8PlainText}));
  EXPECT_TRUE(host_.log().contains(kLine + "hasItemsConformingToTypeIdentifiers:"));
  EXPECT_FALSE(ds::canLoadObjectsOfClass(empty, string));
  EXPECT_TRUE(host_.log().contains(kLine + "canLoadObjectsOfClass:"));
  int completions = 0;
  // Starts at a value the proxy would not deliver, so the 0 checked below proves that the handler
  // ran with an empty list.
  std::size_t delivered = 99;
  pf::Id progress = dropSession::loadObjectsOfClass(empty, string, [&](const std::vector<pf::Id>& objects) {
    ++completions;
    delivered = objects.size();
  });
  // Checked straight after the call with no run loop in between, so the proxy has to call the
  // handler before it returns. The handler also captures these locals by reference.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(delivered, 0u);
  EXPECT_TRUE(progress);
  EXPECT_EQ(pf::objectGetClassName(progress.get()), "NSProgress");
  EXPECT_TRUE(host_.log().contains(kLine + "loadObjectsOfClass:completion:"));
  EXPECT_TRUE(dropSession::loadObjectsOfClass(empty, string, nullptr)) << "no completion handler: still a progress";

  pf::Id partial = LWDropSessionProxy::proxyForObject(pf::classCreateInstance(partialSessionClass()));
  journal().clear();
  EXPECT_TRUE(ds::hasItemsConformingToTypeIdentifiers(partial, {"public.png", "public.url"}));
  // Two types go in and four reach the session: first the originals in their order, then the same
  // two with the prefix. A session holding only wrapped types can therefore still match a question
  // about the plain ones.
  EXPECT_EQ(journal().count(std::string("asked:public.png;public.url;") + kLWDragTypePrefix + "public.png;" +
                            kLWDragTypePrefix + "public.url;"),
            1u);
  EXPECT_TRUE(dropSession::allowsMoveOperation(partial)) << "forwarded to the real session";
  // The same proxy forwards some messages and falls back for others: this session has no
  // canLoadObjectsOfClass: method, so the answer is NO.
  EXPECT_FALSE(ds::canLoadObjectsOfClass(partial, string));
}

// Each drop call of a decorated interaction delegate hands the delegate the
// proxy its dropSessionProxyFrom: makes, a new one for every call.
pf::Class* dropDelegateClass() {
  namespace drop = pf::msg::UIDropInteractionDelegate;
  static pf::Class* cls = pf::ClassBuilder("DragDecoratorsDropDelegate")
                              .method(drop::canHandleSession,
                                      [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                                        journal().add(std::string("got:") + pf::objectGetClassName(session.get()));
                                        return false;
                                      })
                              .build();
  return cls;
}

TEST_F(DragDecorators, DropCallsHandTheDelegateTheProxyItsDecoratorMakes) {
  namespace proxyMsg = lw::msg::LWDragAndDropInteractionDelegateProxy;
  namespace drop = pf::msg::UIDropInteractionDelegate;
  pf::Id delegate = lw::msg::LWDecorator::decorateObject(LWDragAndDropInteractionHelper::interactionDecorator(),
                                                         pf::classCreateInstance(dropDelegateClass()));
  pf::Id session = pf::classCreateInstance(partialSessionClass());
  pf::Id first = proxyMsg::dropSessionProxyFrom(delegate, session);
  pf::Id second = proxyMsg::dropSessionProxyFrom(delegate, session);
  ASSERT_TRUE(first && second);
  // Both proxies were made from the same session, yet they are distinct objects; realObject leads
  // from the proxy back to that session.
  EXPECT_NE(first, second);
  EXPECT_EQ(lw::msg::LWDropSessionProxy::realObject(first), session);

  journal().clear();
  EXPECT_FALSE(drop::canHandleSession(delegate, nullptr, session));
  EXPECT_EQ(journal().count("got:LWDropSessionProxy"), 1u);
  {
    // Replaces the factory method on the decorated delegate's current class for the length of this
    // block. If the drop call made its proxy by any route other than this message, the delegate
    // would not see the empty session.
    dlp_test::ScopedMethod standIn(
        pf::objectGetClass(delegate.get()), proxyMsg::dropSessionProxyFrom,
        [](pf::Object*, pf::Sel, const pf::Id&) { return pf::classCreateInstance(emptySessionClass()); });
    EXPECT_FALSE(drop::canHandleSession(delegate, nullptr, session));
    // The journal was not cleared, but the earlier call left an entry under a different class
    // name, so this count covers only the call above.
    EXPECT_EQ(journal().count("got:DragDecoratorsEmptySession"), 1u);
  }
}

}  // namespace dlp_drag_decorators
