/*
 * Checks how an app process starts, ends and reports its result, and how marks on files are kept.
 * The first tests run pf::AppProcess inside the test process, where one app at a time can be
 * current, so a test that starts one has to end it. The LW_APP_MAIN bodies run in child processes
 * instead: the runner test picks them by name and reads their outcome from the exit status, once
 * for freshly started children and once for children of a fork server. Memory is not shared with
 * those children, which gBodiesRun proves, so results travel through exit statuses and files on
 * the device.
 */
#include "platform/app/AppProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files/FileMarks.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;

TEST(AppProcess, RefusesToStartWithoutAContainer) {
  // Each start meets one more condition than the one before, so each throw has a cause of its own.
  // The last checks make sure that no failed start left a current app behind.
  lwtest::TempDevice device;
  pf::AppProcessConfig config;
  EXPECT_THROW(pf::AppProcess::start(config), pf::AppProcessError);  // no device
  config.device = device.shared();
  EXPECT_THROW(pf::AppProcess::start(config), pf::AppProcessError);  // no bundle identifier
  config.bundleIdentifier = "com.example.missing";
  EXPECT_THROW(pf::AppProcess::start(config), pf::AppProcessError);  // not installed
  EXPECT_TRUE((device->installApp({"com.example.gone", {}, {}})).ok());
  // The app stays installed but is marked as not present, which has to block a start just as a
  // missing installation does.
  EXPECT_TRUE((device->setAppPresent("com.example.gone", false)).ok());
  config.bundleIdentifier = "com.example.gone";
  EXPECT_THROW(pf::AppProcess::start(config), pf::AppProcessError);  // not present
  EXPECT_EQ(nullptr, pf::AppProcess::current());
  EXPECT_THROW(pf::homeDirectory(), pf::AppProcessError);
}

TEST(AppProcess, ContainerInfoExitHookAndEnd) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {"hostapp"}, {"group.example.shared"}})).ok());
  pf::AppProcessConfig config{device.shared(), "com.example.host"};
  config.environment = {{"LW_SENSITIVE_DATA_MAX_LIFETIME", "5"}};
  auto& app = pf::AppProcess::start(config);
  // The refused second start must leave the first app in place, as the next check shows.
  EXPECT_THROW(pf::AppProcess::start(config), pf::AppProcessError);  // one at a time

  EXPECT_EQ(&app, pf::AppProcess::current());
  EXPECT_EQ(device->appContainerPath("com.example.host"), app.container().home);
  EXPECT_EQ(app.container().home, pf::homeDirectory());
  for (const auto& dir :
       {app.container().documents, app.container().applicationSupport, app.container().caches, app.container().tmp})
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_TRUE(app.container().contains(app.container().documents / "a.txt"));
  // Documents lies directly in the home directory, so two steps up lead to the parent of home. A
  // plain prefix comparison would accept this path; contains() has to resolve the dots first.
  EXPECT_FALSE(app.container().contains(app.container().documents / ".." / ".." / "x"));
  EXPECT_EQ("host", app.processName());
  EXPECT_EQ(::getpid(), app.processIdentifier());
  EXPECT_EQ("5", app.environment().at("LW_SENSITIVE_DATA_MAX_LIFETIME"));
  EXPECT_EQ(device->groupContainerPath("group.example.shared"), app.groupContainer("group.example.shared"));
  // A group that the app was not installed with gives an empty path and no exception, so callers
  // have to test for it.
  EXPECT_TRUE(app.groupContainer("group.other").empty());

  int exited = -1;
  // With a hook in place exit() hands over the status and returns, which lets the test carry on
  // after exit(3).
  app.setExitHook([&](int status) { exited = status; });
  app.exit(3);
  EXPECT_EQ(3, exited);

  int ended = 0;
  pf::AppProcess::addEndHandler([&] { ++ended; });
  // Runs the handlers and clears the current app, so that a later test in this process can start
  // its own. A second end() finds no app and does not run the handler again.
  pf::AppProcess::end();
  EXPECT_EQ(1, ended);
  EXPECT_EQ(nullptr, pf::AppProcess::current());
  pf::AppProcess::end();  // nothing runs
  EXPECT_EQ(1, ended);
}

TEST(FileMarks, ProtectionBackupImmutableAndCreationDate) {
  auto dir = lwtest::makeTempDirectory("lw-marks");
  fs::path file = dir / "a.bin";
  std::ofstream(file) << "x";
  // A file that was never marked gives no value, which is different from having some default
  // class.
  EXPECT_FALSE(pf::filemarks::protectionClass(file));
  pf::Status bogus = pf::filemarks::setProtectionClass(file, "Bogus");
  ASSERT_FALSE(bogus);
  EXPECT_EQ("IllegalArgument", bogus.error().name);
  pf::Status set = pf::filemarks::setProtectionClass(file, pf::kFileProtectionComplete);
  EXPECT_TRUE(set) << set.description();
  EXPECT_TRUE(pf::filemarks::setExcludedFromBackup(file, true));
  // The immutable mark does not block the steps below: the date is still set, the file is renamed,
  // other marks change and the directory is removed.
  EXPECT_TRUE(pf::filemarks::setImmutable(file, true));
  auto date = pf::filemarks::Clock::time_point(std::chrono::seconds(1000000000));
  EXPECT_TRUE(pf::filemarks::setCreationDate(file, date));

  // The rename goes through std::filesystem and tells pf nothing, so the marks cannot be filed
  // under the path.
  fs::rename(file, dir / "b.bin");  // marks follow the item
  file = dir / "b.bin";
  EXPECT_EQ(pf::kFileProtectionComplete, pf::filemarks::protectionClass(file).value_or(""));
  EXPECT_TRUE(pf::filemarks::excludedFromBackup(file));
  EXPECT_TRUE(pf::filemarks::immutable(file));
  EXPECT_EQ(date, pf::filemarks::creationDate(file));

  std::ofstream(dir / "c.bin") << "y";
  EXPECT_TRUE(pf::filemarks::copyMarks(file, dir / "c.bin"));
  EXPECT_TRUE(pf::filemarks::excludedFromBackup(dir / "c.bin"));
  EXPECT_TRUE(pf::filemarks::setExcludedFromBackup(file, false));
  EXPECT_FALSE(pf::filemarks::excludedFromBackup(file));
  EXPECT_TRUE(pf::filemarks::creationDate(dir / "c.bin"));
  fs::remove_all(dir);
}

int gBodiesRun = 0;

// Checks both kinds of environment: STEP is read from the app's own table, the other variable from
// the operating system through getenv. The file named after the process id gives the parent
// something to count.
LW_APP_MAIN(CountsItsOwnRuns) {
  ++gBodiesRun;  // a fresh process starts at 0 every time
  auto& app = lwtest::currentApp();
  EXPECT_EQ(1, gBodiesRun);
  EXPECT_EQ("second", app.environment().at("STEP"));
  const char* variable = std::getenv("LW_TEST_OS_VARIABLE");
  EXPECT_EQ("os", std::string(variable ? variable : "<unset>"));
  EXPECT_NE(std::to_string(::getppid()), "");
  std::ofstream(app.container().documents / ("run-" + std::to_string(::getpid()))) << "x";
  return 0;
}

// Returns 0 on purpose, so that only the failed expectation can turn the child's result into
// something other than 0.
LW_APP_MAIN(FailsAnExpectation) {
  EXPECT_EQ(1, 2) << "expected failure inside a child app";
  return 0;
}

LW_APP_MAIN(ReturnsSeven) { return 7; }

// Children started afresh and children forked from the fork server behave
// alike.
TEST(AppProcessRunner, ChildrenStartFreshAndReportFailures) {
  lwtest::AppForkServer server;
  struct Runner {
    const char* name;
    std::function<int(const lwtest::AppLaunch&)> run;
  };
  const Runner runners[] = {{"started", [](const lwtest::AppLaunch& launch) { return lwtest::runApp(launch); }},
                            {"forked", [&](const lwtest::AppLaunch& launch) { return server.runApp(launch); }}};
  for (const Runner& runner : runners) {
    SCOPED_TRACE(runner.name);
    lwtest::TempDevice device;
    EXPECT_TRUE((device->installApp({"com.example.host", {}, {}})).ok());
    lwtest::AppLaunch counting{device.root(), "com.example.host", "CountsItsOwnRuns", {{"STEP", "second"}}};
    counting.osEnvironment = {{"LW_TEST_OS_VARIABLE", "os"}};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0, runner.run(counting));
    // The children raised their own copies of the counter; the one in this process must not move,
    // for forked children either.
    EXPECT_EQ(0, gBodiesRun);
    // Two runs under two process ids leave two files, and nothing else may be in Documents.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(device->appContainerPath("com.example.host") / "Documents"),
                               fs::directory_iterator{}));
    EXPECT_EQ(7, runner.run({device.root(), "com.example.host", "ReturnsSeven"}));
    lwtest::AppLaunch failing{device.root(), "com.example.host", "FailsAnExpectation"};
    failing.quiet = true;
    EXPECT_NE(0, runner.run(failing));
    failing.bundleIdentifier = "com.example.missing";
    // Changes the entry as well, to one that passed above. The missing app is then the cause of
    // the failure, not a failing expectation in the body.
    failing.entry = "CountsItsOwnRuns";
    EXPECT_NE(0, runner.run(failing));
  }
  // The variable was meant for the children and must not leak into the process that launched them.
  EXPECT_EQ(nullptr, std::getenv("LW_TEST_OS_VARIABLE"));
  // An app started beside others is waited for later.
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.host", {}, {}})).ok());
  // Returns a handle without waiting. The server then runs a second app to its end, and the first
  // one's status has to be kept until waitApp asks for it. Asking again gives -1.
  int started = server.startApp({device.root(), "com.example.host", "ReturnsSeven"});
  EXPECT_EQ(7, server.runApp({device.root(), "com.example.host", "ReturnsSeven"}));
  EXPECT_EQ(7, server.waitApp(started));
  EXPECT_EQ(-1, server.waitApp(started)) << "waited for once";
}

}  // namespace
