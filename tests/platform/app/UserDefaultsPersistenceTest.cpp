// User defaults never claim a persistence that did not happen: a domain file
// that does not read back is kept and never written over, a write that does
// not reach the disk is reported and its changes wait for the next one, and
// a crash at any step leaves the old or the new domain.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/app/UserDefaults.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/MessageSend.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultsHost = "com.example.host";
constexpr const char* kNotPersisted = "was not persisted";

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes `value` (defined by a Python snippet) with plistlib as a binary
// property list.
void writeWithPlistlib(const fs::path& file, const std::string& snippet) {
  auto run = lwtest::runPython("import plistlib, sys, datetime\nsys.setrecursionlimit(10000)\n" + snippet +
                                   "\nopen(sys.argv[1], 'wb').write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))",
                               {file.string()});
  ASSERT_EQ(0, run.status) << run.output;
}

// Whether plistlib reads the file: the files below that it reads are domains
// another reader (and the OS) takes.
bool plistlibReads(const fs::path& file) {
  return lwtest::runPython("import plistlib, sys\nsys.setrecursionlimit(10000)\nplistlib.load(open(sys.argv[1], 'rb'))",
                           {file.string()})
             .status == 0;
}

std::optional<pf::PlistDictionary> persistentDomain(const std::shared_ptr<pf::UserDefaults>& defaults,
                                                    const std::string& name) {
  return pf::msg::NSUserDefaults::persistentDomainForName(defaults, name);
}

struct UnreadableDomain {
  const char* what;
  std::function<void(const fs::path&)> make;
  bool othersReadIt;
};

const UnreadableDomain kUnreadableDomains[] = {
    {"text holding NUL", [](const fs::path& f) { writeWithPlistlib(f, "value = {'kept': 1, 'text': 'a\\x00b'}"); },
     true},
    {"text that is not UTF-8",
     [](const fs::path& f) {
       writeWithPlistlib(f, "value = {'kept': 1, 'text': 'a~b'}");
       std::string bytes = fileBytes(f);
       bytes[bytes.find("a~b") + 1] = '\xff';
       writeBytes(f, bytes);
     },
     false},
    {"a torn file",
     [](const fs::path& f) {
       writeWithPlistlib(f, "value = {'kept': 1, 'filler': 'x' * 1000}");
       std::string bytes = fileBytes(f);
       writeBytes(f, bytes.substr(0, bytes.size() / 2));
     },
     false},
    {"600 levels of nesting",
     [](const fs::path& f) {
       writeWithPlistlib(f, "v = 1\nfor _ in range(600): v = [v]\nvalue = {'kept': 1, 'deep': v}");
     },
     true},
};

TEST(UserDefaultsPersistence, ADomainFileThatDoesNotReadBackIsKeptAndChangesAreRefused) {
  for (const auto& c : kUnreadableDomains) {
    SCOPED_TRACE(c.what);
    lwtest::InProcessApp app;
    fs::path file = pf::UserDefaults::domainFile(kDefaultsHost);
    c.make(file);
    EXPECT_EQ(c.othersReadIt, plistlibReads(file));
    const std::string before = fileBytes(file);

    auto defaults = pf::UserDefaults::standard();
    pf::SystemLogCapture log;
    defaults->setInteger(7, "later");
    defaults->removeObject("kept");
    EXPECT_EQ(2u, log.count(kNotPersisted));
    EXPECT_EQ(0, defaults->integerForKey("later"));  // nothing claimed that is not on disk
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(before, fileBytes(file));  // kept whole
    EXPECT_FALSE(persistentDomain(defaults, kDefaultsHost));

    // Removing the domain is the app's explicit choice; afterwards it persists again.
    defaults->removePersistentDomain(kDefaultsHost);
    defaults->setInteger(7, "later");
    EXPECT_EQ(7, defaults->integerForKey("later"));
    EXPECT_TRUE(defaults->synchronize());
  }
}

TEST(UserDefaultsPersistence, AWriteThatDoesNotReachTheDiskIsReportedAndItsChangesWait) {
  struct Case {
    const char* what;
    std::function<void(pf::FaultInjectingEnv&)> arm;
  } cases[] = {
      {"the lock is refused", [](pf::FaultInjectingEnv& env) { env.refuseLocks(); }},
      {"the disk is full", [](pf::FaultInjectingEnv& env) { env.failCall(pf::EnvCall::Write, 1, ENOSPC); }},
      {"the data does not sync", [](pf::FaultInjectingEnv& env) { env.failCall(pf::EnvCall::Sync, 1, EIO); }},
      {"the rename fails", [](pf::FaultInjectingEnv& env) { env.failCall(pf::EnvCall::Rename, 1, EIO); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lwtest::InProcessApp app;
    auto defaults = pf::UserDefaults::standard();
    defaults->setInteger(1, "a");
    ASSERT_TRUE(defaults->synchronize());
    const std::string before = fileBytes(pf::UserDefaults::domainFile(kDefaultsHost));
    {
      pf::FaultInjectingEnv env;
      pf::ScopedEnv use(env);
      c.arm(env);
      pf::SystemLogCapture log;
      defaults->setInteger(2, "b");
      EXPECT_FALSE(defaults->synchronize());
      EXPECT_TRUE(log.contains(kNotPersisted));
      EXPECT_EQ(2, defaults->integerForKey("b"));  // nothing lost
      EXPECT_EQ(1, defaults->integerForKey("a"));
    }
    EXPECT_EQ(before, fileBytes(pf::UserDefaults::domainFile(kDefaultsHost)));
    EXPECT_TRUE(defaults->synchronize());  // the next write takes the waiting change along
    auto read = pf::Plist::read(pf::Bytes::fromString(fileBytes(pf::UserDefaults::domainFile(kDefaultsHost))));
    ASSERT_TRUE(read && read->asDictionary());
    EXPECT_EQ((pf::PlistDictionary{{"a", 1}, {"b", 2}}), *read->asDictionary());
  }
}

TEST(UserDefaultsPersistence, ACrashAtAnyStepOfAChangeLeavesTheOldOrTheNewDomain) {
  lwtest::InProcessApp app;
  auto defaults = pf::UserDefaults::standard();
  fs::path file = pf::UserDefaults::domainFile(kDefaultsHost);
  const pf::PlistDictionary before{{"a", 1}}, after{{"a", 1}, {"b", std::string(5000, 'b')}};
  pf::SystemLogCapture quiet;  // each crash is reported
  int changed = 0;
  lwtest::forEachCrashPoint(
      [&] {
        defaults->removePersistentDomain(kDefaultsHost);
        defaults->setInteger(1, "a");
        ASSERT_TRUE(defaults->synchronize());
      },
      [&] {
        defaults->setObject(pf::Plist(std::string(5000, 'b')), "b");
        defaults->synchronize();
      },
      [&](const lwtest::CrashPoint& crash) {
        auto read = pf::Plist::read(pf::Bytes::fromString(fileBytes(file)));
        ASSERT_TRUE(read && read->asDictionary()) << "after " << crash.lastCall;
        const auto& domain = *read->asDictionary();
        EXPECT_TRUE(domain == before || domain == after) << "after " << crash.lastCall;
        changed += domain == after;
        EXPECT_TRUE(defaults->objectForKey("b").isString()) << "after " << crash.lastCall;  // kept for the next write
      });
  EXPECT_GE(changed, 1);
}

TEST(UserDefaultsPersistence, SuiteNamesThatCouldLeaveThePreferencesFolderAreRefused) {
  lwtest::InProcessApp app;
  auto defaults = pf::UserDefaults::standard();
  const fs::path preferences = app.process().container().preferences;
  const std::string bad[] = {"",
                             ".",
                             "..",
                             "a/b",
                             "../com.example.other",
                             std::string("com.example.host\0/../../x", 25),
                             std::string("scratch.plist\0", 14)};
  for (const auto& name : bad) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(pf::UserDefaults::suite(name));
    auto instance = pf::msg::NSUserDefaults::initWithSuiteName(
        pf::classCreateInstance(pf::lookUpClass("NSUserDefaults")), std::optional<std::string>(name));
    EXPECT_FALSE(instance);
    pf::msg::NSUserDefaults::setPersistentDomain(defaults, pf::PlistDictionary{{"x", 1}}, name);
    EXPECT_FALSE(persistentDomain(defaults, name));
  }
  EXPECT_TRUE(fs::is_empty(preferences));  // nothing written anywhere under any of those names
}

TEST(UserDefaultsPersistence, ADomainWithDatesFarFrom2001ReadsAndTakesChanges) {
  lwtest::InProcessApp app;
  fs::path file = pf::UserDefaults::domainFile(kDefaultsHost);
  writeWithPlistlib(
      file, "value = {'kept': 1, 'when': datetime.datetime(2100, 1, 1), 'then': datetime.datetime(1800, 1, 1)}");
  auto defaults = pf::UserDefaults::standard();
  defaults->setInteger(7, "later");
  EXPECT_TRUE(defaults->synchronize());
  auto check = lwtest::runPython(
      "import plistlib, sys\nd = plistlib.load(open(sys.argv[1], 'rb'))\nprint(d['when'].year, d['then'].year, "
      "d['later'])",
      {file.string()});
  EXPECT_EQ("2100 1800 7\n", check.output);
}

// A fresh process shows what was really persisted.
constexpr const char* kTextWithNulDomain = "value = {'kept': 1, 'text': 'a\\x00b'}";

LW_APP_MAIN(ChangesADomainThatDoesNotReadBack) {
  auto defaults = pf::UserDefaults::standard();
  defaults->setInteger(7, "later");
  EXPECT_EQ(0, defaults->integerForKey("later"));
  EXPECT_FALSE(defaults->synchronize());
  return 0;
}

LW_APP_MAIN(FindsNothingOfTheRefusedChange) {
  auto defaults = pf::UserDefaults::standard();
  EXPECT_EQ(0, defaults->integerForKey("later"));
  EXPECT_FALSE(defaults->synchronize());
  return 0;
}

TEST(UserDefaultsPersistence, ARefusedChangeLeavesTheDomainFileForTheNextLaunch) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kDefaultsHost, {}, {}}));
  fs::path file =
      device->appContainerPath(kDefaultsHost) / "Library" / "Preferences" / (std::string(kDefaultsHost) + ".plist");
  writeWithPlistlib(file, kTextWithNulDomain);
  const std::string before = fileBytes(file);
  EXPECT_EQ(0, lwtest::runApp({device.root(), kDefaultsHost, "ChangesADomainThatDoesNotReadBack", {}, {}, {}, true}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kDefaultsHost, "FindsNothingOfTheRefusedChange", {}, {}, {}, true}));
  EXPECT_EQ(before, fileBytes(file));
  auto check = lwtest::runPython(
      "import plistlib, sys\nd = plistlib.load(open(sys.argv[1], 'rb'))\nprint(len(d['text']), d['kept'], 'later' in "
      "d)",
      {file.string()});
  EXPECT_EQ("3 1 False\n", check.output);
}

}  // namespace

namespace {

// A change costs one write of the domain: nothing is read back while no
// other writer changed the file, and synchronize writes nothing more.
TEST(UserDefaultsPersistence, AChangeAndSynchronizeWriteOnceAndReadNothing) {
  lwtest::InProcessApp app;
  auto defaults = pf::UserDefaults::standard();
  defaults->setInteger(1, "a");
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    defaults->setInteger(2, "b");
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(2, defaults->integerForKey("b"));
  }
  int reads = 0, renames = 0;
  for (const std::string& call : env.journal()) {
    reads += call.find(" read ") != std::string::npos;
    renames += call.find(" rename ") != std::string::npos;
  }
  EXPECT_EQ(0, reads);
  EXPECT_EQ(1, renames);
  // Another writer's change is still seen.
  pf::PlistDictionary other{{"a", 7}};
  ASSERT_TRUE(pf::Env::posix().writeFileAtomically(pf::UserDefaults::domainFile(kDefaultsHost),
                                                   *pf::Plist(std::move(other)).write(pf::PlistFormat::Binary)));
  EXPECT_EQ(7, defaults->integerForKey("a"));
  EXPECT_EQ(0, defaults->integerForKey("b"));
}

// Arrays that each hold the one below twice, LEVELS deep, over LEAF:
// LEVELS + 1 items as made, 2^(LEVELS + 1) - 1 once every reference is
// expanded, as a reader counts them.
pf::Plist doubling(int levels, const char* leaf) {
  pf::Plist value(leaf);
  for (int i = 0; i < levels; ++i) value = pf::Plist(pf::Plist::Array{value, value});
  return value;
}

// A value that would not read back once written (a document of it expands
// past the reader's limit on items) is refused before the file is replaced:
// at the change when the value alone would not, at synchronize when the
// domain with it would not. The file keeps the domain as it was, which
// reads, and a fresh look at the domain finds it and takes changes.
TEST(UserDefaultsPersistence, AValueThatWouldNotReadBackIsRefusedAndTheFileKept) {
  const pf::Plist mark(pf::Date::fromTimeIntervalSinceReferenceDate(8e8));
  const struct {
    const char* what;
    std::vector<std::pair<std::string, pf::Plist>> values;
    std::size_t refusedChanges;
  } cases[] = {
      {"four million items in one value", {{"deep", doubling(21, "x")}}, 1u},
      {"a million items in each of two values", {{"left", doubling(19, "x")}, {"right", doubling(19, "y")}}, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lwtest::InProcessApp app;
    const fs::path file = pf::UserDefaults::domainFile(kDefaultsHost);
    auto defaults = pf::UserDefaults::standard();
    defaults->setObject(mark, "firstLaunch");
    ASSERT_TRUE(defaults->synchronize());
    const std::string before = fileBytes(file);
    {
      pf::SystemLogCapture log;
      for (const auto& [key, value] : c.values) defaults->setObject(value, key);
      EXPECT_EQ(c.refusedChanges, log.count(kNotPersisted));
      EXPECT_FALSE(defaults->synchronize());
      EXPECT_TRUE(log.contains(kNotPersisted));
    }
    EXPECT_EQ(before, fileBytes(file)) << "the file was replaced";
    auto read = pf::Plist::read(pf::Bytes::fromString(fileBytes(file)));
    ASSERT_TRUE(read && read->asDictionary());
    EXPECT_EQ((pf::PlistDictionary{{"firstLaunch", mark}}), *read->asDictionary());

    pf::SystemLogCapture quiet;  // the waiting changes are refused once more
    pf::msg::NSUserDefaults::resetStandardUserDefaults(pf::UserDefaults::runtimeClass());
    defaults = pf::UserDefaults::standard();
    EXPECT_EQ(mark, defaults->objectForKey("firstLaunch"));
    defaults->setInteger(7, "later");
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(mark, defaults->objectForKey("firstLaunch"));
  }
}

}  // namespace
