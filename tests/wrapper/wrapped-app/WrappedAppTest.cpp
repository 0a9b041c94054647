// A wrapped app as its own process, loading cloistra and knowing nothing of
// it, beside the reference client app: standard error is captured from
// the start (the interception line still reaches the original stream), the
// SDK starts at the first launch callback, written files are protected,
// Copy is hidden before readiness, and after a check-in under the refused
// clipboard policy a text the app copied is gone at resign-active while the
// SDK's own items stay; the capture stops at ready and standard error comes
// back to the parent's pipe. A capture the administrator asks for without
// the SDK's own log file goes on into the same file after readiness,
// wherever standard error pointed when the app started. An
// unauthorized verdict, once the answer is in, shows its message through
// the client app and ends the app.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/facade/Lanternway.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/objects/Data.h"
#include "platform/objects/PlistConversion.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/View.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ReferenceClientApp.h"
#include "base/LWLogHelper.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace fm = pf::msg::NSFileManager;
using lwtest::ReferenceClientApp;

constexpr const char* kHost = "com.example.wrapped";
constexpr const char* kClient = "com.quorvane.fieldhand";
constexpr int kClipboardBlocked = 1;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The client app ---

std::vector<std::string> gCheckins;

// Answers the first check-in of the wrapped app with POLICIES (made at the
// answer's time) and opens the answer in it.
int answerTheFirstCheckIn(
    const std::function<std::vector<lwtest::ReferenceClientPolicy>(std::uint64_t now)>& policies,
    const std::function<bool()>& afterwards = [] { return true; }) {
  pf::Id delegate = pf::classCreateInstance(
      pf::ClassBuilder("WrappedClientAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary&) {
                    gCheckins.push_back(url.absoluteString());
                    return true;
                  })
          .build());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  if (!lwtest::waitUntil([] { return !gCheckins.empty(); }, std::chrono::seconds(60))) return 1;
  ReferenceClientApp client;
  client.options().configurations =
      ReferenceClientApp::configurationsEnvelope(policies(static_cast<std::uint64_t>(pf::Clock::now())));
  auto answer = client.answerCheckIn(gCheckins.front(), kHost);
  if (!answer) return 1;
  std::optional<bool> opened;
  app->openURL(*pf::URL::parse(*answer), {}, [&](bool ok) { opened = ok; });
  return lwtest::waitUntil([&] { return opened.has_value(); }) && *opened && afterwards() ? 0 : 1;
}

LW_APP_MAIN(WrappedClientApp) {
  return answerTheFirstCheckIn([](std::uint64_t now) {
    return std::vector<lwtest::ReferenceClientPolicy>{
        {103, "auth-1", ReferenceClientApp::authPolicy(1, 3600, 0, 0, now)},
        {101, "clipboard-1", ReferenceClientApp::clipboardPolicy(kClipboardBlocked)}};
  });
}

// The administrator asks for the wrapper's capture and not for the SDK's
// own log file.
LW_APP_MAIN(WrappedCaptureClientApp) {
  return answerTheFirstCheckIn([](std::uint64_t now) {
    pf::PlistDictionary config{{"QV_LW_WR_ENABLE_LOG_CAPTURE", pf::Plist(true)}};
    const auto configBytes = pf::Plist(config).write(pf::PlistFormat::Binary);
    return std::vector<lwtest::ReferenceClientPolicy>{
        {103, "auth-1", ReferenceClientApp::authPolicy(1, 3600, 0, 0, now)},
        {105, "appconfig-1",
         ReferenceClientApp::lengthDelimitedField(1, configBytes ? configBytes->view() : pf::ByteView())}};
  });
}

// --- The wrapped app ---

// The app's own delegate: it launches and nothing else.
pf::Class* unawareDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("UnawareAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationDidFinishLaunching,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary&) { return true; })
          .build();
  return cls;
}

pf::Id editableView() {
  auto body = [](pf::Object*, pf::Sel, const pf::Id&) {};
  static pf::Class* cls = pf::ClassBuilder("WrappedEditableView", pf::View::runtimeClass())
                              .method(pf::msg::UIResponderStandardEditActions::copy, body)
                              .method(pf::msg::UIResponderStandardEditActions::paste, body)
                              .build();
  return pf::View::make(cls, pf::CGRect{});
}

// The wrapper's capture file in the SDK's log folder, when there is one.
std::optional<std::string> captureFile() {
  const std::optional<std::string> folder = LWLogHelper::lanternwayLogsFolderPath();
  std::error_code error;
  if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
  for (const auto& entry : std::filesystem::directory_iterator(*folder))
    if (entry.path().filename().string().rfind("sandbox ", 0) == 0) return entry.path().string();
  return std::nullopt;
}

bool standardErrorIsCaptured() {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/2", error);
  return target.filename().string().rfind("sandbox ", 0) == 0;
}

LW_APP_MAIN(WrappedHostApp) {
  // Cloistra's launch code ran already: the capture, the plumbing, the SDK's set-up.
  EXPECT_TRUE(standardErrorIsCaptured());
  const std::optional<std::string> capture = captureFile();
  EXPECT_TRUE(capture && readText(*capture).find("Sandboxing application") != std::string::npos);

  pf::Id delegate = pf::classCreateInstance(unawareDelegateClass());
  auto app = pf::Application::main(delegate);
  EXPECT_TRUE(app->finishLaunching());
  // The SDK started, with the wrapper's own delegate.
  pf::Id sdkDelegate = facade::lanternwayDelegate(Lanternway::shared());
  EXPECT_EQ(pf::objectGetClassName(sdkDelegate.get()), "QVLanternwayDelegate");

  const std::string file = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents) + "/written.bin";
  EXPECT_TRUE(pf::msg::NSData::writeToFileAtomically(pf::objectFromPlist(pf::Plist(pf::Bytes{1, 2})), file, true));
  auto attributes = fm::attributesOfItemAtPath(fm::defaultManager(pf::FileManager::runtimeClass()), file, nullptr);
  const pf::Plist* protection = attributes ? attributes->find(pf::NSFileProtectionKey) : nullptr;
  EXPECT_TRUE(protection && *protection == pf::Plist(pf::NSFileProtectionCompleteUntilFirstUserAuthentication));

  EXPECT_EQ(pf::EditMenu::userShowsEditMenu(editableView()), std::vector<std::string>{"paste:"});

  app->becomeActive();
  EXPECT_TRUE(lwtest::waitUntil([] { return facade::isReady(Lanternway::shared()); }, std::chrono::seconds(60)));
  EXPECT_EQ(facade::pasteboardPolicy(Lanternway::shared()), 0);
  // The first decision after launch (at the ready callback, on the main
  // queue) stops the capture: descriptor 2 is the parent's again.
  EXPECT_TRUE(lwtest::waitUntil([] { return !standardErrorIsCaptured(); }));
  EXPECT_FALSE(captureFile());
  ::dprintf(STDERR_FILENO, "wrapped app after ready\n");

  pf::Id general = pf::Pasteboard::general();
  pf::msg::UIPasteboard::setItems(general,
                                  pf::PasteboardItems{pf::PasteboardItem{{"public.utf8-plain-text", pf::Bytes{'t'}}}});
  app->resignActive();
  pf::drainMainQueue();
  for (const pf::PasteboardItem& item : pf::msg::UIPasteboard::items(general))
    EXPECT_FALSE(item.contains("public.utf8-plain-text"));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(WrappedCapturingHostApp) {
  // Standard input is open too, on /dev/null when it was closed.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  pf::Id delegate = pf::classCreateInstance(unawareDelegateClass());
  auto app = pf::Application::main(delegate);
  EXPECT_TRUE(app->finishLaunching());
  app->becomeActive();
  EXPECT_TRUE(lwtest::waitUntil([] { return facade::isReady(Lanternway::shared()); }, std::chrono::seconds(60)));
  pf::drainMainQueue();  // the ready callback and the wrapper's decision to keep capturing
  EXPECT_TRUE(standardErrorIsCaptured());
  ::dprintf(STDERR_FILENO, "wrapped app after ready\n");
  const std::optional<std::string> capture = captureFile();
  EXPECT_TRUE(capture) << "the SDK's clean-up at readiness removed the capture";
  if (capture) {
    const std::string text = readText(*capture);
    EXPECT_NE(text.find("Sandboxing application"), std::string::npos);
    EXPECT_NE(text.find("Secure services are now available."), std::string::npos);
    EXPECT_NE(text.find("wrapped app after ready"), std::string::npos);
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// The administrator's verdict is "not authorized": once the answer is in,
// the wrapped app shows the message through the client app and ends.
LW_APP_MAIN(WrappedRefusingClientApp) {
  return answerTheFirstCheckIn(
      [](std::uint64_t now) {
        pf::Bytes auth = ReferenceClientApp::authPolicy(0, 3600, 0, 0, now);
        auth.append(ReferenceClientApp::lengthDelimitedField(5, pf::ByteView(std::string("Ask IT"))).view());
        return std::vector<lwtest::ReferenceClientPolicy>{{103, "auth-0", auth}};
      },
      [] {
        const bool shown = lwtest::waitUntil(
            [] {
              return std::any_of(gCheckins.begin(), gCheckins.end(), [](const std::string& url) {
                return url.rfind("lanternway:///showMessage?message=QXNrIElU&", 0) == 0;  // Base64 of the message
              });
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown) << "URLs the client app got: " << gCheckins.size();
        return shown;
      });
}

LW_APP_MAIN(WrappedRefusedHostApp) {
  std::optional<int> exitStatus;
  lwtest::currentApp().setExitHook([&](int status) { exitStatus = status; });
  pf::Id delegate = pf::classCreateInstance(unawareDelegateClass());
  auto app = pf::Application::main(delegate);
  EXPECT_TRUE(app->finishLaunching());
  app->becomeActive();
  EXPECT_TRUE(lwtest::waitUntil([&] { return exitStatus.has_value(); }, std::chrono::seconds(60)))
      << "the unauthorized app did not end";
  EXPECT_EQ(exitStatus, std::optional<int>(0));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Where the wrapped host app's standard error points when it starts.
enum class StandardError { File, Closed, DevNull, Pipe, Terminal, Socket };

// Descriptor 2 for the host app while it is spawned, and what reached it.
class HostStandardError {
 public:
  HostStandardError(StandardError kind, const std::filesystem::path& file) : kind_(kind), file_(file) {
    saved_ = ::dup(STDERR_FILENO);
    savedInput_ = ::dup(STDIN_FILENO);
    int fds[2] = {-1, -1};
    switch (kind) {
      case StandardError::File: writeEnd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
      case StandardError::Closed: break;
      case StandardError::DevNull: writeEnd_ = ::open("/dev/null", O_WRONLY); break;
      case StandardError::Pipe:
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        break;
      case StandardError::Terminal:
        readEnd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_TRUE(readEnd_ >= 0 && ::grantpt(readEnd_) == 0 && ::unlockpt(readEnd_) == 0);
        writeEnd_ = ::open(::ptsname(readEnd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        break;
      case StandardError::Socket:  // as a service manager's journal takes it
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        break;
    }
    if (readEnd_ >= 0) ::fcntl(readEnd_, F_SETFL, O_NONBLOCK);
  }
  ~HostStandardError() {
    ::close(saved_);
    ::close(savedInput_);
    if (writeEnd_ >= 0) ::close(writeEnd_);
    if (readEnd_ >= 0) ::close(readEnd_);
  }
  // Descriptor 2 (and, when closed, 0) as the host app gets it.
  void aim() {
    if (kind_ == StandardError::Closed) {
      ::close(STDIN_FILENO);
      ::close(STDERR_FILENO);
    } else {
      ASSERT_GE(writeEnd_, 0);
      ::dup2(writeEnd_, STDERR_FILENO);
    }
  }
  void restore() {
    ::dup2(saved_, STDERR_FILENO);
    ::dup2(savedInput_, STDIN_FILENO);
  }
  // What the host app wrote to its standard error, where the test can read it.
  std::string reached() {
    if (kind_ == StandardError::File) return readText(file_.string());
    std::string text;
    char buffer[4096];
    for (ssize_t n; readEnd_ >= 0 && (n = ::read(readEnd_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  StandardError kind_;
  std::filesystem::path file_;
  int saved_ = -1;
  int savedInput_ = -1;
  int writeEnd_ = -1;
  int readEnd_ = -1;
};

// Spawns the client app and the wrapped host app, with cloistra preloaded,
// on DEVICE; the host's standard error is ERRORS.
void runWrappedPair(lwtest::TempDevice& device, const char* clientMain, const char* hostMain,
                    HostStandardError& errors) {
  ASSERT_TRUE(device->installApp({kHost, {std::string("lw") + kHost}, {}}).ok());
  pf::AppBundleContents contents;
  contents.resourceBundles = {"LanternwayResources.bundle"};
  ASSERT_TRUE(pf::writeAppBundle(*device, kHost, contents).ok());
  ASSERT_TRUE(device->installApp({kClient, {"lanternway"}, {}}).ok());
  auto client = lwtest::spawnApp({device.root(), kClient, clientMain, {}});
  errors.aim();
  lwtest::AppLaunch wrapped{device.root(), kHost, hostMain, {}};
  const char* asan = std::getenv("ASAN_OPTIONS");
  wrapped.osEnvironment = {{"LD_PRELOAD", CLOISTRA_LIBRARY},
                           {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  auto host = lwtest::spawnApp(wrapped);
  errors.restore();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(client.wait(), 0);
}

// A capture asked for without the SDK's own log file goes on into the same
// file after readiness, wherever standard error pointed when the app
// started: a file, closed (the platform opens /dev/null on it), /dev/null,
// a pipe, a terminal or a socket. The app checks in and becomes ready, and
// nothing after readiness reaches the original stream.
TEST(WrappedApp, ACaptureAskedForKeepsTheLogWhereverStandardErrorPointed) {
  const std::pair<StandardError, const char*> cases[] = {
      {StandardError::File, "2>file"},  {StandardError::Closed, "2>&-"},    {StandardError::DevNull, "2>/dev/null"},
      {StandardError::Pipe, "2>|pipe"}, {StandardError::Terminal, "2>tty"}, {StandardError::Socket, "2>socket"}};
  for (const auto& [kind, what] : cases) {
    SCOPED_TRACE(what);
    lwtest::TempDevice device;
    HostStandardError errors(kind, device.root() / "host-stderr.txt");
    runWrappedPair(device, "WrappedCaptureClientApp", "WrappedCapturingHostApp", errors);
    EXPECT_EQ(errors.reached().find("wrapped app after ready"), std::string::npos);
  }
}

TEST(WrappedApp, AnUnauthorizedVerdictShowsItsMessageThroughTheClientAppAndEndsTheApp) {
  lwtest::TempDevice device;
  HostStandardError errors(StandardError::File, device.root() / "host-stderr.txt");
  runWrappedPair(device, "WrappedRefusingClientApp", "WrappedRefusedHostApp", errors);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << errors.reached();
}

TEST(WrappedApp, StartsWrappedChecksInAndKeepsItsPolicies) {
  lwtest::TempDevice device;
  // The wrapped app's standard error is a file the test reads.
  HostStandardError errors(StandardError::File, device.root() / "host-stderr.txt");
  runWrappedPair(device, "WrappedClientApp", "WrappedHostApp", errors);
  const std::string text = errors.reached();
  EXPECT_NE(text.find("[LanternwayWrapper] Starting logs interception."), std::string::npos) << text;
  EXPECT_NE(text.find("wrapped app after ready"), std::string::npos) << text;
}

}  // namespace
