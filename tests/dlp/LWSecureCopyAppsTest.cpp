// Three app processes of the SDK on one device share the general pasteboard:
// A copies under the whitelist policy naming B, whose key the test computes
// with OpenSSL's HMAC; B pastes A's text; C, not in the keybag, gets the
// system reader's answer; under policy 0 B's copy is refused and reported
// once and the pasteboard keeps A's item.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "platform/app/AppProcess.h"
#include "platform/device/PasteboardStore.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace pm = pf::msg::UIPasteboard;
using cliptest::ClipboardHost;
using cliptest::HostOptions;

constexpr const char* kAppA = "com.example.a";
constexpr const char* kAppB = "com.example.b";
constexpr const char* kAppC = "com.other.c";
constexpr const char* kAppWithoutSdk = "com.plain.d";

bool holdsSecureItem() { return pm::dataForPasteboardType(ClipboardHost::real(), kLWSecureCopyType).has_value(); }

LW_APP_MAIN(ClipAppACopies) {
  ClipboardHost host(HostOptions{.policy = 2, .keys = {{kAppB, cliptest::securePasteboardKeyFor(kAppB)}}});
  pm::setString(ClipboardHost::general(), std::string("from A"));
  EXPECT_TRUE(holdsSecureItem());
  EXPECT_FALSE(pm::string(ClipboardHost::real()).has_value());
  EXPECT_EQ(pm::string(ClipboardHost::general()), "from A");
  return 0;
}

LW_APP_MAIN(ClipAppBPastes) {
  ClipboardHost host(HostOptions{.policy = 2});
  EXPECT_EQ(pm::string(ClipboardHost::general()), "from A");
  EXPECT_TRUE(pm::hasStrings(ClipboardHost::general()));
  return 0;
}

LW_APP_MAIN(ClipAppCIsNotInTheKeybag) {
  ClipboardHost host(HostOptions{.policy = 2});
  EXPECT_EQ(pm::string(ClipboardHost::general()), std::nullopt);
  EXPECT_TRUE(host.log().contains("Keybag does not have the key for this app. Cannot decrypt payload data."));
  return 0;
}

LW_APP_MAIN(ClipAppBRefused) {
  ClipboardHost host(HostOptions{.policy = 0});
  pm::setString(ClipboardHost::general(), std::string("from B"));
  EXPECT_EQ(host.copyRefusals(), 1);
  EXPECT_TRUE(holdsSecureItem());
  EXPECT_EQ(pm::string(ClipboardHost::general()), std::nullopt);  // reads pass through: no plain text
  return 0;
}

// An app without the SDK: no engine, no exchanged pasteboard; it reads the
// general pasteboard as the system answers.
LW_APP_MAIN(ClipAppWithoutSdkReadsNothingOfA) {
  pf::Id general = pf::Pasteboard::general();
  EXPECT_EQ(pm::string(general), std::nullopt);
  for (const pf::PasteboardItem& item : pm::items(general))
    for (const auto& [type, data] : item.entries())
      EXPECT_EQ(std::string(data.begin(), data.end()).find("from A"), std::string::npos) << type;
  const auto file = pf::PasteboardStore::of(pf::AppProcess::require().device())->fileFor(pf::PasteboardKey::general());
  std::ifstream in(file, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("from A"), std::string::npos);
  return 0;
}

LW_APP_MAIN(ClipAppACopiesUnderPolicy1) {
  ClipboardHost host(HostOptions{.policy = 1});
  pm::setString(ClipboardHost::general(), std::string("plain from A"));
  EXPECT_FALSE(holdsSecureItem());
  return 0;
}

LW_APP_MAIN(ClipAppWithoutSdkReadsThePlainCopy) {
  EXPECT_EQ(pm::string(pf::Pasteboard::general()), "plain from A");
  return 0;
}

TEST(SecureCopyApps, OnlyTheManagedAppsThePolicyNamesOpenTheItem) {
  lwtest::TempDevice device;
  for (const char* app : {kAppA, kAppB, kAppC, kAppWithoutSdk}) ASSERT_TRUE(device->installApp({app, {}, {}}).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppA, "ClipAppACopies"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppB, "ClipAppBPastes"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppC, "ClipAppCIsNotInTheKeybag"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppWithoutSdk, "ClipAppWithoutSdkReadsNothingOfA"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppB, "ClipAppBRefused"}));
}

// Under policy 1 a copy is plain: the app without the SDK reads it.
TEST(SecureCopyApps, UnderPolicy1AnAppWithoutTheSdkReadsTheCopy) {
  lwtest::TempDevice device;
  for (const char* app : {kAppA, kAppWithoutSdk}) ASSERT_TRUE(device->installApp({app, {}, {}}).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppA, "ClipAppACopiesUnderPolicy1"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kAppWithoutSdk, "ClipAppWithoutSdkReadsThePlainCopy"}));
}

}  // namespace
