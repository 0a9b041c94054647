#include "platform/device/Device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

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
  for (const fs::path& root : {base / "phnoe", base / "empty", base / "half"}) {
    auto device = pf::Device::open(root, pf::Device::Missing::Refuse);
    ASSERT_FALSE(device) << root;
    EXPECT_TRUE(device.error().isNotFound()) << root;
    EXPECT_EQ("IOError: no device in this folder: No such file or directory", device.error().description()) << root;
  }
  // A file where the device's folder goes is said to be one.
  auto file = pf::Device::open(base / "file", pf::Device::Missing::Refuse);
  ASSERT_FALSE(file);
  EXPECT_EQ(ENOTDIR, file.error().systemError);
  EXPECT_EQ("IOError: a device is a folder, and this is a file: Not a directory", file.error().description());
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

// App groups and app identifiers (bundle identifiers, keychain access
// groups) never share a name, either way round, against every app the device
// knows (a removed one too): a refused install is a failure that leaves the
// device as it was. What the project's own installers put on a device (a
// group shared by its members, a shared keychain access group, an app
// installed again, the share extension beside its app) still installs.
TEST(DeviceApps, AnAppGroupNeverTakesTheNameOfAnAppsIdentifier) {
  lwtest::TempDevice device;
  ASSERT_TRUE(
      (device->installApp({"com.example.host", {}, {"group.example.shared"}, true, {"TEAM.com.example.keys"}})));
  ASSERT_TRUE((device->installApp({"com.example.gone", {}, {"group.example.gone"}})));
  ASSERT_TRUE(device->setAppPresent("com.example.gone", false));
  const std::vector<pf::InstalledApp> before = device->apps();
  const struct {
    const char* what;
    pf::InstalledApp app;
  } refused[] = {
      {"a group named like an app's bundle identifier", {"com.example.x", {}, {"com.example.host"}}},
      {"a group named like an app's keychain access group", {"com.example.x", {}, {"TEAM.com.example.keys"}}},
      {"a group named like a removed app", {"com.example.x", {}, {"group.example.x", "com.example.gone"}}},
      {"a group named like its own bundle identifier", {"com.example.x", {}, {"com.example.x"}}},
      {"a group named like its own keychain access group", {"com.example.x", {}, {"TEAM.x"}, true, {"TEAM.x"}}},
      {"a bundle identifier named like an app group", {"group.example.shared", {}, {}}},
      {"a bundle identifier named like a removed app's group", {"group.example.gone", {}, {}}},
      {"a keychain access group named like an app group", {"com.example.x", {}, {}, true, {"group.example.shared"}}},
      {"an app installed again with a group named like another app",
       {"com.example.host", {}, {"group.example.shared", "com.example.gone"}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(device->nameClash(c.app));
    const bool known = device->app(c.app.bundleIdentifier).has_value();
    const pf::Status installed = device->installApp(c.app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(pf::StatusCode::IllegalArgument, installed.error().code);
    EXPECT_TRUE(known || !fs::exists(device->appContainerPath(c.app.bundleIdentifier)));
    for (const char* group : {"group.example.x", "TEAM.x"})
      EXPECT_FALSE(fs::exists(device->groupContainerPath(group))) << group;
    const std::vector<pf::InstalledApp> after = device->apps();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i].bundleIdentifier, after[i].bundleIdentifier);
      EXPECT_EQ(before[i].appGroups, after[i].appGroups);
      EXPECT_EQ(before[i].keychainAccessGroups, after[i].keychainAccessGroups);
    }
  }
  const struct {
    const char* what;
    pf::InstalledApp app;
  } accepted[] = {
      {"a member of a group", {"com.example.member", {}, {"group.example.shared"}}},
      {"an app sharing a keychain access group", {"com.example.keys", {}, {}, true, {"TEAM.com.example.keys"}}},
      {"an app installed again", {"com.example.host", {}, {"group.example.shared"}, true, {"TEAM.com.example.keys"}}},
      {"a removed app installed again", {"com.example.gone", {}, {"group.example.gone"}}},
      {"the client app", {"com.quorvane.fieldhand", {"lanternway"}, {}}},
      {"the share extension's app", {"org.example.sketchpad", {"veskmobileinhouse"}, {"group.com.quarniset.vesk"}}},
      {"the share extension", {"com.quarniset.vesk.Handvelle", {}, {"group.com.quarniset.vesk"}}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(device->nameClash(c.app));
    EXPECT_TRUE(device->installApp(c.app));
  }
}

// A new app group's name starts with "group.", as on the OS, so that a group
// never takes the name of an app installed after it; a group that a device
// saved before this rule holds stays usable (its app installs again, other
// apps join it).
TEST(DeviceApps, ANewAppGroupStartsWithGroupAndAKnownOneStaysUsable) {
  lwtest::TempDevice device;
  const struct {
    const char* what;
    pf::InstalledApp app;
    bool installs;
  } rows[] = {
      {"a group named like an app not installed yet", {"com.example.early", {}, {"com.example.later"}}, false},
      {"a group of one word", {"com.example.early", {}, {"shared"}}, false},
      {"a group in another case", {"com.example.early", {}, {"Group.example"}}, false},
      {"a new group beside a good one", {"com.example.early", {}, {"group.example", "example.shared"}}, false},
      {"the app named like the refused group", {"com.example.later", {}, {}}, true},
      {"a group of the form", {"com.example.early", {}, {"group.com.example.later"}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(!device->nameClash(row.app), row.installs);
    const pf::Status installed = device->installApp(row.app);
    EXPECT_EQ(installed.ok(), row.installs);
    if (!row.installs) {
      EXPECT_EQ(pf::StatusCode::IllegalArgument, installed.error().code);
      for (const std::string& group : row.app.appGroups) {
        if (!group.starts_with("group.")) {
          EXPECT_FALSE(fs::exists(device->groupContainerPath(group))) << group;
        }
      }
    }
  }
  // A device saved before the rule: its record holds a group of another form.
  std::ofstream(device.root() / "device.state", std::ios::app) << "app\tcom.example.old\t1\t\tlegacy.shared\t\n";
  ASSERT_TRUE(device->app("com.example.old"));
  EXPECT_TRUE(device->installApp({"com.example.old", {}, {"legacy.shared"}}));
  EXPECT_TRUE(device->installApp({"com.example.joiner", {}, {"legacy.shared"}}));
  EXPECT_EQ(device->app("com.example.joiner")->appGroups, std::vector<std::string>{"legacy.shared"});
}

// A new app group's name is "group." and an identifier of letters, digits,
// "-" and ".", as the OS takes it: no empty one, no space, backslash or other
// sign that makes a name look like another's. A group the device knows
// already stays usable, and the longest names the tools install still do.
TEST(DeviceApps, ANewAppGroupIsGroupAndAnIdentifier) {
  lwtest::TempDevice device;
  const std::string longest = "group." + std::string(227, 'x');  // 233 bytes
  const struct {
    std::string group;
    bool installs;
  } rows[] = {
      {"group.", false},
      {"group.example.shared ", false},
      {" group.example.shared", false},
      {"group.example shared", false},
      {"group.example\\shared", false},
      {"group.example\\", false},
      {"group.example_shared", false},
      {"group.ex\xc3\xa4mple", false},
      {"group.example;shared", false},
      {"group.example'", false},
      {"group.example\"", false},
      {"group.example.shared", true},
      {"group.com.quarniset.vesk", true},
      {"group.a", true},
      {"group.Example-1.two", true},
      {longest.substr(0, 232), true},
      {longest, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.group);
    const pf::InstalledApp app{"com.example.member", {}, {row.group}};
    EXPECT_EQ(!device->nameClash(app), row.installs);
    EXPECT_EQ(device->installApp(app).ok(), row.installs);
    if (!row.installs) {
      EXPECT_FALSE(fs::exists(device->groupContainerPath(row.group)));
    }
  }
  // A device saved before the rule: its record holds such a group.
  std::ofstream(device.root() / "device.state", std::ios::app) << "app\tcom.example.old\t1\t\tgroup.old shared\t\n";
  EXPECT_TRUE(device->installApp({"com.example.old", {}, {"group.old shared"}}));
  EXPECT_TRUE(device->installApp({"com.example.joiner", {}, {"group.old shared"}}));
}

// A keychain access group stays with the team of the apps that list it (the
// stand-in has no signing identities: an app's team is its bundle identifier
// less the last label, pf::teamOfApp): an app of another team that names a
// known app's identifier (its bundle identifier or a keychain access group)
// as one of its own is refused, whichever of the two comes first, and so is
// an app named like another team's keychain access group. Apps of one team
// share their groups; what the project's installers put on a device installs.
TEST(DeviceApps, AKeychainAccessGroupStaysWithItsTeam) {
  lwtest::TempDevice device;
  ASSERT_TRUE(
      (device->installApp({"com.example.host", {}, {"group.example.shared"}, true, {"TEAM.com.example.keys"}})));
  ASSERT_TRUE((device->installApp({"com.example.gone", {}, {}, true, {"TEAM.com.example.gone"}})));
  ASSERT_TRUE(device->setAppPresent("com.example.gone", false));
  const struct {
    const char* what;
    pf::InstalledApp app;
    bool installs;
  } rows[] = {
      {"another team lists a group", {"org.other.peer", {}, {}, true, {"TEAM.com.example.keys"}}, false},
      {"another team lists it second",
       {"org.other.peer", {}, {}, true, {"org.other.keys", "TEAM.com.example.keys"}},
       false},
      {"another team lists a removed app's group", {"org.other.peer", {}, {}, true, {"TEAM.com.example.gone"}}, false},
      {"another team lists an app's identifier", {"org.other.peer", {}, {}, true, {"com.example.host"}}, false},
      {"another team is named like a group", {"TEAM.com.example.keys", {}, {}}, false},
      {"an app without a team lists a group", {"peer", {}, {}, true, {"TEAM.com.example.keys"}}, false},
      {"another team with a group of its own", {"org.other.peer", {}, {}, true, {"org.other.keys"}}, true},
      {"an app of that team named like its group", {"org.other.keys", {}, {}}, true},
      {"the same team shares a group", {"com.example.keys", {}, {}, true, {"TEAM.com.example.keys"}}, true},
      {"the same team lists an app's identifier", {"com.example.ext", {}, {}, true, {"com.example.host"}}, true},
      {"the same team lists a removed app's group",
       {"com.example.back", {}, {}, true, {"TEAM.com.example.gone"}},
       true},
      {"an app installed again",
       {"com.example.host", {}, {"group.example.shared"}, true, {"TEAM.com.example.keys"}},
       true},
      {"the client app", {"com.quorvane.fieldhand", {"lanternway"}, {}}, true},
      {"the share extension", {"com.quarniset.vesk.Handvelle", {}, {"group.com.quarniset.vesk"}}, true},
      {"another team's group, then the first team joins it",
       {"com.example.late", {}, {}, true, {"org.other.keys"}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<pf::InstalledApp> before = device->apps();
    EXPECT_EQ(!device->nameClash(row.app), row.installs);
    const pf::Status installed = device->installApp(row.app);
    EXPECT_EQ(installed.ok(), row.installs);
    if (row.installs) continue;
    if (!installed.ok()) {
      EXPECT_EQ(pf::StatusCode::IllegalArgument, installed.error().code);
    }
    EXPECT_EQ(before.size(), device->apps().size());
  }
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
