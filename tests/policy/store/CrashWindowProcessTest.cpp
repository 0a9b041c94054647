// The configuration store across a crash, with real processes (forks of one
// fork server, each as fresh as a newly started program): a child app runs
// the move to the first-unlock store, or a save under a fresh keychain
// key, on a door that stops after the first k calls and then ends at once
// (_exit: nothing in memory survives); a fresh child then loads the store and
// must find every configuration, the old or the new set, never a mix.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Clock.h"
#include "platform/host/Env.h"
#include "platform/host/FaultInjectingEnv.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "policy/store/LWAppConfigurations.h"
#include "tests/policy/store/StoreTestSupport.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;
namespace proto = lw::msg::LWConfigurationProtocol;
using storetest::appConfig;
using storetest::blockedPrint;
using storetest::delivered;
using storetest::tunneling;

constexpr const char* kHostApp = "com.example.host";

// --- Inside the children ---

std::string launchValue(const char* name) {
  const auto& environment = lwtest::currentLaunch().environment;
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// The "move" scenario runs with the first-unlock key, as a process does once
// the device was unlocked; the keychain-key save runs without it.
bool isMove() { return launchValue("SCENARIO") == "move"; }

void receiveFirstUnlockKeyForMove() {
  if (isMove()) LWKeymaster::sharedInstance().receiveFirstUnlockKey(pf::Bytes(32, 0x21));
}

// Lines for the parent, in a file outside the app's container, written past
// the door under test.
void report(const std::string& text) {
  ASSERT_TRUE(pf::Env::posix().writeFileAtomically(launchValue("REPORT"), pf::ByteView(text)).ok());
}

// A store in the legacy (keychain-key) file with a print, a tunnelling and an
// app configuration that caches the tunnelling one.
LW_APP_MAIN(StorePrepare) {
  pf::Clock::useVirtual();
  receiveFirstUnlockKeyForMove();
  LWAppConfigurations::cleanOnFirstLaunch();
  LWAppConfigurations store;
  store.importConfigurations(delivered({blockedPrint("p"), appConfig(true), tunneling()}));
  store.serializeNow();
  return 0;
}

// The operation on a door that stops after STEPS calls (-1: never; the
// journal of the calls then goes to the report), then the process ends.
LW_APP_MAIN(StoreOperation) {
  pf::Clock::useVirtual();
  receiveFirstUnlockKeyForMove();
  const int steps = std::stoi(launchValue("STEPS"));
  pf::FaultInjectingEnv door;
  pf::ScopedEnv use(door);
  if (steps >= 0) door.stopAfter(steps);
  {
    LWAppConfigurations store;
    if (isMove()) {
      store.firstUnlocked();
    } else {
      store.importConfigurations(delivered({blockedPrint("p2"), appConfig(true), tunneling()}));
    }
    store.serializeNow();
  }
  if (steps < 0) {
    std::string lines;
    for (const std::string& line : door.journal()) lines += line + "\n";
    report(lines);
  }
  std::fflush(nullptr);
  _exit(0);  // the crash: no destructor, no exit path, runs
}

// Loads the store and reports the print configuration's UUID and the file
// it came from ("default" or "legacy"); every configuration must be there.
LW_APP_MAIN(StoreLoad) {
  pf::Clock::useVirtual();
  receiveFirstUnlockKeyForMove();
  LWAppConfigurations store;
  const pf::Id print = store.getConfigurationOfType(102);
  const pf::Id app = store.getConfigurationOfType(105);
  auto tunnel = pf::objectAs<LWTunnelingConfig>(store.getConfigurationOfType(104));
  EXPECT_TRUE(print && app && tunnel);
  if (!print || !app || !tunnel) return 1;
  EXPECT_EQ("c1", proto::configurationPB(app)->uuid());
  EXPECT_EQ("t1", proto::configurationPB(tunnel)->uuid());
  EXPECT_EQ(1u, tunnel->rules().asArray()->size());
  EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, store.policyValue(LWPolicyValue::Print));
  const auto defaultFile = LWAppConfigurations::defaultStorageFilepath();
  const bool fromDefault = defaultFile && pf::Env::current().exists(*defaultFile, true);
  report(proto::configurationPB(print)->uuid() + (fromDefault ? " default" : " legacy"));
  return 0;
}

// --- The sweep ---

struct Scenario {
  const char* name;
  const char* completed;  // what the loader reports after the whole operation
};

// What the loader reports when the operation left nothing.
constexpr const char* kUntouched = "p legacy";

class StoreCrashWindow : public ::testing::TestWithParam<Scenario> {
 protected:
  StoreCrashWindow() : scratch_(lwtest::makeTempDirectory("lw-crash-window")) {}
  ~StoreCrashWindow() override {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  int run(const fs::path& deviceRoot, const char* entry, int steps = 0) {
    lwtest::AppLaunch launch{deviceRoot, kHostApp, entry};
    launch.environment = {{"SCENARIO", GetParam().name},
                          {"STEPS", std::to_string(steps)},
                          {"REPORT", (scratch_ / "report").string()}};
    launch.quiet = true;
    return server_.runApp(launch);
  }
  std::string reported() const { return pf::Env::posix().readFile(scratch_ / "report").value().toString(); }

  // A copy of the prepared device (files, keychain and marks) to run on.
  fs::path copyOf(const fs::path& prepared) {
    const fs::path copy = scratch_ / "device";
    fs::remove_all(copy);
    const std::string command = "cp -a '" + prepared.string() + "' '" + copy.string() + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
    return copy;
  }

  fs::path scratch_;
  lwtest::AppForkServer server_;
};

// A call that changes what the next process can read. The others leave the
// state of the crash before them: reads, stats, locks, closes and syncs
// change no content, and an open that creates a file makes only an empty
// temporary one that a write fills before any rename puts it in place.
bool changesTheDisk(const std::string& line) {
  std::istringstream words(line);
  std::string number, call;
  words >> number >> call;
  static const std::set<std::string> changing = {"write", "truncate", "rename", "remove", "mkdir",
                                                 "chmod", "utimes",   "link",   "xattr"};
  return changing.count(call) > 0;
}

TEST_P(StoreCrashWindow, EveryCrashPointLeavesEveryConfiguration) {
  const Scenario& scenario = GetParam();
  lwtest::TempDevice prepared;
  EXPECT_TRUE((prepared->installApp({kHostApp, {"hostapp"}, {}})).ok());
  ASSERT_EQ(0, run(prepared.root(), "StorePrepare"));

  std::vector<std::string> journal;
  {
    const fs::path device = copyOf(prepared.root());
    ASSERT_EQ(0, run(device, "StoreOperation", -1));
    std::istringstream lines(reported());
    for (std::string line; std::getline(lines, line);) journal.push_back(line);
    ASSERT_EQ(0, run(device, "StoreLoad"));
    EXPECT_EQ(scenario.completed, reported()) << "the operation without a crash";
  }
  ASSERT_FALSE(journal.empty());

  // Crash points: before the first call and after each call that changes
  // the disk; a stop after any other call leaves the same files as one of these.
  std::vector<int> points{0};
  for (std::size_t i = 0; i < journal.size(); ++i)
    if (changesTheDisk(journal[i])) points.push_back(static_cast<int>(i + 1));
  std::map<std::string, int> seen;
  for (int k : points) {
    SCOPED_TRACE(k == 0 ? std::string("before any call") : "after " + journal[static_cast<std::size_t>(k - 1)]);
    const fs::path device = copyOf(prepared.root());
    ASSERT_EQ(0, run(device, "StoreOperation", k));
    ASSERT_EQ(0, run(device, "StoreLoad"));
    const std::string loaded = reported();
    EXPECT_TRUE(loaded == kUntouched || loaded == scenario.completed) << loaded;
    ++seen[loaded];
  }
  // The sweep reached both sides of the window.
  EXPECT_TRUE(seen.count(kUntouched)) << "no crash point kept the old store";
  EXPECT_TRUE(seen.count(scenario.completed)) << "no crash point reached the new store";
  RecordProperty("crashPoints", static_cast<int>(points.size()));
  RecordProperty("calls", static_cast<int>(journal.size()));
}

// The move keeps the configurations and changes the file; the save under a
// new keychain key replaces the print configuration in the same file.
INSTANTIATE_TEST_SUITE_P(InFreshProcesses, StoreCrashWindow,
                         ::testing::Values(Scenario{"move", "p default"}, Scenario{"keychainSave", "p2 legacy"}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
