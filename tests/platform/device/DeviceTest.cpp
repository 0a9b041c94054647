#include "platform/device/Device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"

namespace {

namespace fs = std::filesystem;

TEST(DeviceVersion, ComparesNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"9.0", "10.0", -1}, {"10.0", "9.3.5", 1},  {"11", "11.0", 0},  {"11.0.1", "11.0", 1},
      {"6.0", "6", 0},     {"17.4", "17.10", -1}, {"8.0", "7.99", 1}, {"", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, pf::Device::compareVersions(c.a, c.b)) << c.a << " vs " << c.b;
    EXPECT_EQ(-c.expected, pf::Device::compareVersions(c.b, c.a)) << c.b << " vs " << c.a;
  }
}

TEST(DeviceSettings, PersistAndAreSharedByRoot) {
  lwtest::TempDevice device;
  EXPECT_EQ(device.shared(), lwtest::openDevice(device.root()));
  EXPECT_EQ("17.0", device->systemVersion());
  EXPECT_TRUE((device->setSystemVersion("10.3")).ok());
  EXPECT_TRUE(device->systemVersionAtLeast("9.0"));
  EXPECT_FALSE(device->systemVersionAtLeast("11.0"));
  EXPECT_THROW(device->setSystemVersion("ten"), std::invalid_argument);

  EXPECT_FALSE(device->passcodeSet());
  EXPECT_FALSE(device->biometricsSet());
  EXPECT_TRUE((device->setPasscodeSet(true)).ok());
  EXPECT_TRUE((device->setBiometricsSet(true)).ok());
  EXPECT_TRUE((device->scriptAuthenticationOutcome(pf::AuthenticationOutcome::UserCancelled)).ok());
  EXPECT_TRUE((device->scriptOpenURL("LanternWay", pf::OpenURLOutcome::Refused)).ok());
  EXPECT_TRUE((device->setLocked(true)).ok());

  // The state lives in the directory: read it as another process would.
  std::ifstream file(device.root() / "device.state");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(std::string::npos, text.find("passcodeSet\t1"));
  EXPECT_TRUE(device->passcodeSet());
  EXPECT_TRUE(device->biometricsSet());
  EXPECT_TRUE(device->locked());
  EXPECT_EQ(pf::AuthenticationOutcome::UserCancelled, device->authenticationOutcome());
  EXPECT_EQ(pf::OpenURLOutcome::Refused, device->openURLOutcome("lanternway"));
  EXPECT_EQ(pf::OpenURLOutcome::Opened, device->openURLOutcome("other"));
}

// A folder the host cannot make into a device answers the host's failure.
TEST(DeviceOpen, AFolderThatCannotBeMadeAnswersTheHostsFailure) {
  const fs::path base = lwtest::makeTempDirectory("lw-device-open");
  std::ofstream(base / "file") << "not a folder";
  fs::create_directories(base / "broken");
  std::ofstream(base / "broken" / "keychain") << "not a folder";
  // A file stands where a folder must be: above the root, or below it.
  for (const fs::path& root : {base / "file" / "phone", base / "broken"}) {
    auto device = pf::Device::open(root);
    ASSERT_FALSE(device) << root;
    EXPECT_EQ(pf::StatusCode::IOError, device.error().code) << root;
    EXPECT_EQ(EEXIST, device.error().systemError) << root;
  }
  EXPECT_TRUE(pf::Device::open(base / "phone"));
  fs::remove_all(base);
}

// An app opens the device it is launched on: a mistyped path, an empty folder
// or a file is refused and stays as it was, while a device made before opens.
TEST(DeviceOpen, AnAppIsRefusedAFolderWithoutADevice) {
  const fs::path base = lwtest::makeTempDirectory("lw-device-refuse");
  fs::create_directories(base / "empty");
  std::ofstream(base / "file") << "not a folder";
  fs::create_directories(base / "half" / "Containers" / "Bundle");
  for (const fs::path& root : {base / "phnoe", base / "empty", base / "file", base / "half"}) {
    auto device = pf::Device::open(root, pf::Device::Missing::Refuse);
    ASSERT_FALSE(device) << root;
    EXPECT_TRUE(device.error().isNotFound()) << root;
    EXPECT_EQ("IOError: no device in this folder: No such file or directory", device.error().description()) << root;
  }
  EXPECT_FALSE(fs::exists(base / "phnoe"));
  EXPECT_TRUE(fs::is_empty(base / "empty"));
  EXPECT_FALSE(fs::exists(base / "half" / "run"));

  // A device made before opens: from the disk, and again as the same object.
  {
    auto made = pf::Device::open(base / "phone");
    ASSERT_TRUE(made);
  }
  auto opened = pf::Device::open(base / "phone", pf::Device::Missing::Refuse);
  ASSERT_TRUE(opened);
  auto again = pf::Device::open(base / "phone", pf::Device::Missing::Refuse);
  ASSERT_TRUE(again);
  EXPECT_EQ(*opened, *again);
  fs::remove_all(base);
}

TEST(DeviceApps, InstallFindBySchemeAndPresence) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({"com.example.client", {"lanternway", "LanternwayDC"}, {"group.example"}})).ok());
  EXPECT_TRUE((device->installApp({"com.example.host", {"lwcom.example.host"}, {"group.example"}})).ok());

  EXPECT_TRUE(fs::is_directory(device->appContainerPath("com.example.client") / "Library" / "Caches"));
  EXPECT_TRUE(fs::is_directory(device->groupContainerPath("group.example")));
  EXPECT_TRUE(fs::is_directory(device.root() / "keychain"));
  EXPECT_TRUE(fs::is_directory(device.root() / "pasteboard"));

  auto owner = device->appForScheme("lanternwaydc");
  ASSERT_TRUE(owner);
  EXPECT_EQ("com.example.client", owner->bundleIdentifier);
  EXPECT_EQ(2u, device->apps().size());
  EXPECT_FALSE(device->appForScheme("mailto"));

  EXPECT_TRUE((device->setAppPresent("com.example.client", false)).ok());
  EXPECT_FALSE(device->appForScheme("lanternway"));
  ASSERT_TRUE(device->app("com.example.client"));
  EXPECT_FALSE(device->app("com.example.client")->present);
  EXPECT_THROW(device->setAppPresent("com.example.none", true), std::invalid_argument);
}

TEST(DeviceApps, RefusesIdentifiersThatLeaveTheDevice) {
  lwtest::TempDevice device;
  for (const char* bad : {"", "..", "../evil", "a/b"})
    EXPECT_THROW(device->installApp({bad, {}, {}}), std::invalid_argument) << bad;
  EXPECT_THROW(device->installApp({"com.example.x", {"bad,scheme"}, {}}), std::invalid_argument);
  EXPECT_THROW(device->groupContainerPath("../group"), std::invalid_argument);
}

// An identifier the device's state cannot record is refused before any
// folder is made: a refused install leaves nothing behind.
TEST(DeviceApps, ARefusedInstallLeavesNothingBehind) {
  lwtest::TempDevice device;
  const pf::InstalledApp apps[] = {
      {"com.example\ttab", {}, {}},
      {"com.example\nline", {}, {}},
      {"com.example,comma", {}, {"group.example"}},
      {"com.example.x", {}, {"group.example"}, true, {"bad\tgroup"}},
  };
  for (const pf::InstalledApp& app : apps) {
    SCOPED_TRACE(app.bundleIdentifier);
    EXPECT_THROW(device->installApp(app), std::invalid_argument);
  }
  for (const char* folder : {"Containers/Data", "Containers/Bundle", "Containers/Shared"})
    EXPECT_TRUE(std::filesystem::is_empty(device.root() / folder)) << folder;
  EXPECT_TRUE(device->apps().empty());
}

TEST(DeviceServices, OneServicePerNamePerDevice) {
  lwtest::TempDevice device;
  int made = 0;
  std::function<std::shared_ptr<int>(pf::Device&)> make = [&](pf::Device&) {
    ++made;
    return std::make_shared<int>(42);
  };
  auto a = device->service<int>("keychain", make);
  auto b = device->service<int>("keychain", make);
  EXPECT_EQ(a, b);
  EXPECT_EQ(1, made);
}

// The device state is shared by every process on the device: a change
// rewrites it whole, so a crash at any step must leave the old or the new one.
TEST(DeviceState, ACrashAtAnyStepOfAChangeLeavesTheOldOrTheNewState) {
  lwtest::TempDevice device;
  int changed = 0;
  lwtest::forEachCrashPoint(
      [&] {
        fs::remove(device.root() / "device.state");
        ASSERT_TRUE(device->installApp({"com.example.host", {"hostapp"}, {}}));
      },
      [&] { (void)device->setLocked(true); },
      [&](const lwtest::CrashPoint& crash) {
        EXPECT_TRUE(device->app("com.example.host")) << "after " << crash.lastCall;  // never lost
        changed += device->locked();
      });
  EXPECT_GE(changed, 1);
}

// Another process changes the state by replacing its file: a reader here sees
// the change at its next read, however often it read the old one.
TEST(DeviceState, AReplacementByAnotherProcessIsSeenAtTheNextRead) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->setSystemVersion("10.3"));
  for (const char* version : {"9.1", "11.0", "9.2"}) {
    EXPECT_TRUE(device->systemVersionAtLeast("9.0"));
    EXPECT_TRUE(device->systemVersionAtLeast("9.0"));
    std::ofstream(device.root() / "device.state.next") << "set\tsystemVersion\t" << version << "\n";
    fs::rename(device.root() / "device.state.next", device.root() / "device.state");
    EXPECT_EQ(version, device->systemVersion());
  }
  ASSERT_TRUE(device->setSystemVersion("12.0"));  // and a change made here
  EXPECT_EQ("12.0", device->systemVersion());
}

TEST(DeviceState, AChangeThatCannotBeMadeIsReportedAndAnUnreadableStateAnswersTheDefaults) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->setPasscodeSet(true));
  pf::FaultInjectingEnv env;
  pf::ScopedEnv use(env);
  env.refuseLocks();
  pf::Status locked = device->setLocked(true);
  ASSERT_FALSE(locked);
  EXPECT_EQ(EWOULDBLOCK, locked.error().systemError);
  pf::SystemLogCapture log;
  EXPECT_FALSE(device->passcodeSet());  // the default, said so in the log
  EXPECT_TRUE(log.contains("the device state cannot be read"));
  env.refuseLocks(false);
  EXPECT_TRUE(device->passcodeSet());
  EXPECT_FALSE(device->locked());
}

}  // namespace
