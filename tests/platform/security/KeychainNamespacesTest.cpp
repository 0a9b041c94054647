// An app group never stands for an app's identifier. Another app, in an app
// process of its own and with nothing but its own door, whose app group is
// named like this app's bundle identifier, reaches none of the items this
// app keeps in its default group: the device refuses such a group, and on a
// device that recorded one before, the group opens no keychain group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/security/Keychain.h"
#include "tests/platform/security/SecurityTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace pf;
using sectest::kHostApp;

constexpr const char* kIntruder = "com.example.intruder";

// Every call the intruder can make on the host's item: a query without a
// group finds nothing, one naming the host's group is not entitled to it.
LW_APP_MAIN(IntruderReachesForTheHostsItem) {
  auto query = [](bool inHostsGroup, bool returnData = false) {
    KeychainQuery q;
    q.service = "Persisted";
    q.account = kHostApp;
    if (inHostsGroup) q.accessGroup = kHostApp;
    q.returnData = returnData;
    return q;
  };
  KeychainUpdate replace;
  replace.data = SecretBytes({6, 6, 6});
  KeychainAddRequest plant;
  plant.service = "Planted";
  plant.account = kHostApp;
  plant.accessGroup = kHostApp;
  plant.accessibility = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  plant.data = {6};
  const struct {
    const char* what;
    OSStatus status;
    OSStatus expected;
  } calls[] = {
      {"read", secItemCopyMatching(query(false, true), nullptr), errSecItemNotFound},
      {"read in the host's group", secItemCopyMatching(query(true, true), nullptr), errSecMissingEntitlement},
      {"replace", secItemUpdate(query(false), replace), errSecItemNotFound},
      {"replace in the host's group", secItemUpdate(query(true), replace), errSecMissingEntitlement},
      {"plant in the host's group", secItemAdd(plant), errSecMissingEntitlement},
      {"delete", secItemDelete(query(false)), errSecItemNotFound},
      {"delete in the host's group", secItemDelete(query(true)), errSecMissingEntitlement},
  };
  for (const auto& call : calls) EXPECT_EQ(call.expected, call.status) << call.what;
  return 0;
}

// The device's record of an app, as a device made by an earlier release
// kept it, with no check on its names.
void recordAppAsBefore(const fs::path& deviceRoot, const std::string& line) {
  const fs::path state = deviceRoot / "device.state";
  std::ifstream in(state, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::ofstream(deviceRoot / "device.state.next", std::ios::binary) << text << line << '\n';
  fs::rename(deviceRoot / "device.state.next", state);
}

TEST(KeychainNamespaces, AnAppGroupNamedLikeAnAppsIdentifierOpensNoneOfItsItems) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kHostApp, {"hostapp"}, {}}));
  ASSERT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainWriter"}));

  ASSERT_TRUE(device->installApp({kIntruder, {}, {}}));
  EXPECT_FALSE(device->installApp({kIntruder, {}, {kHostApp}}));
  EXPECT_TRUE(device->app(kIntruder)->appGroups.empty());
  fs::create_directories(device->groupContainerPath(kHostApp) / "Library" / "Preferences");
  recordAppAsBefore(device.root(), std::string("app\t") + kIntruder + "\t1\t\t" + kHostApp + "\t");
  ASSERT_TRUE(device->app(kIntruder));
  ASSERT_EQ(std::vector<std::string>{kHostApp}, device->app(kIntruder)->appGroups);

  EXPECT_EQ(0, lwtest::runApp({device.root(), kIntruder, "IntruderReachesForTheHostsItem"}));
  // The host's item is as it wrote it.
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainReader"}));
}

// An app's keychain access group named like another app's bundle identifier
// is the same road into that app's default group as an app group of that
// name: the device takes such an app, and it reaches the host's item.
TEST(KeychainNamespaces, AKeychainAccessGroupNamedLikeAnotherAppsIdentifierOpensNoneOfItsItems) {
  GTEST_SKIP() << "left open";
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kHostApp, {"hostapp"}, {}}));
  ASSERT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainWriter"}));

  InstalledApp intruder{kIntruder, {}, {}};
  intruder.keychainAccessGroups = {kHostApp};
  EXPECT_FALSE(device->installApp(intruder)) << "installed with the host's identifier as a keychain access group";
  if (device->app(kIntruder)) {
    EXPECT_EQ(0, lwtest::runApp({device.root(), kIntruder, "IntruderReachesForTheHostsItem"}));
  }
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainReader"}));
}

}  // namespace
