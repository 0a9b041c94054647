// When user defaults reach the disk: a change applies in memory at once and
// is written with the changes that follow it after half a second, at
// synchronize, when the app goes to the background or terminates and when
// its process ends; other processes see it once it is written, and what they
// wrote meanwhile stays.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/InProcessApp.h"

namespace defaults_writes {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultsHost = "com.example.host";
constexpr const char* kGroupInPlace = "group.com.example.inplace";

// The domain as its file holds it now; empty when there is none.
pf::PlistDictionary onDisk(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = pf::Plist::read(pf::Bytes::fromString(bytes));
  return read && read->asDictionary() ? *read->asDictionary() : pf::PlistDictionary();
}

// Waits in real time until the file holds KEY (the write of another thread);
// false after a generous limit, so that a lost write fails instead of hanging.
bool arrives(const fs::path& file, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!onDisk(file).contains(key)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct VirtualClock {
  VirtualClock() { pf::Clock::useVirtual(); }
  ~VirtualClock() { pf::Clock::useReal(); }
};

TEST(UserDefaultsWrites, ChangesAreWrittenTogetherHalfASecondAfterTheFirst) {
  VirtualClock clock;
  lwtest::InProcessApp app;
  const fs::path file = pf::UserDefaults::domainFile(kDefaultsHost);
  auto defaults = pf::UserDefaults::standard();
  defaults->setInteger(1, "first");
  pf::Clock::advance(0.25);
  for (int i = 0; i < 100; ++i) defaults->setInteger(i, "key-" + std::to_string(i));
  defaults->removeObject("key-99");
  EXPECT_EQ(1, defaults->integerForKey("first"));  // in memory at once
  EXPECT_EQ(98, defaults->integerForKey("key-98"));
  pf::Clock::advance(0.249);
  EXPECT_FALSE(fs::exists(file));

  pf::Clock::advance(0.001);
  ASSERT_TRUE(arrives(file, "key-98"));
  const pf::PlistDictionary written = onDisk(file);
  EXPECT_EQ(100u, written.size());
  EXPECT_FALSE(written.contains("key-99"));
  EXPECT_TRUE(defaults->synchronize());
}

TEST(UserDefaultsWrites, BackgroundTerminateAndTheProcessEndWriteAtOnce) {
  VirtualClock clock;  // no write comes from the delay
  for (const char* when : {"background", "terminate", "end"}) {
    SCOPED_TRACE(when);
    fs::path file;
    {
      lwtest::InProcessApp app;
      auto application = app.launch(nullptr);
      file = pf::UserDefaults::domainFile(kDefaultsHost);
      auto defaults = pf::UserDefaults::standard();
      defaults->setObject(pf::Plist(when), "when");
      EXPECT_FALSE(fs::exists(file));
      if (std::string(when) == "background") application->enterBackground();
      if (std::string(when) == "terminate") application->terminate();
      if (std::string(when) == "end") pf::AppProcess::end();
      EXPECT_EQ(pf::Plist(when), onDisk(file).find("when") ? *onDisk(file).find("when") : pf::Plist());
    }
  }
}

LW_APP_MAIN(FindsTheSharedValue) {
  auto defaults = pf::UserDefaults::suite("group.com.example.shared");
  const std::string expected = lwtest::currentLaunch().environment.at("expected");
  EXPECT_EQ(expected, defaults->stringForKey("value").value_or("none"));
  if (lwtest::currentLaunch().environment.count("write"))
    defaults->setObject(pf::Plist(lwtest::currentLaunch().environment.at("write")), "theirs");
  return 0;
}

TEST(UserDefaultsWrites, OtherProcessesSeeAChangeOnceItIsWrittenAndKeepTheirOwn) {
  constexpr const char* kGroup = "group.com.example.shared";
  VirtualClock clock;  // the change waits for synchronize, however long the other process takes to start
  lwtest::InProcessApp app({.appGroups = {kGroup}, .otherApps = {{"com.example.other", {}, {kGroup}}}});
  auto shared = pf::UserDefaults::suite(kGroup);
  shared->setObject(pf::Plist("mine"), "value");
  lwtest::AppLaunch other{app.deviceRoot(), "com.example.other", "FindsTheSharedValue", {{"expected", "none"}}};
  EXPECT_EQ(0, lwtest::runApp(other));
  EXPECT_TRUE(shared->synchronize());
  other.environment = {{"expected", "mine"}, {"write", "theirs"}};
  EXPECT_EQ(0, lwtest::runApp(other));  // it writes as its process ends

  shared->setObject(pf::Plist("mine again"), "value");
  EXPECT_EQ(pf::Plist("theirs"), shared->objectForKey("theirs"));
  EXPECT_TRUE(shared->synchronize());
  EXPECT_EQ((pf::PlistDictionary{{"value", "mine again"}, {"theirs", "theirs"}}),
            onDisk(pf::UserDefaults::domainFile(kGroup)));
}

// Rewrites FILE in place with a domain of the size it holds and gives it
// back its time, as a member does within the clock's granularity.
void rewriteInPlace(const fs::path& file) {
  const auto bytes = pf::Plist(pf::PlistDictionary{{"a", "y"}, {"kept", 1}}).write(pf::PlistFormat::Binary);
  const auto before = fs::last_write_time(file);
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  fs::last_write_time(file, before);
}

LW_APP_MAIN(RewritesTheSuiteInPlace) {
  rewriteInPlace(pf::UserDefaults::domainFile(kGroupInPlace));
  return 0;
}

LW_APP_MAIN(RemovesTheSuite) {
  pf::UserDefaults::suite(kGroupInPlace)->removePersistentDomain(kGroupInPlace);
  return 0;
}

// A file rewritten so that its size and time are what they were when the
// domain read it: a change it holds is still taken in by the next write,
// which reads the file it writes over, and the domain holds what it wrote;
// so too when a member removed the file.
TEST(UserDefaultsWrites, AChangeAWriteReadsIsTakenInWhateverTheFilesSizeAndTime) {
  const struct {
    const char* what;
    bool suite;      // the group's suite, changed by a member; else the standard domain, by the test
    bool automatic;  // the delayed write, else synchronize
    bool removed;    // the member removed the suite, else rewrote it in place
  } roads[] = {
      {"standard domain, synchronize", false, false, false},
      {"standard domain, the delayed write", false, true, false},
      {"suite, synchronize", true, false, false},
      {"suite, the delayed write", true, true, false},
      {"suite removed by a member, synchronize", true, false, true},
      {"suite removed by a member, the delayed write", true, true, true},
  };
  VirtualClock clock;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    lwtest::InProcessApp app(
        {.appGroups = {kGroupInPlace}, .otherApps = {{"com.example.member", {}, {kGroupInPlace}}}});
    const std::string name = road.suite ? kGroupInPlace : kDefaultsHost;
    const fs::path file = pf::UserDefaults::domainFile(name);
    ASSERT_TRUE(pf::unconfinedEnv().makeDirectories(file.parent_path(), 0700));
    ASSERT_TRUE(pf::unconfinedEnv().writeFileAtomically(
        file, *pf::Plist(pf::PlistDictionary{{"a", "x"}, {"kept", 1}}).write(pf::PlistFormat::Binary)));
    auto defaults = road.suite ? pf::UserDefaults::suite(kGroupInPlace) : pf::UserDefaults::standard();
    EXPECT_EQ(pf::Plist("x"), defaults->objectForKey("a"));
    const auto read = pf::unconfinedEnv().stat(file, false);
    ASSERT_TRUE(read);
    if (road.suite) {
      const char* member = road.removed ? "RemovesTheSuite" : "RewritesTheSuiteInPlace";
      ASSERT_EQ(0, lwtest::runApp({app.deviceRoot(), "com.example.member", member}));
    } else {
      rewriteInPlace(file);
    }
    if (!road.removed) {
      const auto rewritten = pf::unconfinedEnv().stat(file, false);
      ASSERT_TRUE(rewritten);
      ASSERT_TRUE(rewritten->sameVersionAs(*read)) << "the file keeps its size and time";
    }

    defaults->setInteger(1, "mine");
    if (road.automatic) {
      pf::Clock::advance(0.5);
      ASSERT_TRUE(arrives(file, "mine"));
    }
    ASSERT_TRUE(defaults->synchronize());
    const pf::PlistDictionary expected =
        road.removed ? pf::PlistDictionary{{"mine", 1}} : pf::PlistDictionary{{"a", "y"}, {"kept", 1}, {"mine", 1}};
    EXPECT_EQ(expected, onDisk(file));
    EXPECT_EQ(road.removed ? pf::Plist() : pf::Plist("y"), defaults->objectForKey("a"))
        << "the domain holds what it wrote";
    EXPECT_EQ(1, defaults->integerForKey("mine"));
  }
}

}  // namespace
}  // namespace defaults_writes
