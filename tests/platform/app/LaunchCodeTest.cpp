// Launch code: registered when the program loads, run at every app-process
// start in registration order, before the application object exists.

#include "platform/app/LaunchCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/ApplicationDelegate.h"
#include "platform/app/FileManager.h"
#include "platform/app/GroupContainers.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/AppProcessRunner.h"

namespace {

// What launch code saw at one app start. It is recorded there and checked after the starts are
// over, since launch code runs inside start().
struct Seen {
  std::string bundle;
  bool applicationExisted;
  bool groupContainerFound;
};

// Launch code has no caller to return results to, so it reports through these globals. Any app
// start in this program appends to them, so a test clears them before its own starts.
std::vector<std::string> gOrder;
std::vector<Seen> gSeen;

// Adds one entry to each list, while the second block adds to gOrder only. Three starts therefore
// give six names but three Seen entries.
PF_LAUNCH_CODE(testLaunchFirst) {
  pf::AppProcess& app = pf::AppProcess::require();
  gOrder.push_back("first");
  // Empty unless the starting app belongs to the group, so the same call gives different answers
  // for the two bundles below.
  auto group = pf::msg::NSFileManager::containerURLForSecurityApplicationGroupIdentifier(
      pf::msg::NSFileManager::defaultManager(pf::FileManager::runtimeClass()), "group.example.shared");
  gSeen.push_back({app.bundleIdentifier(), pf::Application::shared() != nullptr, group.has_value()});
}

PF_LAUNCH_CODE(testLaunchSecond) { gOrder.push_back("second"); }

TEST(LaunchCode, RunsInOrderAtEveryAppStartBeforeTheApplicationObject) {
  auto names = pf::launchCodeNames();
  auto first = std::find(names.begin(), names.end(), "testLaunchFirst");
  auto second = std::find(names.begin(), names.end(), "testLaunchSecond");
  ASSERT_NE(names.end(), first);
  EXPECT_LT(first, second) << "file order is registration order";

  lwtest::TempDevice device;
  // Only the host app is given the group; the other app has none and serves as the counterexample.
  ASSERT_TRUE(device->installApp({"com.example.host", {}, {"group.example.shared"}}).ok());
  ASSERT_TRUE(device->installApp({"com.example.other", {}, {}}).ok());
  gOrder.clear();
  gSeen.clear();
  // The host comes twice, to show that launch code runs again for a bundle already started in this
  // program.
  for (const char* bundle : {"com.example.host", "com.example.other", "com.example.host"}) {
    pf::AppProcess::start({device.shared(), bundle});
    pf::Application::main(nullptr);
    // Each start must be ended before the next. The third start again expects no application
    // object, so none may outlive this call.
    pf::AppProcess::end();
  }
  EXPECT_EQ((std::vector<std::string>{"first", "second", "first", "second", "first", "second"}), gOrder);
  // Stops the test here on a wrong count, because the lines below index the entries.
  ASSERT_EQ(3u, gSeen.size());
  EXPECT_EQ("com.example.host", gSeen[0].bundle);
  EXPECT_EQ("com.example.other", gSeen[1].bundle);
  for (const auto& seen : gSeen) EXPECT_FALSE(seen.applicationExisted);
  EXPECT_TRUE(gSeen[0].groupContainerFound) << "the app's group, through the file manager";
  EXPECT_FALSE(gSeen[1].groupContainerFound) << "not a member";
}

TEST(LaunchCode, ARefusedStartRunsNothing) {
  lwtest::TempDevice device;
  gOrder.clear();
  // This bundle was not installed on the device. The empty gOrder then shows that the start is
  // refused before any launch code runs.
  EXPECT_THROW(pf::AppProcess::start({device.shared(), "com.example.missing"}), pf::AppProcessError);
  EXPECT_TRUE(gOrder.empty());
}

TEST(ApplicationDelegateProtocol, IsRegisteredWithOptionalMethods) {
  namespace appDelegate = pf::msg::UIApplicationDelegate;
  pf::Protocol* p = pf::lookUpProtocol("UIApplicationDelegate");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(pf::applicationDelegateProtocol(), p);
  EXPECT_TRUE(p->conformsTo(pf::lookUpProtocol("NSObject")));
  // The first argument picks required (true) or optional (false) methods.
  EXPECT_TRUE(p->methodDescriptions(true, true).empty()) << "nothing is required";
  std::vector<std::string> optional;
  for (const auto& method : p->methodDescriptions(false, true)) optional.push_back(pf::selName(method.name));
  for (const std::string& name :
       {appDelegate::applicationDidFinishLaunching.name(), appDelegate::applicationDidBecomeActive.name(),
        appDelegate::applicationWillResignActive.name(), appDelegate::applicationWillTerminate.name()})
    EXPECT_NE(optional.end(), std::find(optional.begin(), optional.end(), name)) << name;
  EXPECT_TRUE(p->methodDescription(appDelegate::applicationOpenURLOptions.sel(), false, true));
}

}  // namespace
