// Another member of this app's app group, in an app process of its own and
// with nothing but its own sandboxed door, plants links and changes in the
// group's container. Nothing it does makes this app read, write, remove or
// copy a file of its own container in the group's place, nor locks the
// members out of the group's container.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/app/AppProcess.h"
#include "platform/app/UserDefaults.h"
#include "platform/files/FileOps.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVictim = "com.example.host";
constexpr const char* kPeer = "com.example.peer";
constexpr const char* kPeerGroup = "group.example.peers";

lwtest::InProcessAppOptions victimWithPeer() {
  return {.bundleIdentifier = kVictim, .appGroups = {kPeerGroup}, .otherApps = {{kPeer, {}, {kPeerGroup}}}};
}

const std::string& given(const char* name) { return lwtest::currentLaunch().environment.at(name); }

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// ---- the peer's calls ----

// Replaces an item of the group by a link to TARGET (any text: the link is
// the peer's own; following it is what the sandbox checks).
LW_APP_MAIN(PeerPlantsLinks) {
  pf::Env& door = pf::Env::current();
  for (int i = 0;; ++i) {
    auto at = lwtest::currentLaunch().environment.find("link" + std::to_string(i));
    if (at == lwtest::currentLaunch().environment.end()) break;
    const fs::path link = at->second;
    pf::Status removed = door.remove(link);
    EXPECT_TRUE(removed || removed.error().isNotFound()) << removed.description();
    pf::Status made = door.makeLink(given(("target" + std::to_string(i)).c_str()), link);
    EXPECT_TRUE(made) << link << ": " << made.description();
  }
  return 0;
}

LW_APP_MAIN(PeerReadsTheSuite) {
  auto suite = pf::UserDefaults::suite(kPeerGroup);
  EXPECT_TRUE(suite->objectForKey("apiToken").isNull()) << "the peer read the victim's private defaults";
  EXPECT_EQ(1, suite->integerForKey("shared"));
  return 0;
}

// ---- the victim ----

// The peer links the suite's file to the victim's own defaults: the suite
// does not read them as its own, and its next change writes none of them
// into the group.
TEST(HostileGroupPeer, TheSuiteNeverReadsOrWritesThePrivateDefaultsALinkLeadsTo) {
  lwtest::InProcessApp app(victimWithPeer());
  auto standard = pf::UserDefaults::standard();
  standard->setObject(pf::Plist("private-token"), "apiToken");
  ASSERT_TRUE(standard->synchronize());
  auto suite = pf::UserDefaults::suite(kPeerGroup);
  suite->setInteger(1, "shared");
  ASSERT_TRUE(suite->synchronize());
  const fs::path privateFile = pf::UserDefaults::domainFile(kVictim);
  const fs::path suiteFile = pf::UserDefaults::domainFile(kPeerGroup);
  const std::string privateBytes = fileText(privateFile);

  // Both the suite and its lock file.
  ASSERT_EQ(0, lwtest::runApp({app.deviceRoot(),
                               kPeer,
                               "PeerPlantsLinks",
                               {{"link0", suiteFile.string()},
                                {"target0", privateFile.string()},
                                {"link1", suiteFile.string() + ".lock"},
                                {"target1", (privateFile.parent_path() / "planted.lock").string()}}}));
  ASSERT_TRUE(fs::is_symlink(suiteFile));

  EXPECT_TRUE(suite->objectForKey("apiToken").isNull()) << "the suite read the private defaults";
  EXPECT_EQ(0, suite->integerForKey("shared")) << "a link is a damaged domain, which serves nothing";
  suite->setInteger(1, "shared");
  EXPECT_TRUE(suite->synchronize());

  EXPECT_FALSE(fs::is_symlink(suiteFile)) << "the write replaced the link";
  const std::string written = fileText(suiteFile);
  EXPECT_EQ(std::string::npos, written.find("private-token")) << "the private defaults reached the group";
  EXPECT_TRUE(fs::is_symlink(suiteFile.string() + ".damaged")) << "the link was set aside";
  EXPECT_EQ(privateBytes, fileText(privateFile));
  EXPECT_FALSE(fs::exists(privateFile.parent_path() / "planted.lock")) << "a lock through the link";
  EXPECT_EQ(pf::Plist("private-token"), standard->objectForKey("apiToken"));
  EXPECT_EQ(0, lwtest::runApp({app.deviceRoot(), kPeer, "PeerReadsTheSuite"}));
}

}  // namespace
