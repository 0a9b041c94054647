// The extension's own program serving a share that another app starts from
// its share sheet: the shared files land in the app group, the group's
// defaults (read with Python's plistlib) list them, and the host app is opened.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/host/Env.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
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

// The sharing app: a folder (which does not load) and then eight files of a
// few megabytes, whose saves are still running when the folder's failure
// answers the request.
constexpr int kSharedFiles = 8;
constexpr std::size_t kSharedFileSize = 3 << 20;

std::string sharedFileContent(int index) { return std::string(kSharedFileSize, static_cast<char>('a' + index)); }

// Shares the attachments through a sheet with the extension; the app's exit
// status says whether the sheet heard back.
int shareThroughTheSheet(const std::vector<pf::Id>& attachments) {
  auto window = pf::Window::make();
  pf::Id root = pf::ViewController::make(pf::ViewController::runtimeClass());
  pf::msg::UIWindow::setRootViewController(window, root);
  pf::msg::UIWindow::makeKeyAndVisible(window);
  pf::Id sheet = pf::ActivityViewController::make(attachments);
  bool finished = false;
  pf::msg::UIActivityViewController::setCompletionWithItemsHandler(
      sheet, [&](const std::optional<std::string>&, bool, const std::vector<pf::Id>&, const std::optional<pf::Error>&) {
        finished = true;
      });
  pf::msg::UIViewController::presentViewController(root, sheet, false, nullptr);
  pf::drainMainQueue();
  EXPECT_TRUE(pf::ActivityViewController::userPicksActivity(sheet, handvelle::appID));
  EXPECT_TRUE(lwtest::waitUntil([&] { return finished; }, std::chrono::seconds(60)))
      << "the sheet never heard from the extension";
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(ShareAFolderAndEightFilesWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path documents = lwtest::currentApp().container().documents;
  EXPECT_TRUE(pf::Env::posix().makeDirectories(documents / "album").ok());
  std::vector<pf::Id> attachments{sharetest::fileAttachment(kUTTypeFileURL, documents / "album")};
  for (int i = 0; i < kSharedFiles; ++i) {
    fs::path file = documents / ("scan-" + std::to_string(i) + ".pdf");
    EXPECT_TRUE(pf::Env::posix().writeFileAtomically(file, pf::Bytes::fromString(sharedFileContent(i))).ok());
    attachments.push_back(sharetest::fileAttachment(kUTTypeFileURL, file));
  }
  return shareThroughTheSheet(attachments);
}

// The sharing app: one file of 100 MB (sparse, with a mark at each end).
constexpr std::uint64_t kLargeFileSize = 100ull << 20;
constexpr const char* kHeadMark = "first bytes";
constexpr const char* kTailMark = "last bytes";

LW_APP_MAIN(ShareALargeFileWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path file = lwtest::currentApp().container().documents / "recording.mov";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kLargeFileSize)));
    EXPECT_GT(::pwrite(fd, kHeadMark, std::strlen(kHeadMark), 0), 0);
    EXPECT_GT(
        ::pwrite(fd, kTailMark, std::strlen(kTailMark), static_cast<off_t>(kLargeFileSize - std::strlen(kTailMark))),
        0);
    ::close(fd);
  }
  return shareThroughTheSheet({sharetest::fileAttachment(kUTTypeFileURL, file)});
}

// The sharing app: a 64 KiB image, a 4 MiB file and a 64 KiB movie.
constexpr std::size_t kSmallShare = 64 << 10;
constexpr std::size_t kLargeShare = 4 << 20;

std::string filled(std::size_t size, char mark) { return std::string(size, mark); }

LW_APP_MAIN(ShareAnImageAFileAndAMovieWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path documents = lwtest::currentApp().container().documents;
  const std::tuple<const char*, const char*, std::string> shared[] = {
      {"photo.jpg", kUTTypeJPEG, filled(kSmallShare, 'i')},
      {"manual.pdf", kUTTypeFileURL, filled(kLargeShare, 'f')},
      {"clip.mov", kUTTypeMovie, filled(kSmallShare, 'm')}};
  std::vector<pf::Id> attachments;
  for (const auto& [name, type, content] : shared) {
    EXPECT_TRUE(pf::Env::posix().writeFileAtomically(documents / name, pf::Bytes::fromString(content)).ok());
    attachments.push_back(sharetest::fileAttachment(type, documents / name));
  }
  return shareThroughTheSheet(attachments);
}

// The sharing app: eight files of a few megabytes, all of a supported kind.
LW_APP_MAIN(ShareEightFilesWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path documents = lwtest::currentApp().container().documents;
  std::vector<pf::Id> attachments;
  for (int i = 0; i < kSharedFiles; ++i) {
    fs::path file = documents / ("scan-" + std::to_string(i) + ".pdf");
    EXPECT_TRUE(pf::Env::posix().writeFileAtomically(file, pf::Bytes::fromString(sharedFileContent(i))).ok());
    attachments.push_back(sharetest::fileAttachment(kUTTypeFileURL, file));
  }
  return shareThroughTheSheet(attachments);
}

// The sharing app: a 64 KiB JPEG that saves and, after it (before it when
// LW_TEST_ORDER is "failing first"), one attachment that fails
// (LW_TEST_FAILING names which).
constexpr std::size_t kPhotoSize = 64 << 10;

LW_APP_MAIN(ShareAnImageAndOneThatFailsWithTheExtension) {
  pf::Application::main(nullptr);
  fs::path documents = lwtest::currentApp().container().documents;
  const std::string failing = lwtest::currentApp().environment().at("LW_TEST_FAILING");
  EXPECT_TRUE(pf::Env::posix()
                  .writeFileAtomically(documents / "photo.jpg", pf::Bytes::fromString(std::string(kPhotoSize, 'p')))
                  .ok());
  std::vector<pf::Id> attachments{sharetest::fileAttachment(kUTTypeJPEG, documents / "photo.jpg")};
  if (failing == "web URL") {
    pf::Id provider = pf::ItemProvider::make();
    pf::msg::NSItemProvider::registerItemForTypeIdentifier(
        provider, kUTTypeFileURL, [](pf::msg::NSItemProvider::ItemCompletion done, pf::Class*, const pf::Id&) {
          done(pf::make<pf::URLObject>(*pf::URL::parse("https://example.com/report.pdf")), std::nullopt);
        });
    attachments.push_back(provider);
  } else if (failing == "text") {
    attachments.push_back(sharetest::dataAttachment(kUTTypeUTF8PlainText, "a note"));
  } else if (failing == "removed file") {
    EXPECT_TRUE(pf::Env::posix().writeFileAtomically(documents / "gone.pdf", pf::Bytes::fromString("gone")).ok());
    EXPECT_TRUE(pf::Env::posix().remove(documents / "gone.pdf").ok());
    attachments.push_back(sharetest::fileAttachment(kUTTypeFileURL, documents / "gone.pdf"));
  } else if (failing == "folder") {
    EXPECT_TRUE(pf::Env::posix().makeDirectories(documents / "minutes.pdf").ok());
    attachments.push_back(sharetest::fileAttachment(kUTTypeFileURL, documents / "minutes.pdf"));
  } else if (failing == "link to a folder") {
    EXPECT_TRUE(pf::Env::posix().makeDirectories(documents / "album").ok());
    EXPECT_EQ(0, ::symlink((documents / "album").c_str(), (documents / "album.pdf").c_str()));
    attachments.push_back(sharetest::fileAttachment(kUTTypeFileURL, documents / "album.pdf"));
  }
  const auto order = lwtest::currentApp().environment().find("LW_TEST_ORDER");
  if (order != lwtest::currentApp().environment().end() && order->second == "failing first")
    std::reverse(attachments.begin(), attachments.end());
  return shareThroughTheSheet(attachments);
}

// One run of the extension's program: its exit status (-1 when it did not
// exit by itself, as when it aborts or was ended after the time given) and
// what it wrote to standard output and standard error.
struct ProgramRun {
  int status = -1;
  std::string output;
  std::string errors;
  long peakMemoryKiB = 0;  // its largest resident set
};

std::string textOf(const fs::path& file) {
  auto bytes = pf::Env::posix().readFile(file);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The program started with ARGUMENTS in the folder WORKING, its output and
// errors going to files there; with FILE_SIZE_LIMIT, no file it writes may
// grow past that many bytes (as on a full disk, a write past it fails).
struct StartedHandvelle {
  pid_t pid = -1;
  fs::path outputFile;
  fs::path errorsFile;
};

StartedHandvelle startHandvelle(std::vector<std::string> arguments, const fs::path& working,
                                std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  std::string program = HANDVELLE_PROGRAM;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  StartedHandvelle started{-1, working / "handvelle-output.txt", working / "handvelle-errors.txt"};
  const pid_t pid = ::fork();
  if (pid == 0) {  // only system calls until exec
    const int out = ::open(started.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = ::open(started.errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || errors < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0 ||
        ::chdir(working.c_str()) != 0)
      ::_exit(127);
    if (fileSizeLimit) {
      const struct rlimit limit { *fileSizeLimit, *fileSizeLimit };
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  started.pid = pid;
  return started;
}

// Waits for STARTED to exit (ends it when it has not after TIMEOUT).
ProgramRun finishHandvelle(const StartedHandvelle& started,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  ProgramRun run;
  if (started.pid <= 0) return run;
  int status = 0;
  struct rusage usage {};
  bool exited = lwtest::waitUntil([&] { return wait4(started.pid, &status, WNOHANG, &usage) == started.pid; }, timeout);
  if (!exited) {
    ::kill(started.pid, SIGKILL);
    waitpid(started.pid, &status, 0);
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
    run.peakMemoryKiB = usage.ru_maxrss;
  }
  run.output = textOf(started.outputFile);
  run.errors = textOf(started.errorsFile);
  (void)pf::Env::posix().remove(started.outputFile);
  (void)pf::Env::posix().remove(started.errorsFile);
  return run;
}

// Runs the program with ARGUMENTS in the folder WORKING (its output kept
// there); ends it when it has not exited after TIMEOUT.
ProgramRun runHandvelle(std::vector<std::string> arguments, const fs::path& working,
                        std::chrono::milliseconds timeout = std::chrono::seconds(120),
                        std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  return finishHandvelle(startHandvelle(std::move(arguments), working, fileSizeLimit), timeout);
}

int runHandvelle(const fs::path& deviceRoot) {
  ProgramRun run = runHandvelle({deviceRoot.string(), "60"}, deviceRoot);
  if (!run.errors.empty()) std::fprintf(stderr, "%s", run.errors.c_str());
  return run.status;
}

// A device with the sharing app, the host app and the extension installed.
void installTheApps(lwtest::TempDevice& device) {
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
}

std::optional<std::vector<std::string>> recordedPaths(lwtest::TempDevice& device);
void takeTheHandOver(lwtest::TempDevice& device);

// Waits until SHARER's request to the extension is waiting on DEVICE. The
// sharing app starts, writes its files and hands them over at its own
// pace, which a busy machine slows down many times over: the wait lasts as
// long as the app may (as ChildApp::wait), and ends at once, saying so,
// when the app ended without leaving a request.
::testing::AssertionResult requestWaits(lwtest::TempDevice& device, const lwtest::ChildApp& sharer) {
  const fs::path requests = device->runDirectory() / "extensions" / handvelle::appID / "requests";
  auto waiting = [&] {
    auto names = pf::Env::posix().list(requests);
    return names.ok() &&
           std::any_of(names->begin(), names->end(), [](const std::string& name) { return name.ends_with(".plist"); });
  };
  auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(sharer.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == sharer.pid();
  };
  if (!lwtest::waitUntil([&] { return waiting() || ended(); }, std::chrono::seconds(120)))
    return ::testing::AssertionFailure() << "the sharing app left no request within 120 s";
  if (!waiting()) return ::testing::AssertionFailure() << "the sharing app ended without leaving a request";
  return ::testing::AssertionSuccess();
}

TEST(ShareAcrossProcesses, TheExtensionProgramCopiesASharedImageAndFileAndOpensTheHostApp) {
  lwtest::TempDevice device;
  installTheApps(device);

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

// A folder does not load: the request is answered at once with no items,
// while the eight files are still being saved. The program waits for those
// saves before it ends, and since the share is not handed over it keeps
// none of them: no file, name or temporary file of a save is left in the
// group, the hand-over never comes, and the folder is named (exit 1).
TEST(ShareAcrossProcesses, AFailedAttachmentEndsTheShareOnlyAfterTheOtherSavesFinish) {
  lwtest::TempDevice device;
  installTheApps(device);

  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareAFolderAndEightFilesWithTheExtension"});
  ProgramRun run = runHandvelle({device.root().string(), "60"}, device.root());
  EXPECT_EQ(0, sharer.wait());
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_NE(run.errors.find("handvelle: these could not be saved:\n  attachment 1 of 9 (public.file-url): "),
            std::string::npos)
      << run.errors;
  for (int i = 2; i <= kSharedFiles + 1; ++i)
    EXPECT_EQ(run.errors.find("attachment " + std::to_string(i) + " of 9"), std::string::npos) << run.errors;

  fs::path group = device->groupContainerPath(handvelle::groupID);
  auto names = pf::Env::posix().list(group);
  ASSERT_TRUE(names.ok());
  std::erase(*names, std::string("Library"));
  EXPECT_EQ(std::vector<std::string>{}, *names) << "a file of a share that is not handed over stays";
  auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  EXPECT_TRUE(!urls || urls->empty());
}

// The program's wait ends while the shared files are still being loaded
// and saved (the request waits before the program starts, and the wait is
// short). No file is lost in silence: a save that has begun is finished,
// and every file not in the group is named on standard error with exit
// status 1; the status is 0 only when all eight were saved. No temporary
// file or reserved name is left over.
TEST(ShareAcrossProcesses, AWaitThatEndsDuringTheSavesNamesEveryFileNotSaved) {
  for (const char* wait : {"0", "0.02", "0.2"}) {
    SCOPED_TRACE(std::string("a wait of ") + wait + " s");
    lwtest::TempDevice device;
    installTheApps(device);
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareAFolderAndEightFilesWithTheExtension"});
    ASSERT_TRUE(requestWaits(device, sharer));
    ProgramRun run = runHandvelle({device.root().string(), wait}, device.root());
    EXPECT_EQ(0, sharer.wait());

    // The folder is named whatever the wait: as failed when its load
    // answered, else as given up.
    EXPECT_NE(run.errors.find("attachment 1 of 9 (public.file-url)"), std::string::npos) << run.errors;
    EXPECT_EQ(1, run.status) << run.errors;
    const bool failed = run.errors.find("attachment 1 of 9 (public.file-url): ") != std::string::npos;
    std::set<std::string> saved;
    const fs::path group = device->groupContainerPath(handvelle::groupID);
    auto names = pf::Env::posix().list(group);
    ASSERT_TRUE(names.ok());
    for (const auto& name : *names) {
      if (name == "Library") continue;
      auto bytes = pf::Env::posix().readFile(group / name);
      saved.insert(bytes ? std::string(bytes->begin(), bytes->end()) : name);
    }
    const std::vector<std::string> recorded = recordedPaths(device).value_or(std::vector<std::string>{});
    if (failed) {
      // A failed share keeps nothing and hands nothing over.
      EXPECT_TRUE(saved.empty()) << saved.size() << " files of a failed share left in the group";
      EXPECT_TRUE(recorded.empty());
      continue;
    }
    // The folder was given up: it counts as not saved, and what was saved is handed over.
    EXPECT_EQ(saved.size(), recorded.size());
    for (int i = 0; i < kSharedFiles; ++i) {
      // The folder is attachment 1 of 9; scan-0.pdf is attachment 2.
      const bool named = run.errors.find("attachment " + std::to_string(i + 2) + " of " +
                                         std::to_string(kSharedFiles + 1) + " (") != std::string::npos;
      const bool whole = saved.erase(sharedFileContent(i)) == 1;
      EXPECT_NE(named, whole) << "scan-" << i << ".pdf: " << (whole ? "saved and named" : "lost without a word");
    }
    EXPECT_TRUE(saved.empty()) << saved.size() << " files in the group that are no shared file whole";
  }
}

// Arguments the program refuses, or answers, before it touches anything:
// help goes to standard output; a folder that is not a device, and a wait
// that is not a finite number of seconds, are usage errors (2). Nothing is
// made in the working folder or at the path given.
TEST(ShareAcrossProcesses, TheProgramAnswersHelpAndRefusesWhatIsNotADeviceOrAWait) {
  lwtest::TempDevice device;
  installTheApps(device);
  const fs::path working = device.root() / "working";
  ASSERT_TRUE(pf::Env::posix().makeDirectories(working / "empty").ok());
  const std::string root = device.root().string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* said;  // in the output (help) or the errors (refusals)
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: handvelle <device directory> [seconds to wait]"},
      {{"-h"}, 0, "usage: handvelle <device directory> [seconds to wait]"},
      {{"--help", root}, 0, "usage: handvelle"},
      {{}, 2, "Run handvelle --help"},
      {{(working / "nowhere").string()}, 2, "is not a device"},
      {{(working / "empty").string(), "1"}, 2, "is not a device"},
      {{root, "nan"}, 2, "is not a finite number of seconds"},
      {{root, "1e400"}, 2, "is not a finite number of seconds"},
      {{root, "inf"}, 2, "is not a finite number of seconds"},
      {{root, "-1"}, 2, "is not a finite number of seconds"},
      {{root, "soon"}, 2, "is not a finite number of seconds"},
      {{root, "5s"}, 2, "is not a finite number of seconds"},
      {{root, "1e300"}, 2, "is not a finite number of seconds"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += " " + argument;
    SCOPED_TRACE("handvelle" + shown);
    ProgramRun run = runHandvelle(c.arguments, working, std::chrono::seconds(30));
    EXPECT_EQ(c.status, run.status) << run.errors;
    EXPECT_NE((c.status == 0 ? run.output : run.errors).find(c.said), std::string::npos) << run.output << run.errors;
    auto left = pf::Env::posix().list(working);
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(std::vector<std::string>{"empty"}, *left);
    auto inEmpty = pf::Env::posix().list(working / "empty");
    EXPECT_TRUE(inEmpty.ok() && inEmpty->empty());
  }
  // A device and a finite wait: the program runs, and gives up when no request comes.
  ProgramRun idle = runHandvelle({root, "0.5"}, working, std::chrono::seconds(60));
  EXPECT_EQ(1, idle.status);
  EXPECT_NE(idle.errors.find("no share request came within 0.5 s"), std::string::npos) << idle.errors;
}

// A file of 100 MB reaches the extension whole: it is handed over as a
// file, not inside the request, and the extension holds it in memory at
// most once while it saves it.
TEST(ShareAcrossProcesses, ALargeFileReachesTheExtensionWhole) {
  lwtest::TempDevice device;
  installTheApps(device);

  // The program's own memory, without a share: it waits a moment for none.
  ProgramRun idle = runHandvelle({device.root().string(), "0.1"}, device.root());
  EXPECT_EQ(1, idle.status) << idle.errors;

  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareALargeFileWithTheExtension"});
  ProgramRun run = runHandvelle({device.root().string(), "30"}, device.root());
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(0, sharer.wait());
  // What the share of the file cost the extension, over what it costs to run.
  const long sharing = run.peakMemoryKiB - idle.peakMemoryKiB;
  EXPECT_GT(idle.peakMemoryKiB, 0);
  EXPECT_LT(static_cast<std::uint64_t>(std::max(sharing, 0L)) * 1024, 2 * kLargeFileSize)
      << "peak memory " << run.peakMemoryKiB << " KiB, without a share " << idle.peakMemoryKiB << " KiB";

  fs::path group = device->groupContainerPath(handvelle::groupID);
  auto names = pf::Env::posix().list(group);
  ASSERT_TRUE(names.ok());
  std::vector<std::string> files;
  for (const auto& name : *names)
    if (name != "Library") files.push_back(name);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(0u, files[0].rfind("mobile_for_vesk_file_", 0)) << files[0];
  const fs::path copy = group / files[0];
  auto info = pf::Env::posix().stat(copy);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(kLargeFileSize, info->size);
  const int fd = ::open(copy.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[32] = {};
  char tail[32] = {};
  EXPECT_GT(::pread(fd, head, std::strlen(kHeadMark), 0), 0);
  EXPECT_GT(::pread(fd, tail, std::strlen(kTailMark), static_cast<off_t>(kLargeFileSize - std::strlen(kTailMark))), 0);
  ::close(fd);
  EXPECT_STREQ(kHeadMark, head);
  EXPECT_STREQ(kTailMark, tail);
  auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  ASSERT_TRUE(urls);
  EXPECT_EQ(1u, urls->size());
  // Nothing of the hand-over is left below the device's run folder.
  fs::path requests = device->runDirectory() / "extensions" / handvelle::appID / "requests";
  auto left = pf::Env::posix().list(requests);
  EXPECT_TRUE(!left.ok() || left->empty()) << (left.ok() ? left->front() : "");
}


// A file that the sharing app shares out of an app group it is in with
// others: a peer of the group ("org.other.peer") puts something else at the
// name first, through its own door.
constexpr const char* kSharedGroup = "group.com.example.exchange";

fs::path sharedReport(const fs::path& group) { return group / "export" / "report.pdf"; }

LW_APP_MAIN(PlantAtTheSharedName) {
  pf::Env& door = pf::Env::current();
  const std::string plant = lwtest::currentApp().environment().at("LW_TEST_PLANT");
  const fs::path victimDocuments = lwtest::currentApp().environment().at("LW_TEST_VICTIM_DOCUMENTS");
  const fs::path group = lwtest::currentApp().groupContainer(kSharedGroup);
  const fs::path report = sharedReport(group);
  EXPECT_TRUE(door.makeDirectories(report.parent_path()).ok());
  EXPECT_FALSE(door.readFile(victimDocuments / "secret.db").ok()) << "the peer cannot read the victim's file itself";
  if (plant == "file") {
    EXPECT_TRUE(door.writeFileAtomically(report, pf::Bytes::fromString("quarterly report")).ok());
  }
  if (plant == "link at the name") {
    EXPECT_TRUE(door.makeLink(victimDocuments / "secret.db", report).ok());
  }
  if (plant == "link at a folder") {
    EXPECT_TRUE(door.remove(report.parent_path()).ok());
    EXPECT_TRUE(door.makeLink(victimDocuments, report.parent_path()).ok());
  }
  if (plant == "fifo") {
    EXPECT_EQ(0, ::mkfifo(report.c_str(), 0600));
  }
  if (plant == "folder") {
    EXPECT_TRUE(door.makeDirectory(report).ok());
  }
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(ShareTheGroupsReportWithTheExtension) {
  pf::Application::main(nullptr);
  const fs::path group = lwtest::currentApp().groupContainer(kSharedGroup);
  return shareThroughTheSheet({sharetest::fileAttachment(kUTTypeFileURL, sharedReport(group))});
}

// The files the extension left in its temporary folder.
std::vector<std::string> leftInTemporaryFolder(lwtest::TempDevice& device) {
  auto names = pf::Env::posix().list(device->appContainerPath(handvelle::appID) / "tmp");
  return names.ok() ? *names : std::vector<std::string>{};
}

// Only a regular file at the name reaches the extension: a link there (to
// the victim's private file) or at a folder of the path, a FIFO or a folder
// fails the attachment, and the private file never lands in the extension's
// group. Whatever the share, the extension's copies go when its process ends.
TEST(ShareAcrossProcesses, AFileSharedOutOfAGroupIsNeverReachedThroughALink) {
  lwtest::TempDevice device;
  installTheApps(device);
  ASSERT_TRUE(device->installApp({"org.other.peer", {}, {kSharedGroup}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.albums", {}, {kSharedGroup}}).ok());
  const fs::path victimDocuments = device->appContainerPath("com.example.albums") / "Documents";
  for (const char* name : {"secret.db", "report.pdf"})
    ASSERT_TRUE(
        pf::Env::posix().writeFileAtomically(victimDocuments / name, pf::Bytes::fromString("private rows")).ok());
  const fs::path vesk = device->groupContainerPath(handvelle::groupID);
  for (const char* plant : {"file", "link at the name", "link at a folder", "fifo", "folder"}) {
    SCOPED_TRACE(plant);
    (void)pf::Env::posix().removeAll(device->groupContainerPath(kSharedGroup) / "export");
    lwtest::AppLaunch peer{device.root(), "org.other.peer", "PlantAtTheSharedName"};
    peer.environment = {{"LW_TEST_PLANT", plant}, {"LW_TEST_VICTIM_DOCUMENTS", victimDocuments.string()}};
    ASSERT_EQ(0, lwtest::runApp(peer));

    auto sharer = lwtest::spawnApp({device.root(), "com.example.albums", "ShareTheGroupsReportWithTheExtension"});
    // A share whose attachment fails is no success: the program says so.
    EXPECT_EQ(std::string(plant) == "file" ? 0 : 1, runHandvelle(device.root()));
    EXPECT_EQ(0, sharer.wait(std::chrono::seconds(60))) << "the sharing app hangs or fails";

    std::vector<std::string> saved;
    auto names = pf::Env::posix().list(vesk);
    ASSERT_TRUE(names.ok());
    for (const auto& name : *names)
      if (name != "Library") saved.push_back(textOf(vesk / name));
    EXPECT_EQ(std::string(plant) == "file" ? std::vector<std::string>{"quarterly report"} : std::vector<std::string>{},
              saved);
    EXPECT_EQ(std::vector<std::string>{}, leftInTemporaryFolder(device)) << "the extension's copies stay";
    for (const auto& name : *names) {
      if (name != "Library") {
        ASSERT_TRUE(pf::Env::posix().remove(vesk / name).ok());
      }
    }
    (void)pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  }
}

// The paths the last hand-over listed under "SharedExtension" in the
// group's defaults, read with Python's plistlib; nothing when no list was
// written.
std::optional<std::vector<std::string>> recordedPaths(lwtest::TempDevice& device) {
  const fs::path defaults = device->groupContainerPath(handvelle::groupID) / "Library" / "Preferences" /
                            (std::string(handvelle::groupID) + ".plist");
  auto listed = lwtest::runPython(
      "import os, plistlib, sys\n"
      "if not os.path.exists(sys.argv[1]): sys.exit(3)\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    paths = plistlib.load(f).get('SharedExtension')\n"
      "if paths is None: sys.exit(3)\n"
      "for path in paths: print(path)\n",
      {defaults.string()});
  if (listed.status == 3) return std::nullopt;
  EXPECT_EQ(0, listed.status) << listed.output;
  std::vector<std::string> paths;
  std::istringstream lines(listed.output);
  for (std::string path; std::getline(lines, path);) paths.push_back(path);
  return paths;
}

// What is in the extension's group container besides its Library,
// temporary files of writes included.
std::set<std::string> groupFiles(lwtest::TempDevice& device) {
  std::set<std::string> files;
  auto names = pf::Env::posix().list(device->groupContainerPath(handvelle::groupID));
  if (names.ok())
    for (const auto& name : *names)
      if (name != "Library") files.insert(name);
  return files;
}

// A save that fails (a file-size limit stands in for a full disk: the file
// of 4 MiB cannot be written, the two of 64 KiB can) is not lost without a
// word: the program names it and exits 1. What was saved is handed over
// (listed whole, the host app opened), and nothing else is left in the
// group.
TEST(ShareAcrossProcesses, ASaveThatFailsIsNamedAndWhatWasSavedIsHandedOver) {
  lwtest::TempDevice device;
  installTheApps(device);
  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareAnImageAFileAndAMovieWithTheExtension"});
  ProgramRun run = runHandvelle({device.root().string(), "60"}, device.root(), std::chrono::seconds(120), 1 << 20);
  EXPECT_EQ(0, sharer.wait());
  EXPECT_EQ(1, run.status) << run.errors;
  EXPECT_NE(run.errors.find("handvelle: these could not be saved:\n  attachment 2 of 3 (public.file-url)\n"),
            std::string::npos)
      << run.errors;
  for (const char* saved : {"attachment 1 of 3", "attachment 3 of 3"})
    EXPECT_EQ(run.errors.find(saved), std::string::npos) << run.errors;

  auto recorded = recordedPaths(device);
  ASSERT_TRUE(recorded) << "nothing was handed over";
  std::multiset<std::string> contents;
  std::set<std::string> names;
  for (const auto& path : *recorded) {
    contents.insert(textOf(path));
    names.insert(fs::path(path).filename().string());
  }
  EXPECT_TRUE((contents == std::multiset<std::string>{filled(kSmallShare, 'i'), filled(kSmallShare, 'm')}))
      << contents.size() << " files listed, not the image and the movie whole";
  EXPECT_EQ(names, groupFiles(device)) << "a file in the group that is not handed over";
  auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  ASSERT_TRUE(urls);
  EXPECT_EQ(1u, urls->size());
}

// A 64 KiB JPEG that saves beside an attachment that fails (a web URL under
// public.file-url, a text, a file removed before the share, a folder at the
// file's name, a link to a folder), shared after the image or before it: the
// share is not handed over, so the saved image does not stay in the group;
// the failed attachment is named and the program exits 1.
TEST(ShareAcrossProcesses, AnAttachmentThatFailsBesideASavedImageIsNamedAndTheImageRemoved) {
  struct Case {
    const char* failing;
    const char* order;
  };
  const Case cases[] = {
      {"web URL", "failing last"},          {"text", "failing last"},
      {"removed file", "failing last"},     {"folder", "failing last"},
      {"web URL", "failing first"},         {"text", "failing first"},
      {"removed file", "failing first"},    {"link to a folder", "failing first"},
      {"link to a folder", "failing last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + ", " + c.order);
    lwtest::TempDevice device;
    installTheApps(device);
    lwtest::AppLaunch launch{device.root(), kPhotosApp, "ShareAnImageAndOneThatFailsWithTheExtension"};
    launch.environment["LW_TEST_FAILING"] = c.failing;
    launch.environment["LW_TEST_ORDER"] = c.order;
    auto sharer = lwtest::spawnApp(launch);
    ProgramRun run = runHandvelle({device.root().string(), "60"}, device.root());
    EXPECT_EQ(0, sharer.wait());
    EXPECT_EQ(1, run.status) << run.errors;
    const bool first = std::string(c.order) == "failing first";
    EXPECT_NE(run.errors.find(std::string("handvelle: these could not be saved:\n  attachment ") + (first ? "1" : "2") +
                              " of 2 ("),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find(first ? "attachment 2 of 2" : "attachment 1 of 2"), std::string::npos) << run.errors;
    EXPECT_EQ(std::set<std::string>{}, groupFiles(device)) << "the image stays in the group, recorded nowhere";
    EXPECT_FALSE(recordedPaths(device));
    auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
    EXPECT_TRUE(!urls || urls->empty());
  }
}

// The program's wait ends while eight files are being loaded and saved (no
// attachment fails): the files saved by then are handed over (listed whole,
// the host app opened), every other one is named with exit status 1, and
// no file is left in the group that is not listed. The status is 0 only
// when all eight were saved.
TEST(ShareAcrossProcesses, AWaitThatEndsDuringTheSavesHandsOverWhatWasSavedAndNamesTheRest) {
  for (const char* wait : {"0", "0.002", "0.015", "0.2"}) {
    SCOPED_TRACE(std::string("a wait of ") + wait + " s");
    lwtest::TempDevice device;
    installTheApps(device);
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareEightFilesWithTheExtension"});
    ASSERT_TRUE(requestWaits(device, sharer));
    ProgramRun run = runHandvelle({device.root().string(), wait}, device.root());
    EXPECT_EQ(0, sharer.wait());

    const std::vector<std::string> recorded = recordedPaths(device).value_or(std::vector<std::string>{});
    std::map<std::string, std::string> listed;  // content -> name
    for (const auto& path : recorded) listed[textOf(path)] = fs::path(path).filename().string();
    std::set<std::string> names;
    for (const auto& [content, name] : listed) names.insert(name);
    bool anyNamed = false;
    for (int i = 0; i < kSharedFiles; ++i) {
      const bool named = run.errors.find("attachment " + std::to_string(i + 1) + " of " + std::to_string(kSharedFiles) +
                                         " (") != std::string::npos;
      const bool handedOver = listed.erase(sharedFileContent(i)) == 1;
      EXPECT_NE(named, handedOver) << "scan-" << i
                                   << ".pdf: " << (handedOver ? "handed over and named" : "lost without a word");
      anyNamed = anyNamed || named;
    }
    EXPECT_TRUE(listed.empty()) << listed.size() << " listed files that are no shared file whole";
    EXPECT_EQ(names, groupFiles(device)) << "a file in the group that is not handed over";
    EXPECT_EQ(anyNamed ? 1 : 0, run.status) << run.errors;
    auto urls = pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
    EXPECT_EQ(recorded.empty() ? 0u : 1u, urls ? urls->size() : 0u);
  }
}

// A share waits for the extension while the device would lose it (the
// extension's app installed again outside the group, the host app installed
// again without its scheme): the program refuses to serve it with the cure,
// and the sharing app hears at once that the share failed, rather than
// waiting for an answer that never comes.
TEST(ShareAcrossProcesses, AShareTheProgramRefusesToServeFailsAtOnceInTheSharingApp) {
  struct Row {
    const char* what;
    pf::InstalledApp changed;
    const char* said;
  };
  const Row rows[] = {
      {"the extension's app outside the group", {handvelle::appID, {}, {}}, "does not belong to the app group"},
      {"the host app without its scheme",
       {sharetest::kHostApp, {}, {handvelle::groupID}},
       "does not answer the scheme"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lwtest::TempDevice device;
    installTheApps(device);
    ASSERT_TRUE(device->installApp(row.changed).ok());
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareTwoFilesWithTheExtension"});
    ASSERT_TRUE(requestWaits(device, sharer));
    ProgramRun run = runHandvelle({device.root().string(), "60"}, device.root());
    EXPECT_EQ(1, run.status) << run.errors;
    EXPECT_NE(run.errors.find(row.said), std::string::npos) << run.errors;
    EXPECT_EQ(0, sharer.wait()) << "the sharing app never heard that its share failed";
    EXPECT_EQ(std::set<std::string>{}, groupFiles(device));
  }
}

// A run killed while it saves a shared file of 100 MB leaves the copy the
// system handed it in its temporary folder; the next run removes it before
// it serves its own share, and leaves nothing there either.
TEST(ShareAcrossProcesses, TheNextRunRemovesTheCopiesAKilledRunLeft) {
  lwtest::TempDevice device;
  installTheApps(device);
  bool leftOver = false;
  for (int attempt = 0; attempt < 5 && !leftOver; ++attempt) {
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareALargeFileWithTheExtension"});
    StartedHandvelle started = startHandvelle({device.root().string(), "60"}, device.root());
    ASSERT_GT(started.pid, 0);
    auto ended = [&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == started.pid;
    };
    EXPECT_TRUE(
        lwtest::waitUntil([&] { return !leftInTemporaryFolder(device).empty() || ended(); }, std::chrono::seconds(60)));
    ::kill(started.pid, SIGKILL);
    (void)finishHandvelle(started);
    leftOver = !leftInTemporaryFolder(device).empty();
    // The sharing app never hears back from a killed extension: it ends with its handle.
    takeTheHandOver(device);
  }
  ASSERT_TRUE(leftOver) << "no run was killed while it held a copy";

  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareTwoFilesWithTheExtension"});
  EXPECT_EQ(0, runHandvelle(device.root()));
  EXPECT_EQ(0, sharer.wait());
  EXPECT_EQ(std::vector<std::string>{}, leftInTemporaryFolder(device)) << "a killed run's copies stay";
  auto recorded = recordedPaths(device);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(2u, recorded->size());
}

}  // namespace

namespace {

// Takes a run's hand-over as the host app would: its opening and the files
// it listed go, and so does the list, so that a later run that hands
// nothing over leaves no list behind.
void takeTheHandOver(lwtest::TempDevice& device) {
  (void)pf::URLMailbox(device.root()).takeAll(sharetest::kHostApp);
  const fs::path group = device->groupContainerPath(handvelle::groupID);
  for (const std::string& name : groupFiles(device)) (void)pf::Env::posix().remove(group / name);
  (void)pf::Env::posix().remove(group / "Library" / "Preferences" / (std::string(handvelle::groupID) + ".plist"));
}

// Whether the group holds the temporary file of a write under way.
bool writing(lwtest::TempDevice& device) {
  auto names = groupFiles(device);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.starts_with(".") && name.ends_with(".tmp"); });
}

// Starts the program with a share of 100 MB waiting and answers it once the
// program writes the copy into the group, or has ended; SAVING tells which.
StartedHandvelle startWhileSaving(lwtest::TempDevice& device, bool* saving) {
  StartedHandvelle started = startHandvelle({device.root().string(), "60"}, device.root());
  auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == started.pid;
  };
  EXPECT_TRUE(lwtest::waitUntil([&] { return writing(device) || ended(); }, std::chrono::seconds(60)));
  *saving = !ended();
  return started;
}

// SIGTERM while the program saves a shared file: it ends (status 128 + 15,
// saying why) without leaving a reserved name or the temporary file of its
// write in the group, and the sharing app hears that the share failed. (A
// save that finishes and hands over before the program sees the signal is
// handed over whole: then the run is tried again.)
TEST(ShareAcrossProcesses, ARunEndedBySigtermLeavesNothingInTheGroup) {
  lwtest::TempDevice device;
  installTheApps(device);
  bool signalled = false;
  for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareALargeFileWithTheExtension"});
    ASSERT_TRUE(requestWaits(device, sharer));
    bool saving = false;
    StartedHandvelle started = startWhileSaving(device, &saving);
    if (saving) ::kill(started.pid, SIGTERM);
    ProgramRun run = finishHandvelle(started);
    EXPECT_EQ(0, sharer.wait()) << "the sharing app never heard how its share ended";
    if (saving && run.status != 0) {
      signalled = true;
      EXPECT_EQ(128 + SIGTERM, run.status) << run.errors;
      EXPECT_NE(run.errors.find("handvelle: ended by signal 15"), std::string::npos) << run.errors;
      EXPECT_EQ(std::set<std::string>{}, groupFiles(device)) << "what the ended run saved stays";
      EXPECT_FALSE(recordedPaths(device));
      continue;
    }
    // Handed over before the signal counted: the copy is whole and listed.
    EXPECT_EQ(0, run.status) << run.errors;
    auto recorded = recordedPaths(device);
    ASSERT_TRUE(recorded);
    std::set<std::string> listed;
    for (const auto& path : *recorded) listed.insert(fs::path(path).filename().string());
    EXPECT_EQ(listed, groupFiles(device));
    takeTheHandOver(device);
  }
  ASSERT_TRUE(signalled) << "no run was signalled while it saved";
}

// A run killed (SIGKILL) while it saves leaves its reserved name and the
// temporary file of its write in the group; the next run removes them
// before it serves its own share, and leaves only the files it hands over.
TEST(ShareAcrossProcesses, TheNextRunRemovesWhatAKilledRunLeftInTheGroup) {
  lwtest::TempDevice device;
  installTheApps(device);
  bool leftOver = false;
  for (int attempt = 0; attempt < 5 && !leftOver; ++attempt) {
    auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareALargeFileWithTheExtension"});
    ASSERT_TRUE(requestWaits(device, sharer));
    bool saving = false;
    StartedHandvelle started = startWhileSaving(device, &saving);
    ::kill(started.pid, SIGKILL);
    (void)finishHandvelle(started);
    EXPECT_EQ(0, sharer.wait()) << "the sharing app never heard that the extension went away";
    leftOver = saving && writing(device);
    if (!leftOver) takeTheHandOver(device);
  }
  ASSERT_TRUE(leftOver) << "no run was killed while it saved";

  auto sharer = lwtest::spawnApp({device.root(), kPhotosApp, "ShareTwoFilesWithTheExtension"});
  EXPECT_EQ(0, runHandvelle(device.root()));
  EXPECT_EQ(0, sharer.wait());
  auto recorded = recordedPaths(device);
  ASSERT_TRUE(recorded);
  std::set<std::string> handedOver;
  for (const auto& path : *recorded) handedOver.insert(fs::path(path).filename().string());
  EXPECT_EQ(2u, handedOver.size());
  EXPECT_EQ(handedOver, groupFiles(device)) << "what the killed run left stays in the group";
}

}  // namespace
