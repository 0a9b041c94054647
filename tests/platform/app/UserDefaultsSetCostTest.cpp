// What a set costs after the domain was written: whatever kind of write came
// before (synchronize, the delayed write, the first of a launch over a file
// an earlier launch left, a write that took in another process's keys, a
// replaced domain, an app group's suite), a set costs what a set costs,
// never a read of the whole domain. Another process's keys are still seen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/detail/WorkerPool.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/InProcessApp.h"

namespace defaults_set_cost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "com.example.host";
constexpr const char* kGroup = "group.com.example.costs";
constexpr const char* kPeer = "com.example.peer";

struct VirtualClock {
  VirtualClock() { pf::Clock::useVirtual(); }
  ~VirtualClock() { pf::Clock::useReal(); }
};

pf::PlistDictionary manyKeys(int n) {
  pf::PlistDictionary d;
  for (int i = 0; i < n; ++i)
    d.set("key-" + std::to_string(i), pf::Plist("a value of some length " + std::to_string(i)));
  return d;
}

pf::PlistDictionary onDisk(const fs::path& file) {
  auto bytes = pf::unconfinedEnv().readFile(file);
  auto read = bytes ? pf::Plist::read(*bytes) : std::nullopt;
  return read && read->asDictionary() ? *read->asDictionary() : pf::PlistDictionary();
}

// Writes DOMAIN as the domain's file, whole, as another process does.
void plant(const fs::path& file, pf::PlistDictionary domain) {
  ASSERT_TRUE(pf::unconfinedEnv().makeDirectories(file.parent_path(), 0700));
  ASSERT_TRUE(
      pf::unconfinedEnv().writeFileAtomically(file, *pf::Plist(std::move(domain)).write(pf::PlistFormat::Binary)));
}

// Waits in real time until the file holds KEY and the delayed write that put
// it there has finished (no worker busy, nothing queued); false after a
// generous limit, so that a lost write fails instead of hanging.
bool writeSettles(const fs::path& file, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto busy = [] {
    const pf::detail::PoolStats s = pf::detail::poolStats();
    return s.queued > 0 || s.threads > s.idle;
  };
  while (!onDisk(file).contains(key) || busy()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A member of the group adds its key to the suite through its own door.
LW_APP_MAIN(MemberAddsItsKey) {
  auto suite = pf::UserDefaults::suite(kGroup);
  suite->setObject(pf::Plist("theirs"), "theirs");
  return suite->synchronize() ? 0 : 1;
}

TEST(UserDefaultsSetCost, ASetAfterEveryKindOfWriteAllocatesWhatASetDoes) {
  const struct {
    const char* what;
    bool suite;         // the app group's suite, else the standard domain
    bool earlierWrite;  // this process wrote the domain before
    bool otherProcess;  // another process changed the file since
    bool replace;       // the change replaces the whole domain
    bool automatic;     // written by the delayed write, else by synchronize
  } roads[] = {
      {"first write of a launch, delayed", false, false, false, false, true},
      {"first write of a launch, synchronize", false, false, false, false, false},
      {"a later delayed write", false, true, false, false, true},
      {"a delayed write after another process's change", false, true, true, false, true},
      {"synchronize after another process's change", false, true, true, false, false},
      {"a replaced domain, delayed", false, false, false, true, true},
      {"suite: first write of a launch, delayed", true, false, false, false, true},
      {"suite: a delayed write after a member's change", true, true, true, false, true},
      {"suite: synchronize after a member's change", true, true, true, false, false},
  };
  VirtualClock clock;  // the delayed write comes when the test moves time
  for (int keys : {10, 20000}) {
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(road.what) + ", " + std::to_string(keys) + " keys");
      lwtest::InProcessApp app({.appGroups = {kGroup}, .otherApps = {{kPeer, {}, {kGroup}}}});
      const std::string name = road.suite ? kGroup : kHost;
      const fs::path file = pf::UserDefaults::domainFile(name);
      ASSERT_NO_FATAL_FAILURE(plant(file, manyKeys(keys)));  // as an earlier launch left it
      auto defaults = road.suite ? pf::UserDefaults::suite(kGroup) : pf::UserDefaults::standard();
      if (road.earlierWrite) {
        defaults->setInteger(1, "earlier");
        ASSERT_TRUE(defaults->synchronize());
      }
      if (road.otherProcess) {
        if (road.suite) {
          ASSERT_EQ(0, lwtest::runApp({app.deviceRoot(), kPeer, "MemberAddsItsKey"}));
        } else {
          pf::PlistDictionary theirs = onDisk(file);
          theirs.set("theirs", pf::Plist("theirs"));
          ASSERT_NO_FATAL_FAILURE(plant(file, std::move(theirs)));
        }
      }
      if (road.replace) {
        pf::PlistDictionary whole = manyKeys(keys);
        whole.set("mine", pf::Plist(1));
        pf::msg::NSUserDefaults::setPersistentDomain(defaults, whole, name);
      } else {
        defaults->setInteger(1, "mine");
      }
      if (road.automatic) {
        pf::Clock::advance(0.5);
        ASSERT_TRUE(writeSettles(file, "mine"));
      } else {
        ASSERT_TRUE(defaults->synchronize());
      }

      const auto allocated = lwtest::bytesAllocatedBy([&] { defaults->setInteger(2, "key-0"); });

      EXPECT_EQ(2, defaults->integerForKey("key-0"));
      EXPECT_EQ(1, defaults->integerForKey("mine"));
      EXPECT_EQ(road.earlierWrite ? 1 : 0, defaults->integerForKey("earlier"));
      EXPECT_EQ(road.otherProcess ? std::optional<std::string>("theirs") : std::nullopt,
                defaults->stringForKey("theirs"));
      EXPECT_EQ(pf::Plist(std::string("a value of some length ") + std::to_string(keys - 1)),
                defaults->objectForKey("key-" + std::to_string(keys - 1)));
      ASSERT_TRUE(defaults->synchronize());
      const pf::PlistDictionary written = onDisk(file);
      EXPECT_EQ(static_cast<std::size_t>(keys) + 1 + road.earlierWrite + road.otherProcess, written.size());
      EXPECT_EQ(pf::Plist(2), written.find("key-0") ? *written.find("key-0") : pf::Plist());
      if (!allocated) continue;
      EXPECT_LT(*allocated, 64u << 10) << "bytes allocated by the set";
    }
  }
}

}  // namespace
}  // namespace defaults_set_cost
