// An app group's suite is written by every member: one member's file that
// does not read back (a date no property list holds, planted by a peer)
// stops no other member. The file is set aside whole and the suite starts
// afresh. A small file that stands for a great many items once every
// reference is expanded costs the others what its bytes do.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/app/UserDefaults.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuiteGroup = "group.example";
constexpr const char* kSuitePeer = "com.example.peer";

// plistlib writes a date one second after 2001; its double is then made NaN,
// which no writer puts there but a peer can.
void plantNotANumberDate(const fs::path& file) {
  auto run = lwtest::runPython(R"PY(
import plistlib, struct, sys, datetime
data = plistlib.dumps({"kept": 1, "planted": datetime.datetime(2001, 1, 1, 0, 0, 1)}, fmt=plistlib.FMT_BINARY)
one = b"\x33" + struct.pack(">d", 1.0)
assert data.count(one) == 1
open(sys.argv[1], "wb").write(data.replace(one, b"\x33" + struct.pack(">d", float("nan"))))
)PY",
                               {file.string()});
  ASSERT_EQ(0, run.status) << run.output;
}

TEST(UserDefaultsSharedSuite, AFileThatDoesNotReadBackIsSetAsideAndTheSuiteGoesOn) {
  lwtest::InProcessApp app({.appGroups = {kSuiteGroup}});
  const fs::path file = pf::UserDefaults::domainFile(kSuiteGroup);
  ASSERT_NO_FATAL_FAILURE(plantNotANumberDate(file));
  const pf::Bytes planted = pf::unconfinedEnv().readFile(file).value();

  auto suite = pf::UserDefaults::suite(kSuiteGroup);
  ASSERT_NE(nullptr, suite);
  EXPECT_EQ(0, suite->integerForKey("kept")) << "a file that does not read back serves nothing";
  suite->setInteger(7, "after");
  EXPECT_EQ(7, suite->integerForKey("after"));
  EXPECT_TRUE(suite->synchronize());
  EXPECT_EQ(planted, pf::unconfinedEnv().readFile(fs::path(file.string() + ".damaged")).value()) << "kept whole";
  auto reread = pf::Plist::read(pf::unconfinedEnv().readFile(file).value());
  ASSERT_TRUE(reread);
  EXPECT_EQ(pf::Plist(pf::PlistDictionary{{"after", 7}}), *reread);
}

// A suite of about 8 KB whose "list" holds the container below it twice,
// level after level, over a one-letter string: arrays (19 levels) or
// dictionaries under two keys (18 levels), a million items once every
// reference is expanded, one container a level as read.
pf::Bytes doublingSuite(const std::string& shape) {
  lwtest::BinaryPlistBuilder b;
  const auto top = b.dictionary({});
  lwtest::BinaryPlistBuilder::Ref below = b.string("x");
  if (shape == "arrays") {
    below = lwtest::doublingArrays(b, 19);
  } else {
    for (int i = 0; i < 18; ++i) below = b.dictionary({{b.string("a"), below}, {b.string("b"), below}});
  }
  b.fill(top, b.dictionary(
                  {{b.string("kept"), b.integer(1)}, {b.string("list"), below}, {b.string("padding"), b.data(7500)}}));
  return b.bytes();
}

// The containers VALUE holds, each counted once however often it is referenced.
std::size_t distinctContainers(const pf::Plist& value, std::unordered_set<const void*>& seen) {
  const void* contents = value.isArray()        ? static_cast<const void*>(value.asArray())
                         : value.isDictionary() ? static_cast<const void*>(value.asDictionary())
                                                : nullptr;
  if (!contents || !seen.insert(contents).second) return 0;
  std::size_t n = 1;
  if (const pf::Plist::Array* items = value.asArray())
    for (const pf::Plist& item : *items) n += distinctContainers(item, seen);
  if (const pf::PlistDictionary* entries = value.asDictionary())
    for (const auto& entry : *entries) n += distinctContainers(entry.second, seen);
  return n;
}
std::size_t distinctContainers(const pf::Plist& value) {
  std::unordered_set<const void*> seen;
  return distinctContainers(value, seen);
}

const std::string& suiteLaunchValue(const char* name) { return lwtest::currentLaunch().environment.at(name); }

// Through the peer's own door, over the suite it made.
LW_APP_MAIN(PeerPlantsADoublingSuite) {
  auto suite = pf::UserDefaults::suite(kSuiteGroup);
  suite->setInteger(0, "kept");
  EXPECT_TRUE(suite->synchronize());
  EXPECT_TRUE(pf::Env::current().writeFileAtomically(pf::UserDefaults::domainFile(kSuiteGroup),
                                                     doublingSuite(suiteLaunchValue("shape"))));
  return 0;
}

TEST(UserDefaultsSharedSuite, AFileOfDoublyReferencedContainersCostsAMemberWhatItsBytesDo) {
  const struct {
    const char* shape;
    std::size_t containers;
  } cases[] = {{"arrays", 19}, {"dictionaries", 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    lwtest::InProcessApp app({.appGroups = {kSuiteGroup}, .otherApps = {{kSuitePeer, {}, {kSuiteGroup}}}});
    ASSERT_EQ(0, lwtest::runApp({app.deviceRoot(), kSuitePeer, "PeerPlantsADoublingSuite", {{"shape", c.shape}}}));
    const fs::path file = pf::UserDefaults::domainFile(kSuiteGroup);
    const pf::Bytes planted = pf::unconfinedEnv().readFile(file).value();
    ASSERT_LT(planted.size(), 8192u);

    auto suite = pf::UserDefaults::suite(kSuiteGroup);
    pf::Plist list;
    const auto allocated = lwtest::bytesAllocatedBy([&] {
      EXPECT_EQ(1, suite->integerForKey("kept"));
      list = suite->objectForKey("list");
    });
    EXPECT_EQ(c.containers, distinctContainers(list)) << "read once, shared by its references";
    EXPECT_EQ(planted, pf::unconfinedEnv().readFile(file).value()) << "a read leaves the file as it is";
    EXPECT_FALSE(fs::exists(file.string() + ".damaged")) << "the suite read and was not set aside";
    if (!allocated) continue;
    EXPECT_LT(*allocated, 1u << 20) << "bytes allocated to read the suite";
  }
}

// Through the peer's own door: a suite whose shared leaf, expanded, stands
// for more bytes than the reader's fixed allowance, read only thanks to
// bytes nothing uses.
LW_APP_MAIN(PeerPlantsAFatLeafSuite) {
  const auto& launch = lwtest::currentLaunch().environment;
  auto suite = pf::UserDefaults::suite(kSuiteGroup);
  suite->setInteger(0, "kept");
  EXPECT_TRUE(suite->synchronize());
  const pf::Bytes leaf = lwtest::leafObject(std::uint8_t(std::stoi(launch.at("kind"))), std::stoul(launch.at("count")));
  EXPECT_TRUE(pf::Env::current().writeFileAtomically(
      pf::UserDefaults::domainFile(kSuiteGroup),
      lwtest::fatLeafSuite(leaf, std::stoi(launch.at("levels")), std::stoul(launch.at("unused")))));
  return 0;
}

// Each member's set and synchronize over such a suite, and the standard
// defaults a member stores its value in, write it back at about the size it
// was planted, round after round, at about the cost of a plain suite of that
// size (the same leaf once, the same unused bytes).
TEST(UserDefaultsSharedSuite, AFatSharedLeafStaysTheSizeThePeerWroteIt) {
  const struct Case {
    const char* name;
    const char* kind;
    const char* count;
    const char* levels;
    const char* unused;
  } cases[] = {
      {"4104-byte text, 14 levels, 140 KB unused", "80", "4104", "14", "140000"},
      {"4104-byte text, 14 levels, 530 KB unused", "80", "4104", "14", "530000"},
      {"16,400-byte datum, 12 levels, 100 KB unused", "64", "16400", "12", "100000"},
  };
  bool counted = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lwtest::InProcessApp app({.appGroups = {kSuiteGroup}, .otherApps = {{kSuitePeer, {}, {kSuiteGroup}}}});
    const fs::path file = pf::UserDefaults::domainFile(kSuiteGroup);
    std::size_t planted = 0;
    // A member's set and synchronize over the suite the peer plants with LEVELS.
    auto plantAndSet = [&](const char* levels, int round) {
      if (round == 0) {
        EXPECT_EQ(0,
                  lwtest::runApp({app.deviceRoot(),
                                  kSuitePeer,
                                  "PeerPlantsAFatLeafSuite",
                                  {{"kind", c.kind}, {"count", c.count}, {"levels", levels}, {"unused", c.unused}}}));
        planted = pf::unconfinedEnv().readFile(file).value().size();
      }
      auto suite = pf::UserDefaults::suite(kSuiteGroup);
      return lwtest::bytesAllocatedBy([&] {
        EXPECT_EQ(1, suite->integerForKey("kept"));
        suite->setInteger(round, "member");
        EXPECT_TRUE(suite->synchronize());
      });
    };
    const auto plain = plantAndSet("0", 0);
    for (int round = 0; round < 2; ++round) {
      const auto allocated = plantAndSet(c.levels, round);
      EXPECT_LE(pf::unconfinedEnv().readFile(file).value().size(), planted + 4096) << "round " << round;
      EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
      if (allocated && plain) {
        EXPECT_LT(*allocated, *plain + *plain / 2 + (1u << 20)) << "round " << round;
      }
      counted = counted && allocated && plain;
    }
    auto standard = pf::UserDefaults::standard();
    standard->setObject(pf::UserDefaults::suite(kSuiteGroup)->objectForKey("junk"), "copied");
    EXPECT_TRUE(standard->synchronize());
    const auto own = pf::unconfinedEnv().readFile(pf::UserDefaults::domainFile("com.example.host"));
    ASSERT_TRUE(own.ok());
    EXPECT_LE(own.value().size(), planted + 4096) << "the standard defaults";
  }
  if (!counted) GTEST_SKIP() << lwtest::kNoAllocationCounter;
}

}  // namespace

namespace {

// A damaged suite, or something standing at its lock's name, is set aside
// again and again under a name within the 255 bytes a file name holds, so
// that the suite of the longest group the tools install (233 bytes) goes on
// however often it is damaged.
TEST(UserDefaultsSharedSuite, EveryDamageIsSetAsideUnderANameThatFits) {
  const struct {
    const char* what;
    std::string suffix;  // of the damaged item's name after the suite's file
    bool folder;         // a folder stands there (else bytes that are no list)
  } damages[] = {
      {"the suite's file", "", false},
      {"the suite's lock", ".lock", true},
  };
  for (const std::size_t length : {std::size_t(20), std::size_t(232), std::size_t(233)}) {
    const std::string group = "group." + std::string(length - 6, 'g');
    for (const auto& damage : damages) {
      SCOPED_TRACE(std::to_string(length) + " bytes, " + damage.what);
      lwtest::InProcessApp app({.appGroups = {group}});
      const fs::path file = pf::UserDefaults::domainFile(group);
      const fs::path damaged = file.string() + damage.suffix;
      auto suite = pf::UserDefaults::suite(group);
      ASSERT_NE(nullptr, suite);
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pf::Env& host = pf::unconfinedEnv();
        if (damage.folder) {
          if (host.exists(damaged)) {
            ASSERT_TRUE(host.remove(damaged));
          }
          ASSERT_TRUE(host.makeDirectory(damaged));
        } else {
          ASSERT_TRUE(host.writeFileAtomically(damaged, pf::ByteView("not a property list")));
        }
        (void)suite->integerForKey("round");  // the suite is looked at again
        suite->setInteger(round, "round");
        EXPECT_TRUE(suite->synchronize());
        EXPECT_EQ(round, suite->integerForKey("round"));
        std::size_t setAside = 0;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
          const std::string name = entry.path().filename().string();
          EXPECT_LE(name.size(), 255u) << name;
          setAside += name.find(".damaged") != std::string::npos;
        }
        EXPECT_EQ(std::size_t(round + 1), setAside) << "each damage kept aside";
      }
    }
  }
}

}  // namespace
