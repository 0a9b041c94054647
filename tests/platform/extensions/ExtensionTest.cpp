/*
 * Tests app extensions from both ends: a host that looks one up, begins a request and awaits the
 * answer, and an extension whose principal controller reads the input and responds. The
 * ExtensionHostTest cases take their answer from a script installed in the ExtensionStore. The
 * ExtensionProcessTest cases start LW_APP_MAIN bodies by name as child processes that share one
 * device root and report failure through their exit code. Listeners are set before a request
 * begins, because the first callback to arrive settles the future.
 */
#include "platform/extensions/Extension.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/app/Application.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/foundation/Date.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "platform/objects/URLObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ExtensionRequests.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace ext = pf::msg::NSExtension;
namespace item = pf::msg::NSExtensionItem;
namespace root = pf::msg::NSObject;

constexpr const char* kPasscode = "com.example.client.passcode";

// What came back from a request: kind names the block that ran, items is filled only on
// completion, and error only on cancellation, where it may still be empty.
struct Answer {
  std::string kind;
  std::vector<pf::Id> items;
  std::optional<pf::Error> error;
};

// Sets the three blocks; the first answer fulfils the future.
std::future<Answer> listen(const pf::Id& extension) {
  // Shared ownership, because the three blocks outlive this function and whichever runs first
  // needs the promise.
  auto promise = std::make_shared<std::promise<Answer>>();
  // Setting a promise twice throws, so one flag shared by all three blocks drops any later answer.
  auto once = std::make_shared<std::once_flag>();
  ext::setRequestCompletionBlock(extension, [promise, once](const pf::Id&, const std::vector<pf::Id>& items) {
    std::call_once(*once, [&] { promise->set_value({"completed", items, std::nullopt}); });
  });
  ext::setRequestCancellationBlock(extension, [promise, once](const pf::Id&, const std::optional<pf::Error>& error) {
    std::call_once(*once, [&] { promise->set_value({"cancelled", {}, error}); });
  });
  ext::setRequestInterruptionBlock(extension, [promise, once](const pf::Id&) {
    std::call_once(*once, [&] { promise->set_value({"interrupted", {}, std::nullopt}); });
  });
  return promise->get_future();
}

// Taking the result empties the future, so each one can be awaited once.
Answer await(std::future<Answer>& future) {
  EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  return future.get();
}

class ExtensionHostTest : public ::testing::Test {
 protected:
  // Installing again under the same identifier replaces the scripted answer; the cancellation test
  // relies on this to go from Cancel to Interrupt.
  void install(pf::ExtensionAnswer answer) {
    ASSERT_TRUE(pf::ExtensionStore::install(app_.device(), {kPasscode, pf::kGenericUIExtensionPoint, "Passcode",
                                                            "com.example.client", std::move(answer)})
                    .ok());
  }
  // One item with one provider around an empty dictionary. The content does not matter here, since
  // the answer is scripted.
  std::vector<pf::Id> input() {
    pf::Id provider = pf::msg::NSItemProvider::initWithItem(root::alloc(pf::ItemProvider::runtimeClass()),
                                                            pf::makeDictionary(), std::string("com.example.data"));
    return {pf::ExtensionItem::make(nullptr, {provider})};
  }
  lwtest::InProcessApp app_;
};

TEST_F(ExtensionHostTest, ARequestIsAnsweredAsTheDeviceScriptsIt) {
  install({pf::ExtensionOutcome::Complete, {pf::PlistDictionary{{"result", "TRUE"}, {"ak", pf::Bytes{1, 2}}}}});
  std::optional<pf::Error> error;
  pf::Id extension = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), kPasscode, &error);
  ASSERT_TRUE(extension);
  auto answer = listen(extension);
  pf::Id begun;
  // The begun id is checked right after this call, so the request block has to run before
  // beginExtensionRequest returns.
  ext::beginExtensionRequest(extension, input(), [&](const pf::Id& request) { begun = request; });
  EXPECT_TRUE(begun) << "the request has an identifier";
  Answer got = await(answer);
  EXPECT_EQ("completed", got.kind);
  // Stops the test here on a wrong count, before items[0] is read.
  ASSERT_EQ(1u, got.items.size());
  pf::Id info = item::userInfo(got.items[0]);
  EXPECT_EQ("TRUE", *pf::stringText(pf::subscript(info, "result").get()));
}

TEST_F(ExtensionHostTest, CancellationInterruptionAndAMissingExtension) {
  std::optional<pf::Error> error;
  // A failed lookup gives a null id and fills in the error.
  EXPECT_FALSE(ext::extensionWithIdentifier(pf::Extension::runtimeClass(), "com.example.absent", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::NSCocoaErrorDomain, error->domain());
  EXPECT_FALSE(pf::ExtensionStore::install(app_.device(), {"../escape", pf::kGenericUIExtensionPoint, "", "", {}}).ok())
      << "an identifier never names another path";

  install({pf::ExtensionOutcome::Cancel, {}, "TestDomain", 7});
  pf::Id cancelled = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), kPasscode, nullptr);
  auto first = listen(cancelled);
  ext::beginExtensionRequest(cancelled, input(), nullptr);
  Answer got = await(first);
  EXPECT_EQ("cancelled", got.kind);
  // The scripted code has to arrive unchanged in the cancellation block's error.
  EXPECT_EQ(7, got.error->code());

  install({pf::ExtensionOutcome::Interrupt});
  pf::Id interrupted = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), kPasscode, nullptr);
  auto second = listen(interrupted);
  ext::beginExtensionRequest(interrupted, input(), nullptr);
  EXPECT_EQ("interrupted", await(second).kind);
}

TEST_F(ExtensionHostTest, TheRemoteViewControllerBeginsTheRequestWhenItAppears) {
  install({pf::ExtensionOutcome::Complete, {pf::PlistDictionary{{"result", "TRUE"}}}});
  pf::Id extension = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), kPasscode, nullptr);
  auto answer = listen(extension);
  pf::Id remote;
  // The controller is handed over before this call returns, as the check on remote requires.
  // Creating it must not start the request yet.
  ext::instantiateViewController(
      extension, input(),
      [&](const pf::Id& controller, const pf::Id&, const std::optional<pf::Error>&) { remote = controller; });
  ASSERT_TRUE(remote);
  EXPECT_EQ(std::future_status::timeout, answer.wait_for(std::chrono::milliseconds(0))) << "nothing before it appears";
  auto window = pf::Window::make();
  pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);
  // The root controller has to be in a visible window before it presents the remote one, as it is
  // the appearance that begins the request.
  pf::msg::UIWindow::makeKeyAndVisible(window);
  pf::msg::UIViewController::presentViewController(root, remote, true, nullptr);
  // Runs what the presentation left on the main queue; await blocks this thread and would not run
  // it.
  pf::drainMainQueue();
  EXPECT_EQ("completed", await(answer).kind);
}

// The extension side: a share extension's principal controller reads its
// input, opens its host app by URL and ends.
std::vector<std::string> gSeen;

pf::Class* shareControllerClass() {
  namespace vc = pf::msg::UIViewController;
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("TestShareViewController", pf::ViewController::runtimeClass());
    // The class is available before build(), so the method can capture it for its call to super.
    pf::Class* self = builder.cls();
    return builder
        .method(vc::viewDidLoad,
                [self](pf::Object* me, pf::Sel) {
                  // Starts from the captured class, not from the class of me: for an instance of a
                  // subclass, the latter would lead back to this same method.
                  vc::viewDidLoad.sendSuper(self->superclass(), me);
                  pf::Id context = vc::extensionContext(me);
                  // The check asks for conformance, not equality, so the JPEG provider given by
                  // ShareExtensionProcess counts as an image.
                  for (const pf::Id& input : pf::msg::NSExtensionContext::inputItems(context))
                    for (const pf::Id& provider : item::attachments(input))
                      if (pf::msg::NSItemProvider::hasItemConformingToTypeIdentifier(provider, kUTTypeImage))
                        gSeen.push_back("image");
                  // The process exits from the completion block, so it cannot end before the
                  // result of opening the URL is known.
                  pf::msg::NSExtensionContext::openURL(context, *pf::URL::parse("hostapp://shared"), [](bool opened) {
                    gSeen.push_back(opened ? "opened" : "refused");
                    pf::exitProcess(0);
                  });
                })
        .build();
  }();
  return cls;
}

LW_APP_MAIN(ShareExtensionProcess) {
  pf::Application::main(nullptr);
  bool ended = false;
  // Turns the controller's exitProcess into a flag, so that the body lives on to check gSeen. It
  // must be in place before extensionMain, which can lead to the exit.
  lwtest::currentApp().setExitHook([&](int) { ended = true; });
  pf::Id provider =
      pf::msg::NSItemProvider::initWithItem(root::alloc(pf::ItemProvider::runtimeClass()),
                                            pf::makeURL(pf::URL::fileURL("/tmp/photo.jpeg")), std::string(kUTTypeJPEG));
  // The principal class is passed by name; calling shareControllerClass() here also makes sure it
  // has been built.
  pf::Id controller = pf::extensionMain(shareControllerClass()->name(), {pf::ExtensionItem::make(nullptr, {provider})});
  EXPECT_TRUE(controller);
  EXPECT_TRUE(lwtest::waitUntil([&] { return ended; })) << "the extension ends after handing over";
  EXPECT_EQ((std::vector<std::string>{"image", "opened"}), gSeen);
  // Failed expectations stay inside this child process, so the exit code carries them to the
  // parent test, which expects 0.
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(HostAppReceivesTheURL) {
  std::vector<std::string> received;
  // The method captures a local by reference, which works because received lives until the body
  // returns.
  pf::Class* delegateClass =
      pf::ClassBuilder("TestHostDelegate", "NSObject")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [&received](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary&) {
                    received.push_back(url.absoluteString());
                    return true;
                  })
          .build();
  pf::Id delegate = root::init(root::alloc(delegateClass));
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  // The URL was opened by an earlier process, so it has to wait on the device until this app has
  // launched and become active.
  EXPECT_TRUE(lwtest::waitUntil([&] { return !received.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"hostapp://shared"}, received);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(ExtensionProcessTest, AShareExtensionOpensItsHostAppAndEnds) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.host", {"hostapp"}, {}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.host.share", {}, {}}).ok());
  // The two processes run one after the other on the same device. The first must succeed, since
  // the second waits for the URL it leaves behind.
  ASSERT_EQ(0, lwtest::runApp({device.root(), "com.example.host.share", "ShareExtensionProcess"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "HostAppReceivesTheURL"}));
}

// A passcode-style extension running as its own process: its input is an
// item provider holding a dictionary. The dictionary crosses as a property
// list and the extension reads every entry back as the object it was; a
// dictionary that is no property list is refused with the coercion error.
constexpr const char* kPasscodeProcess = "com.example.client.passcode-process";
constexpr const char* kInputType = "com.example.passcode.data";
constexpr const char* kNotAPlistType = "com.example.not-a-property-list";
// Names the class in readingPrincipalClass and is used again by ReadPasscodeInput to ask for it,
// so both must use this constant.
constexpr const char* kReadingPrincipal = "TestInputReadingController";

// Used both as the input sent and as the base of the expected answer, so the two cannot drift
// apart. The entries cover bytes, strings, a nested array with an integer and a real number, a
// date and a boolean. FK includes 0 and 0xfe, which would not survive being treated as C text or
// UTF-8.
pf::PlistDictionary passcodeInput() {
  return pf::PlistDictionary{{"FK", pf::Bytes{0, 1, 2, 0xfe}},
                             {"ActivityPasteboardKey", std::string("activity-key")},
                             {"AppName", std::string("Sketchpad")},
                             {"AppIcon", pf::Bytes{0x89, 'P', 'N', 'G'}},
                             {"BundleId", std::string("com.example.sketchpad")},
                             {"Sizes", pf::Plist::Array{pf::Plist(std::int64_t{29}), pf::Plist(2.5)}},
                             {"Since", pf::Plist(pf::Date::fromTimeIntervalSinceReferenceDate(86400.0))},
                             {"Enabled", true}};
}

// Loads the item of TYPE from the first attachment and waits for it.
std::pair<pf::Id, std::optional<pf::Error>> loadInput(const pf::Id& provider, const char* type) {
  // Captured by reference in the callback; that holds because get() below does not return until
  // the callback has set the value.
  std::promise<std::pair<pf::Id, std::optional<pf::Error>>> loaded;
  pf::msg::NSItemProvider::loadItemForTypeIdentifier(
      provider, type, nullptr, [&loaded](const pf::Id& object, const std::optional<pf::Error>& error) {
        loaded.set_value({object, error});
      });
  // Taking the future after the load has started is fine: a value set earlier is kept in the
  // promise.
  auto future = loaded.get_future();
  EXPECT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
  return future.get();
}

pf::Class* readingPrincipalClass() {
  namespace vc = pf::msg::UIViewController;
  static pf::Class* cls = [] {
    pf::ClassBuilder builder(kReadingPrincipal, pf::ViewController::runtimeClass());
    pf::Class* self = builder.cls();
    return builder
        .method(
            vc::viewDidLoad,
            [self](pf::Object* me, pf::Sel) {
              vc::viewDidLoad.sendSuper(self->superclass(), me);
              pf::Id context = vc::extensionContext(me);
              auto inputs = pf::msg::NSExtensionContext::inputItems(context);
              EXPECT_EQ(1u, inputs.size());
              auto attachments = inputs.empty() ? std::vector<pf::Id>{} : item::attachments(inputs[0]);
              EXPECT_EQ(2u, attachments.size());
              // EXPECT_EQ does not stop the method, so this return protects the two index accesses
              // below.
              if (attachments.size() != 2) return;
              auto [object, error] = loadInput(attachments[0], kInputType);
              EXPECT_FALSE(error);
              auto read = pf::plistFromObject(object.get());
              EXPECT_TRUE(read && read->isDictionary()) << "the item is a dictionary again";
              // Answers with every entry it read, and what the second load said.
              pf::PlistDictionary answer = read && read->asDictionary() ? *read->asDictionary() : pf::PlistDictionary{};
              // The second attachment is expected to fail, giving a null object and an error.
              auto [refused, refusal] = loadInput(attachments[1], kNotAPlistType);
              EXPECT_FALSE(refused);
              // Domain and code are joined into one string so that the refusal travels in the same
              // dictionary, for example "NSItemProviderErrorDomain -1200"; "none" would mean that
              // no error came.
              answer.set("refused", refusal ? refusal->domain() + " " + std::to_string(refusal->code()) : "none");
              // The answer goes back as the user info of a single item, which is where the host
              // looks for it.
              pf::msg::NSExtensionContext::completeRequest(
                  context, {pf::ExtensionItem::make(pf::objectFromPlist(pf::Plist(std::move(answer))), {})}, nullptr);
            })
        .build();
  }();
  return cls;
}

LW_APP_MAIN(ReadPasscodeInput) {
  pf::Application::main(nullptr);
  // Builds the class first, because the next call refers to it by name alone.
  readingPrincipalClass();
  pf::Id controller = lwtest::serveExtensionRequestOnceItWaits(kReadingPrincipal);
  EXPECT_TRUE(controller);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(AskWithAPropertyList) {
  pf::Application::main(nullptr);
  // The order of the two providers matters: the extension loads attachment 0 as the readable input
  // and attachment 1 as the one to be refused.
  pf::Id input =
      pf::msg::NSItemProvider::initWithItem(root::alloc(pf::ItemProvider::runtimeClass()),
                                            pf::objectFromPlist(pf::Plist(passcodeInput())), std::string(kInputType));
  // A dictionary holding a URL is no property list.
  pf::Id notAPlist = pf::msg::NSItemProvider::initWithItem(
      root::alloc(pf::ItemProvider::runtimeClass()),
      pf::makeDictionary({{pf::makeString("link"), pf::makeURL(*pf::URL::parse("https://example.com/"))}}),
      std::string(kNotAPlistType));
  std::optional<pf::Error> error;
  pf::Id extension = ext::extensionWithIdentifier(pf::Extension::runtimeClass(), kPasscodeProcess, &error);
  EXPECT_TRUE(extension);
  // The ASSERT macros need a function returning void, so this body, which returns an exit code,
  // leaves by hand.
  if (!extension) return 1;
  auto answer = listen(extension);
  ext::beginExtensionRequest(extension, {pf::ExtensionItem::make(nullptr, {input, notAPlist})}, [](const pf::Id&) {});
  // The answer is announced to the main queue: run it while waiting.
  EXPECT_TRUE(
      lwtest::waitUntil([&answer] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The wait above has already seen the future ready, so this returns at once on success.
  Answer got = await(answer);
  EXPECT_EQ("completed", got.kind);
  EXPECT_EQ(1u, got.items.size());
  if (got.items.size() == 1) {
    auto info = pf::plistFromObject(item::userInfo(got.items[0]).get());
    // What was sent plus the refusal entry the extension adds. Comparing whole dictionaries
    // catches a lost, altered or surplus entry alike.
    pf::PlistDictionary expected = passcodeInput();
    expected.set("refused", std::string("NSItemProviderErrorDomain -1200"));
    EXPECT_EQ(pf::Plist(std::move(expected)), info.value_or(pf::Plist())) << "every entry reached the extension";
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(ExtensionProcessTest, AnExtensionProcessReadsEveryEntryOfAPropertyListInput) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.host", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.client", {}, {}}).ok());
  ASSERT_TRUE(device->installApp({kPasscodeProcess, {}, {}}).ok());
  pf::InstalledExtension installed{kPasscodeProcess,
                                   pf::kGenericUIExtensionPoint,
                                   "Passcode",
                                   "com.example.client",
                                   {}};
  // The scripted answer is left empty, and this flag has the request served by the extension's own
  // process instead.
  installed.runsProcess = true;
  ASSERT_TRUE(pf::ExtensionStore::install(*device, installed).ok());
  // Both children must run at the same time, since the host's request is answered by the live
  // extension process.
  auto extensionChild = lwtest::spawnApp({device.root(), kPasscodeProcess, "ReadPasscodeInput"});
  auto hostChild = lwtest::spawnApp({device.root(), "com.example.host", "AskWithAPropertyList"});
  EXPECT_EQ(0, hostChild.wait());
  // Checked as well as the host's code, because expectations that fail inside the extension show
  // up only here.
  EXPECT_EQ(0, extensionChild.wait());
}

}  // namespace
