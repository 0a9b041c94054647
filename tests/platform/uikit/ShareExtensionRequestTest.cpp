// The share sheet's extension targets: picking one starts a request that a
// share extension, running as its own process, serves from its context; its
// answer reaches the sheet's completion handler.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <future>
#include <sstream>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/Extension.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/Progress.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/Window.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ExtensionRequests.h"

namespace {

namespace ip = pf::msg::NSItemProvider;
namespace ctx = pf::msg::NSExtensionContext;
namespace item = pf::msg::NSExtensionItem;
namespace vc = pf::msg::UIViewController;
namespace root = pf::msg::NSObject;
using pf::ItemProviderVisibility;

constexpr const char* kSameTeam = "com.example.notes.share";
constexpr const char* kOtherTeam = "org.vendor.clip.share";
// The class is built under this name and the request is served by the same name, so the two uses
// have to agree.
constexpr const char* kPrincipal = "TestShareRequestController";

// Builds one provider with a representation per tuple. The order of the tuples matters to
// describe, which loads the first type it finds. The visibility decides which processes may see
// the representation.
pf::Id provide(const std::vector<std::tuple<const char*, ItemProviderVisibility, const char*>>& reps) {
  pf::Id provider = pf::ItemProvider::make();
  for (const auto& [type, visibility, text] : reps) {
    pf::Id data = pf::make<pf::Data>(pf::Bytes::fromString(text));
    ip::registerDataRepresentation(provider, type, static_cast<pf::Integer>(visibility),
                                   [data](ip::DataCompletion done) {
                                     // The data is handed over at once, inside the load call. The
                                     // loader captured the handle by value, so the bytes live as
                                     // long as the provider keeps the loader.
                                     done(data, std::nullopt);
                                     return pf::Progress::make(1);
                                   });
  }
  return provider;
}

// A load that gave no data object reads as "-", which differs from the empty string of data
// without bytes. That mark ends up in the expected text of the other team's row.
std::string textOf(const pf::Id& data) {
  const auto* bytes = pf::objectAs<pf::Data>(data.get());
  return bytes ? std::string(bytes->bytes().begin(), bytes->bytes().end()) : std::string("-");
}

// The registered types of each attachment, then the data of the first type
// of each, as "types: text" lines.
std::string describe(const std::vector<pf::Id>& attachments) {
  std::ostringstream out;
  for (const pf::Id& provider : attachments) {
    auto types = ip::registeredTypeIdentifiers(provider);
    for (const auto& type : types) out << type << " ";
    // The completion may come on another thread, so its text travels through a promise. The future
    // below waits up to ten seconds for it.
    std::promise<std::string> loaded;
    // A provider without types is asked for "public.item", which it cannot supply. Its line then
    // becomes ": -", so an attachment that arrived empty still leaves a trace.
    ip::loadDataRepresentation(
        provider, types.empty() ? "public.item" : types[0],
        [&loaded](const pf::Id& data, const std::optional<pf::Error>&) { loaded.set_value(textOf(data)); });
    auto text = loaded.get_future();
    EXPECT_EQ(std::future_status::ready, text.wait_for(std::chrono::seconds(10)));
    out << ": " << text.get() << "\n";
  }
  return out.str();
}

// The test's share extension: reports what its context received and answers
// as its environment says.
pf::Class* principalClass() {
  // The class is built on the first call and kept, so a repeated call does not register a second
  // class of the same name.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder(kPrincipal, pf::ViewController::runtimeClass());
    pf::Class* self = builder.cls();
    return builder
        .method(vc::viewDidLoad,
                [self](pf::Object* me, pf::Sel) {
                  // The super call starts from the class being built, not from the class of the
                  // receiver. With a subclass instance as receiver, the latter would lead back
                  // into this same method.
                  vc::viewDidLoad.sendSuper(self->superclass(), me);
                  pf::Id context = vc::extensionContext(me);
                  std::string seen;
                  // The attachments are loaded before the environment is looked at, so even the
                  // variants that never answer have read their input first.
                  for (const pf::Id& input : ctx::inputItems(context)) seen += describe(item::attachments(input));
                  const auto& env = lwtest::currentApp().environment();
                  // Leaves the request open. The process then ends in the ordinary way, and that
                  // end is what answers the host.
                  if (env.count("LW_TEST_SILENT")) return;
                  // The process ends at once without answering: no end
                  // handler of the app process runs.
                  if (env.count("LW_TEST_EXIT")) std::_Exit(0);
                  // This signal cannot be caught, so no cleanup of the process runs. The parent
                  // sees a death by signal instead of the exit status 0 of the variant above.
                  if (env.count("LW_TEST_KILL")) ::raise(SIGKILL);
                  if (env.count("LW_TEST_CANCEL")) {
                    // The host checks this domain and code word for word, so a change here needs
                    // one there.
                    ctx::cancelRequest(context, pf::Error("TestShareDomain", 7));
                    return;
                  }
                  // The second representation is meant for this process alone. The host checks
                  // that it gets the first type and sees nothing of the second.
                  pf::Id reply = provide({{"com.example.reply", ItemProviderVisibility::All, "thanks"},
                                          {"com.example.reply-own", ItemProviderVisibility::OwnProcess, "kept"}});
                  // What the extension saw goes back in the reply, because the host process is the
                  // one that compares it with the expected text.
                  pf::Id info = pf::makeDictionary({{pf::makeString("seen"), pf::makeString(seen)}});
                  ctx::completeRequest(context, {pf::ExtensionItem::make(info, {reply})}, nullptr);
                })
        .build();
  }();
  return cls;
}

LW_APP_MAIN(ServeShareRequest) {
  pf::Application::main(nullptr);
  // The class must exist before the call below, which is given nothing but its name.
  principalClass();
  pf::Id controller = lwtest::serveExtensionRequestOnceItWaits(kPrincipal);
  EXPECT_TRUE(controller) << "the host's request waits on the device";
  return ::testing::Test::HasFailure() ? 1 : 0;  // ending answers a request left unanswered
}

// The flag says that the handler ran at all, so a cancelled share with no types or items differs
// from one that was never answered.
struct Finished {
  bool called = false;
  std::optional<std::string> type;
  bool completed = false;
  std::vector<pf::Id> returned;
  std::optional<pf::Error> error;
};

LW_APP_MAIN(ShareThroughTheSheet) {
  pf::Application::main(nullptr);
  const auto& env = lwtest::currentApp().environment();
  const std::string target = env.at("LW_TEST_TARGET");
  auto window = pf::Window::make();
  pf::Id rootController = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, rootController);
  pf::msg::UIWindow::makeKeyAndVisible(window);

  // The team note may reach an extension of the same team. The own note must not leave this
  // process, and none of the expected texts contains it.
  pf::Id notes = provide({{"com.example.team-note", ItemProviderVisibility::Team, "team note"},
                          {"com.example.own-note", ItemProviderVisibility::OwnProcess, "own note"}});
  // The plain string becomes the first attachment, under the UTF-8 text type, and the provider
  // becomes the second. The expected lines follow that order.
  pf::Id sheet = pf::ActivityViewController::make({pf::makeString("shared text"), notes});
  Finished finished;
  // The handler fills a local variable by reference, so this function has to wait for it below
  // before returning.
  pf::msg::UIActivityViewController::setCompletionWithItemsHandler(
      sheet, [&finished](const std::optional<std::string>& type, bool completed, const std::vector<pf::Id>& returned,
                         const std::optional<pf::Error>& error) {
        EXPECT_TRUE(pf::isMainThread());
        finished = {true, type, completed, returned, error};
      });
  vc::presentViewController(rootController, sheet, false, nullptr);
  // Lets work queued by the presentation run before the user's pick is simulated.
  pf::drainMainQueue();
  EXPECT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, target));
  EXPECT_TRUE(lwtest::waitUntil([&] { return finished.called; })) << "the extension answers";

  EXPECT_EQ(std::optional<std::string>(target), finished.type);
  std::string expect = env.at("LW_TEST_EXPECT");
  // The expected value is either one of two keywords or the very text the extension should report
  // having seen.
  if (expect == "cancelled") {
    EXPECT_FALSE(finished.completed);
    EXPECT_EQ("TestShareDomain 7",
              finished.error ? finished.error->domain() + " " + std::to_string(finished.error->code()) : "none");
  } else if (expect == "interrupted") {
    // The extension went away without answering: the share failed, and says so.
    EXPECT_FALSE(finished.completed);
    // The silent, exiting and killed extensions must all lead to this one error, so the caller
    // need not know how the process ended.
    EXPECT_EQ("NSCocoaErrorDomain 4097",
              finished.error ? finished.error->domain() + " " + std::to_string(finished.error->code()) : "none");
    EXPECT_TRUE(finished.returned.empty());
  } else {
    EXPECT_TRUE(finished.completed);
    EXPECT_FALSE(finished.error);
    EXPECT_EQ(1u, finished.returned.size());
    // The size check above does not stop the function, so the entry is read only if there is
    // exactly one.
    if (finished.returned.size() == 1) {
      pf::Id returned = finished.returned[0];
      EXPECT_EQ(expect, *pf::stringText(pf::subscript(item::userInfo(returned), "seen").get()));
      EXPECT_EQ("com.example.reply : thanks\n", describe(item::attachments(returned)))
          << "what the extension keeps to its process stays there";
    }
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(ShareExtensionRequestTest, APickedShareExtensionServesTheRequestAndAnswersTheSheet) {
  lwtest::TempDevice device;
  // The extensions are installed under their own identifiers as well, since each is later launched
  // as a process of its own.
  for (const char* app : {"com.example.photos", "com.example.notes", kSameTeam, "org.vendor.clip", kOtherTeam})
    ASSERT_TRUE(device->installApp({app, {}, {}}).ok());
  for (auto [extension, app] : {std::pair{kSameTeam, "com.example.notes"}, std::pair{kOtherTeam, "org.vendor.clip"}}) {
    pf::InstalledExtension installed{extension, pf::kShareServicesExtensionPoint, "Share", app, {}};
    installed.runsProcess = true;
    ASSERT_TRUE(pf::ExtensionStore::install(*device, installed).ok());
  }
  // Both successful rows start with this line, as the plain text reaches either team. They differ
  // in what becomes of the provider's attachment.
  const std::string text = "public.utf8-plain-text : shared text\n";
  struct Row {
    const char* extension;
    const char* behaviour;  // the extension's environment variable, or ""
    std::string expect;
  };
  const Row rows[] = {
      {kSameTeam, "", text + "com.example.team-note : team note\n"},  // the team's representation travels
      {kOtherTeam, "", text + ": -\n"},  // another team's extension: the attachment comes without representations
      {kSameTeam, "LW_TEST_CANCEL", "cancelled"},
      {kOtherTeam, "LW_TEST_SILENT", "interrupted"},
      // The extension's process ends without answering and without running
      // its end handlers: the host notices the end itself.
      {kSameTeam, "LW_TEST_EXIT", "interrupted"},
      {kOtherTeam, "LW_TEST_KILL", "interrupted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.extension) + " " + row.behaviour);
    lwtest::AppLaunch host{device.root(), "com.example.photos", "ShareThroughTheSheet"};
    host.environment["LW_TEST_TARGET"] = row.extension;
    host.environment["LW_TEST_EXPECT"] = row.expect;
    lwtest::AppLaunch extension{device.root(), row.extension, "ServeShareRequest"};
    // An empty behaviour sets no variable and gives the normal answer. The extension looks at
    // whether the variable is present, so its value does not matter.
    if (*row.behaviour) extension.environment[row.behaviour] = "1";
    // Both processes are started before either is waited for: the extension needs the host's
    // request, and the host needs the extension's answer.
    auto hostChild = lwtest::spawnApp(host);
    auto extensionChild = lwtest::spawnApp(extension);
    const int extensionStatus = extensionChild.wait();
    // A process killed by a signal has no exit status and is reported as -1. The variant that
    // exits at once still ends with 0.
    EXPECT_EQ(std::string(row.behaviour) == "LW_TEST_KILL" ? -1 : 0, extensionStatus);
    // The host's checks run in its own process, so their outcome arrives here as its exit status.
    EXPECT_EQ(0, hostChild.wait());
  }
}

}  // namespace
