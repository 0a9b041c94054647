/*
 * Checks the per-application mailbox that holds URLs until their receiver collects them. A deposit
 * leaves a file under run/urls/<identifier> in the device's folder and posts that identifier's
 * notification; peek lists what waits and takeAll also removes it. The tests build several mailbox
 * objects over one root, so what they share is the folder and not the object.
 */
#include "platform/device/URLMailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/device/DarwinNotifyCenter.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"

namespace {

namespace fs = std::filesystem;

// Only its address matters: it is the token that names the observer to the notification centre.
int gMailboxObserver;

TEST(URLMailbox, KeepsURLsInOrderAndHandsEachOutOnce) {
  lwtest::TempDevice device;
  std::vector<std::string> posted;
  device->notifyCenter().addObserver(&gMailboxObserver, pf::URLMailbox::notificationName("com.example.client"),
                                     [&](const std::string& name) { posted.push_back(name); });
  pf::URLMailbox mailbox(device.root());
  // An identifier without any deposits gives an empty list, not an error.
  EXPECT_TRUE(mailbox.takeAll("com.example.client")->empty());
  ASSERT_TRUE(
      mailbox.deposit("com.example.client", {"lanternway:///checkIn?appPubKey=AAA&bks=BBB", "com.example.host"}));
  ASSERT_TRUE(mailbox.deposit("com.example.client", {"lanternway:///logs", "com.example.other"}));
  // Two deposits give two notifications: they are not merged.
  EXPECT_EQ(2u, posted.size());

  auto waiting = mailbox.peek("com.example.client").value();
  ASSERT_EQ(2u, waiting.size());
  // A second mailbox object on the same root finds both URLs, so the state is on disk and the peek
  // above removed nothing.
  auto taken = pf::URLMailbox(device.root()).takeAll("com.example.client").value();
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ("lanternway:///checkIn?appPubKey=AAA&bks=BBB", taken[0].url);
  EXPECT_EQ("com.example.host", taken[0].sourceApplication);
  EXPECT_EQ("lanternway:///logs", taken[1].url);
  EXPECT_TRUE(mailbox.takeAll("com.example.client")->empty());
  // This identifier was only the source of a URL, and being a source puts nothing in its own
  // mailbox.
  EXPECT_TRUE(mailbox.peek("com.example.other")->empty());
}

TEST(URLMailbox, RefusesBadInput) {
  lwtest::TempDevice device;
  pf::URLMailbox mailbox(device.root());
  // The length 19 (13 characters, the NUL, then 5 more) keeps the part after the NUL, which a
  // plain literal would lose.
  struct Case {
    const char* what;
    std::string bundleIdentifier;
    std::string url;
  } cases[] = {
      {"identifier leaving the folder", "../x", "a://b"},
      {"identifier naming the folder above", "..", "a://b"},
      {"identifier holding NUL", std::string("com.example.x\0/../y", 19), "a://b"},
      {"URL with a line break", "com.example.x", "a://b\nsource\tevil"},
  };
  for (const auto& c : cases) {
    pf::Status deposited = mailbox.deposit(c.bundleIdentifier, {c.url, "c"});
    ASSERT_FALSE(deposited) << c.what;
    EXPECT_EQ("IllegalArgument", deposited.error().name) << c.what;
  }
  // The last two cases would end up here if the name were cut at the NUL or the URL were written
  // before it was checked.
  EXPECT_TRUE(mailbox.peek("com.example.x")->empty());
  EXPECT_FALSE(mailbox.takeAll("../x"));
}

// A URL is app state: only its owner reads it.
TEST(URLMailbox, URLFilesAreTheOwnersAlone) {
  lwtest::TempDevice device;
  ASSERT_TRUE(pf::URLMailbox(device.root()).deposit("com.example.client", {"a://b", "c"}));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(device.root() / "run" / "urls" / "com.example.client")) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(entry.path().c_str(), &st));
    // The mask 07777 drops the file type and keeps the permission and special bits, so setuid or
    // sticky would fail too.
    EXPECT_EQ(0600u, st.st_mode & 07777) << entry.path();
    ++files;
  }
  // Without this count, an empty folder would pass the loop unchecked.
  EXPECT_EQ(1, files);
}

TEST(URLMailbox, ACrashAtAnyStepOfADepositLeavesTheURLWholeOrAbsent) {
  lwtest::TempDevice device;
  const pf::URLDelivery kept{"lanternway:///kept", "com.example.host"};
  const pf::URLDelivery sent{"lanternway:///checkIn?appPubKey=" + std::string(5000, 'A'), "com.example.host"};
  int whole = 0;
  lwtest::forEachCrashPoint(
      [&] {
        fs::remove_all(device.root() / "run" / "urls");
        ASSERT_TRUE(pf::URLMailbox(device.root()).deposit("com.example.client", kept));
      },
      [&] { (void)pf::URLMailbox(device.root()).deposit("com.example.client", sent); },
      [&](const lwtest::CrashPoint& crash) {
        // The kept URL was deposited before the crash run, so it must survive in first place; the
        // interrupted one may only follow it, complete.
        auto waiting = pf::URLMailbox(device.root()).peek("com.example.client").value();
        ASSERT_FALSE(waiting.empty()) << "after " << crash.lastCall;
        EXPECT_EQ(kept.url, waiting[0].url) << "after " << crash.lastCall;
        ASSERT_LE(waiting.size(), 2u) << "after " << crash.lastCall;
        if (waiting.size() == 2) {
          EXPECT_EQ(sent.url, waiting[1].url) << "after " << crash.lastCall;
          ++whole;
        }
      });
  EXPECT_GE(whole, 1);  // at least the run that did not crash
}

}  // namespace
