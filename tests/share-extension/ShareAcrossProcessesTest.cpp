// The extension's own program serving a share that another app starts from
// its share sheet: the shared files land in the app group, the group's
// defaults (read with Python's plistlib) list them, and the host app is opened.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/host/Env.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/TypeIdentifiers.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "share-extension/Classes/ShareValues.h"
#include "tests/share-extension/ShareTestSupport.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/PythonPeer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kPhotosApp = "com.example.photos";

// The sharing app: two of its files through the share sheet to the extension.
LW_APP_MAIN(ShareTwoFilesWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path documents = lwtest::currentApp().container().documents;
  for (auto [name, text] : {std::pair{"sunset.jpg", "jpeg of a sunset"}, std::pair{"minutes.pdf", "pdf minutes"}})
    EXPECT_TRUE(pf::Env::posix().writeFileAtomically(documents / name, pf::Bytes::fromString(text)).ok());
  auto window = pf::Window::make();
  pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  pf::Id sheet =
      pf::ActivityViewController::make({sharetest::fileAttachment(kUTTypeJPEG, documents / "sunset.jpg"),
                                        sharetest::fileAttachment(kUTTypeFileURL, documents / "minutes.pdf")});
  bool finished = false;
  bool completed = true;
  pf::msg::UIActivityViewController::setCompletionWithItemsHandler(
      sheet,
      [&](const std::optional<std::string>&, bool done, const std::vector<pf::Id>&, const std::optional<pf::Error>&) {
        finished = true;
        completed = done;
      });
  pf::msg::UIViewController::presentViewController(root, sheet, false, nullptr);
  pf::drainMainQueue();
  EXPECT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, handvelle::appID));
  EXPECT_TRUE(lwtest::waitUntil([&] { return finished; }, std::chrono::seconds(60)));
  EXPECT_FALSE(completed) << "the extension ends after opening the host app, without answering";
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// Runs the extension's program on the device; answers its exit status.
int runHandvelle(const fs::path& deviceRoot) {
  std::string program = HANDVELLE_PROGRAM;
  std::string root = deviceRoot.string();
  std::string patience = "60";
  char* argv[] = {program.data(), root.data(), patience.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShareAcrossProcesses, TheExtensionProgramCopiesASharedImageAndFileAndOpensTheHostApp) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kPhotosApp, {}, {}}).ok());
  ASSERT_TRUE(device->installApp({sharetest::kHostApp, {"veskmobileinhouse"}, {handvelle::groupID}}).ok());
  ASSERT_TRUE(device->installApp({handvelle::appID, {}, {handvelle::groupID}}).ok());
  pf::InstalledExtension extension{handvelle::appID,
                                   pf::kShareServicesExtensionPoint,
                                   "Handvelle",
                                   sharetest::kHostApp,
                                   {}};
  extension.runsProcess = true;
  ASSERT_TRUE(pf::ExtensionStore::install(*device, extension).ok());

  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareTwoFilesWithTheExtension"});
  EXPECT_EQ(0, runHandvelle(device.root()));
  EXPECT_EQ(0, sharer.wait());

  auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  ASSERT_TRUE(urls);
  ASSERT_EQ(1u, urls->size());
  EXPECT_EQ("veskmobileinhouse://", urls->front().url);
  EXPECT_EQ(handvelle::appID, urls->front().sourceApplication);

  fs::path group = device->groupContainerPath(handvelle::groupID);
  fs::path defaults = group / "Library" / "Preferences" / (std::string(handvelle::groupID) + ".plist");
  auto listed = lwtest::runPython(
      "import plistlib, sys\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    for path in plistlib.load(f)['SharedExtension']:\n"
      "        print(path)\n",
      {defaults.string()});
  ASSERT_EQ(0, listed.status) << listed.output;
  std::istringstream lines(listed.output);
  std::map<std::string, std::string> byName;
  for (std::string path; std::getline(lines, path);) {
    EXPECT_EQ(group, fs::path(path).parent_path());
    auto bytes = pf::Env::posix().readFile(path);
    byName[fs::path(path).filename().string().substr(0, 21)] = bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"mobile_for_vesk_image", "jpeg of a sunset"},
                                                {"mobile_for_vesk_file_", "pdf minutes"}}),
            byName);
}

}  // namespace
