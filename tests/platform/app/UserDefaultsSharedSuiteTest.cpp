// An app group's suite is written by every member: one member's file that
// does not read back (a date no property list holds, planted by a peer)
// stops no other member. The file is set aside whole and the suite starts
// afresh.
#include <gtest/gtest.h>

#include "platform/app/UserDefaults.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuiteGroup = "group.example";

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

}  // namespace
