// Representation visibility where items cross app processes: a drag lifted,
// or item providers copied, in one app process offer each representation
// only to the receivers its visibility admits.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include "platform/app/AppProcess.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DragDrop.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/PasteboardItemProviders.h"
#include "platform/uikit/Progress.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/DragPeers.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
namespace drag = pf::msg::UIDragInteractionDelegate;
namespace drop = pf::msg::UIDropInteractionDelegate;
namespace root = pf::msg::NSObject;
using pf::DragDriver;
using pf::ItemProviderVisibility;

// Named because it is both registered as a representation and searched for in the device's files,
// where finding it anywhere is a failure.
constexpr const char* kOwnSecret = "for this process only";

struct Representation {
  const char* type;
  ItemProviderVisibility visibility;
  const char* text;
};
// Both seen() and expected() walk this table, so its order fixes the order of the strings they
// compare. The last part of each type is the label used in the lists of visible representations,
// and each text is distinct so that a search of the device's files can tell which one was stored.
const Representation kRepresentations[] = {
    {"com.example.everyone", ItemProviderVisibility::All, "for everyone"},
    {"com.example.team", ItemProviderVisibility::Team, "for the team"},
    {"com.example.group", ItemProviderVisibility::Group, "for the group"},
    {"com.example.mine", ItemProviderVisibility::OwnProcess, kOwnSecret},
};

pf::Id fourRepresentations() {
  pf::Id provider = pf::ItemProvider::make();
  for (const auto& rep : kRepresentations) {
    pf::Id data = pf::make<pf::Data>(pf::Bytes::fromString(rep.text));
    // The loader holds its own reference to the data, so it can answer after this function has
    // returned. It completes before handing back its progress.
    ip::registerDataRepresentation(provider, rep.type, static_cast<pf::Integer>(rep.visibility),
                                   [data](ip::DataCompletion done) {
                                     done(data, std::nullopt);
                                     return pf::Progress::make(1);
                                   });
  }
  return provider;
}

// What a receiver sees of one provider: its registered types, then per
// representation the data's text or the error's domain and code.
std::string seen(const pf::Id& provider) {
  std::ostringstream out;
  for (const auto& type : ip::registeredTypeIdentifiers(provider)) out << type << " ";
  for (const auto& rep : kRepresentations) {
    // Each representation gets its own promise, and the wait below ends before the promise leaves
    // scope, as the handler refers to it. Every type is asked for, even one that is not
    // registered, so a hidden representation has to fail on load as well as be absent from the
    // list.
    std::promise<std::string> loaded;
    ip::loadDataRepresentation(
        provider, rep.type, [&loaded](const pf::Id& data, const std::optional<pf::Error>& error) {
          // Data wins over an error, and "nothing" marks an answer with neither, which matches no
          // expected string.
          if (const auto* bytes = pf::objectAs<pf::Data>(data.get()))
            loaded.set_value(std::string(bytes->bytes().begin(), bytes->bytes().end()));
          else loaded.set_value(error ? error->domain() + " " + std::to_string(error->code()) : "nothing");
        });
    auto answer = loaded.get_future();
    EXPECT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(10)));
    out << "| " << answer.get();
  }
  return out.str();
}

// What a receiver should see that is admitted to VISIBLE, the types' last labels.
std::string expected(const std::string& visible) {
  // Drops the "com.example." prefix, so "com.example.team" gives "team", then looks for that label
  // with a space on both sides. The padding makes only whole words match and lets the first and
  // last words of the list match too.
  auto admitted = [&visible](const Representation& rep) {
    std::string label = std::string(rep.type).substr(std::string("com.example.").size());
    return (" " + visible + " ").find(" " + label + " ") != std::string::npos;
  };
  // Must build exactly the format of seen(). For "everyone team" the result is
  // "com.example.everyone com.example.team | for everyone| for the team| NSItemProviderErrorDomain
  // -1000| NSItemProviderErrorDomain -1000".
  std::ostringstream out;
  for (const auto& rep : kRepresentations)
    if (admitted(rep)) out << rep.type << " ";
  for (const auto& rep : kRepresentations)
    out << "| " << (admitted(rep) ? rep.text : "NSItemProviderErrorDomain -1000");
  return out.str();
}

// Carries the result out of the drop callback, which returns nothing, to dropHere() in the same
// process.
std::string gSeen;

// The static builds the named class once per process, however often a delegate is needed.
pf::Class* liftingDelegateClass() {
  static pf::Class* cls = pf::ClassBuilder("TestVisibilityLift", "NSObject")
                              .method(drag::itemsForBeginningSession,
                                      [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                                        return std::vector<pf::Id>{pf::DragItem::make(fourRepresentations())};
                                      })
                              .build();
  return cls;
}

// The update callback has to propose a copy, since a drop is performed only where the interaction
// accepts it. The perform callback then loads everything while the drop is still being handled.
pf::Class* receivingDelegateClass() {
  static pf::Class* cls = pf::ClassBuilder("TestVisibilityDrop", "NSObject")
                              .method(drop::sessionDidUpdate,
                                      [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id&) {
                                        return pf::msg::UIDropProposal::initWithDropOperation(
                                            root::alloc(pf::DropProposal::runtimeClass()),
                                            static_cast<pf::Integer>(pf::DropOperation::Copy));
                                      })
                              .method(drop::performDrop,
                                      [](pf::Object*, pf::Sel, const pf::Id&, const pf::Id& session) {
                                        auto items = pf::msg::UIDragSession::items(session);
                                        // On a wrong count this leaves only the callback. gSeen
                                        // then stays empty, and the comparison in the calling app
                                        // fails as well.
                                        ASSERT_EQ(1u, items.size());
                                        gSeen = seen(pf::msg::UIDragItem::itemProvider(items[0]));
                                      })
                              .build();
  return cls;
}

pf::Id viewOfInteraction(const pf::Id& interaction) {
  pf::Id view = pf::View::make(pf::View::runtimeClass(), pf::CGRect{});
  pf::msg::UIView::addInteraction(view, interaction);
  return view;
}

// Drops onto a view of this app process; answers what the drop saw.
std::string dropHere() {
  // Emptied first, so a drop that is never performed cannot pass with the text of an earlier one.
  gSeen.clear();
  pf::Id delegate = root::init(root::alloc(receivingDelegateClass()));
  EXPECT_TRUE(DragDriver::userDrops(viewOfInteraction(pf::DropInteraction::make(delegate))));
  return gSeen;
}

// Reads the raw bytes, so text embedded in a binary file can be found too. A file that cannot be
// opened reads as empty.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file below the device holds TEXT.
bool deviceHolds(const std::string& text) {
  // Searches the whole device folder, not just the drag or pasteboard files, so a text stored
  // anywhere as plain contiguous bytes is found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lwtest::currentApp().device().root()))
    if (entry.is_regular_file() && fileText(entry.path()).find(text) != std::string::npos) return true;
  return false;
}

// Lifts the four representations and serves the drops of LW_TEST_RECEIVERS
// other app processes until they are done.
LW_APP_MAIN(LiftFourRepresentations) {
  const auto& env = lwtest::currentApp().environment();
  // Without the variable the count is 0, as in the run that only drops in its own process.
  lwtest::DragSourceStay stay(env.count("LW_TEST_RECEIVERS") ? std::stoi(env.at("LW_TEST_RECEIVERS")) : 0);
  pf::Id delegate = root::init(root::alloc(liftingDelegateClass()));
  pf::Id view = viewOfInteraction(pf::DragInteraction::make(delegate));
  EXPECT_TRUE(DragDriver::userBeginsDrag(view));
  // Has to come before any drop: the team text may reach the device once a receiver asks for it.
  EXPECT_FALSE(deviceHolds("for the team")) << "nothing is loaded before a drop asks";
  if (env.count("LW_TEST_DROP_HERE")) {
    EXPECT_EQ(expected("everyone team group mine"), dropHere()) << "the lifting process sees everything";
  }
  // The process has to outlive the receivers' drops, because representations are loaded from it
  // only when a drop asks.
  EXPECT_TRUE(stay.untilReceiversAreDone());
  // Checked last, after every receiver has asked for all four types, including the own-process
  // one.
  EXPECT_FALSE(deviceHolds(kOwnSecret)) << "an own-process representation never leaves the process";
  // Expectations that fail in an app process reach the test only through the exit code, which it
  // compares with 0.
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Waits for the lift of another process, drops here and compares with the list given for this app.
// The last call lets the lifting process stop waiting; a failed expectation does not return early,
// so it is still reached.
LW_APP_MAIN(DropAndReport) {
  EXPECT_TRUE(lwtest::waitForLiftedDrag());
  EXPECT_EQ(expected(lwtest::currentApp().environment().at("LW_TEST_VISIBLE")), dropHere());
  lwtest::receiverIsDone();
  return ::testing::Test::HasFailure() ? 1 : 0;
}

namespace pb = pf::msg::UIPasteboard;

pf::Id general() { return pb::generalPasteboard(pf::Pasteboard::runtimeClass()); }

// A wrong number of providers is reported here; with none at all the empty string also fails the
// caller's comparison.
std::string pasted() {
  auto providers = pb::itemProviders(general());
  EXPECT_EQ(1u, providers.size());
  return providers.empty() ? std::string() : seen(providers[0]);
}

// Copying differs from lifting: the process may exit before anyone pastes, so what other apps may
// read has to be on the device at once. The own-process text must not be, although this process
// can still paste it.
LW_APP_MAIN(CopyFourRepresentations) {
  pb::setItemProviders(general(), std::vector<pf::Id>{fourRepresentations()});
  const auto& env = lwtest::currentApp().environment();
  // The plain items carry no visibility, so they list only the type open to everyone; the
  // restricted ones are reachable through item providers alone.
  auto types = pb::items(general());
  EXPECT_EQ((std::vector<std::string>{"com.example.everyone"}),
            types.empty() ? std::vector<std::string>{} : types[0].types())
      << "the items that hooks and every app see hold what all may read";
  EXPECT_TRUE(deviceHolds("for the team"));
  EXPECT_FALSE(deviceHolds(kOwnSecret)) << "an own-process representation never leaves the process";
  if (env.count("LW_TEST_READ_HERE")) {
    EXPECT_EQ(expected("everyone team group mine"), pasted());
  }
  // Writes back the plain items just read. They hold only the representation for everyone, so the
  // restricted ones are gone afterwards.
  if (env.count("LW_TEST_OVERWRITE")) pb::setItems(general(), pb::items(general()));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Reads whatever an earlier app process left on the general pasteboard; no copying process needs
// to be running.
LW_APP_MAIN(PasteAndReport) {
  EXPECT_EQ(expected(lwtest::currentApp().environment().at("LW_TEST_VISIBLE")), pasted());
  return ::testing::Test::HasFailure() ? 1 : 0;
}

class ItemVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four apps cover the combinations of team and group: the source has both, the sibling
    // shares only the team, the viewer only the group, and the stranger neither.
    ASSERT_TRUE(device_->installApp({"com.example.source", {}, {"group.com.example.shared"}}).ok());
    ASSERT_TRUE(device_->installApp({"com.example.sibling", {}, {}}).ok());
    ASSERT_TRUE(device_->installApp({"org.other.viewer", {}, {"group.com.example.shared"}}).ok());
    ASSERT_TRUE(device_->installApp({"org.other.stranger", {}, {}}).ok());
  }
  // The visible list goes to the receiver through its environment and is turned into the full
  // expected string there. No row contains "mine", since even a second process of the source app
  // is another process.
  struct Row {
    const char* receiver;
    const char* visible;
  };
  // Every other app process: the same app again, its team, another team
  // sharing an app group, a stranger.
  static constexpr Row kRows[] = {
      {"com.example.source", "everyone team group"},
      {"com.example.sibling", "everyone team"},
      {"org.other.viewer", "everyone group"},
      {"org.other.stranger", "everyone"},
  };
  lwtest::TempDevice device_;
};

TEST_F(ItemVisibilityTest, ADropSeesOnlyTheRepresentationsItsAppIsAdmittedTo) {
  lwtest::AppForkServer server;
  lwtest::AppLaunch here{device_.root(), "com.example.source", "LiftFourRepresentations"};
  // With no receivers to wait for, this run drops in the lifting process itself, the one place
  // where all four representations are visible.
  here.environment["LW_TEST_DROP_HERE"] = "1";
  EXPECT_EQ(0, server.runApp(here)) << "the same app process";

  // One lift serves the drops of every other app process; a drop ends the
  // device's session, so the session is put back for each receiver.
  lwtest::AppLaunch source{device_.root(), "com.example.source", "LiftFourRepresentations"};
  // Must equal the number of receivers started below, four for the present rows, as the lifting
  // app waits for that many to finish.
  source.environment["LW_TEST_RECEIVERS"] = std::to_string(std::size(kRows));
  // Started without waiting, because it has to keep running while the receivers drop; its exit
  // code is collected at the end.
  int lifting = server.startApp(source);
  const auto session = device_->runDirectory() / "drag" / "session.plist";
  const auto kept = device_->runDirectory() / "drag" / "kept.plist";
  // The lift happens in another process, so its session file appears some time later. It is copied
  // before the first drop can end the session.
  ASSERT_TRUE(lwtest::waitUntil([&] { return std::filesystem::exists(session); }));
  std::filesystem::copy_file(session, kept);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.receiver);
    std::filesystem::copy_file(kept, session, std::filesystem::copy_options::overwrite_existing);
    lwtest::AppLaunch receiver{device_.root(), row.receiver, "DropAndReport"};
    receiver.environment["LW_TEST_VISIBLE"] = row.visible;
    EXPECT_EQ(0, server.runApp(receiver));
  }
  EXPECT_EQ(0, server.waitApp(lifting));
}

TEST_F(ItemVisibilityTest, PastedProvidersOfferOnlyTheRepresentationsTheReaderIsAdmittedTo) {
  lwtest::AppLaunch here{device_.root(), "com.example.source", "CopyFourRepresentations"};
  here.environment["LW_TEST_READ_HERE"] = "1";
  ASSERT_EQ(0, lwtest::runApp(here)) << "the same app process";
  // One copy serves every reader in turn, so a paste must not use up what is on the pasteboard.
  // The copying process has already exited by now.
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.receiver);
    lwtest::AppLaunch receiver{device_.root(), row.receiver, "PasteAndReport"};
    receiver.environment["LW_TEST_VISIBLE"] = row.visible;
    EXPECT_EQ(0, lwtest::runApp(receiver));
  }

  lwtest::AppLaunch overwritten{device_.root(), "com.example.source", "CopyFourRepresentations"};
  overwritten.environment["LW_TEST_OVERWRITE"] = "1";
  ASSERT_EQ(0, lwtest::runApp(overwritten));
  lwtest::AppLaunch sibling{device_.root(), "com.example.sibling", "PasteAndReport"};
  // The sibling could read "everyone team" after the first copy, so losing the team text here
  // shows that the overwrite removed it.
  sibling.environment["LW_TEST_VISIBLE"] = "everyone";
  EXPECT_EQ(0, lwtest::runApp(sibling)) << "a later write leaves only what its items hold";
}

}  // namespace
