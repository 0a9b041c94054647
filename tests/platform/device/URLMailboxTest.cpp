#include "platform/device/URLMailbox.h"

#include <gtest/gtest.h>

#include "platform/device/DarwinNotifyCenter.h"
#include "tests/support/AppProcessRunner.h"

namespace {

int gObserver;

TEST(URLMailbox, KeepsURLsInOrderAndHandsEachOutOnce) {
  lwtest::TempDevice device;
  std::vector<std::string> posted;
  device->notifyCenter().addObserver(&gObserver, pf::URLMailbox::notificationName("com.example.client"),
                                     [&](const std::string& name) { posted.push_back(name); });
  pf::URLMailbox mailbox(device.root());
  EXPECT_TRUE(mailbox.takeAll("com.example.client").empty());
  mailbox.deposit("com.example.client", {"lanternway:///checkIn?appPubKey=AAA&bks=BBB", "com.example.host"});
  mailbox.deposit("com.example.client", {"lanternway:///logs", "com.example.other"});
  EXPECT_EQ(2u, posted.size());

  auto waiting = mailbox.peek("com.example.client");
  ASSERT_EQ(2u, waiting.size());
  auto taken = pf::URLMailbox(device.root()).takeAll("com.example.client");
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ("lanternway:///checkIn?appPubKey=AAA&bks=BBB", taken[0].url);
  EXPECT_EQ("com.example.host", taken[0].sourceApplication);
  EXPECT_EQ("lanternway:///logs", taken[1].url);
  EXPECT_TRUE(mailbox.takeAll("com.example.client").empty());
  EXPECT_TRUE(mailbox.peek("com.example.other").empty());
}

TEST(URLMailbox, RefusesBadInput) {
  lwtest::TempDevice device;
  pf::URLMailbox mailbox(device.root());
  EXPECT_THROW(mailbox.deposit("../x", {"a://b", "c"}), std::invalid_argument);
  EXPECT_THROW(mailbox.deposit("com.example.x", {"a://b\nsource\tevil", "c"}), std::invalid_argument);
  EXPECT_TRUE(mailbox.peek("com.example.x").empty());
}

}  // namespace
