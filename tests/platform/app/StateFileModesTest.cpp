// Files that hold app or SDK state are created readable and writable by
// their owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

// Creates state files through each listed route and checks the permission bits of the result.
// Every case's make function triggers the write where one is needed and returns the path, which
// the loop then passes to stat. The cases share one app and run in table order, and the lock-file
// cases only name a path that must already exist.
TEST(StateFileModes, FilesHoldingAppOrSDKStateAreTheOwnersAlone) {
  lwtest::InProcessApp app;
  const fs::path docs = app.process().container().documents;
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("state"));
  auto fm = pf::FileManager::defaultManager();
  struct Case {
    const char* what;
    std::function<fs::path()> make;
  } cases[] = {
      {"NSData write",
       [&] {
         data->writeToFile((docs / "plain").string(), std::uint64_t{0});
         return docs / "plain";
       }},
      {"NSData atomic write",
       [&] {
         data->writeToFile((docs / "atomic").string(), std::uint64_t{pf::NSDataWritingAtomic});
         return docs / "atomic";
       }},
      {"NSFileManager createFile",
       [&] {
         fm->createFile((docs / "created").string(), data);
         return docs / "created";
       }},
      {"a user-defaults domain",
       [&] {
         // Saving also leaves the .lock file that the next case merely looks up, so this case has
         // to run first.
         pf::UserDefaults::standard()->setBool(true, "k");
         EXPECT_TRUE(pf::UserDefaults::standard()->synchronize());
         return pf::UserDefaults::domainFile("com.example.host");
       }},
      {"a user-defaults lock file",
       [&] { return fs::path(pf::UserDefaults::domainFile("com.example.host").string() + ".lock"); }},
      {"the device state",
       [&] {
         EXPECT_TRUE((app.device().setPasscodeSet(true)).ok());
         return app.deviceRoot() / "device.state";
       }},
      {"the device lock file", [&] { return app.deviceRoot() / "device.lock"; }},
  };
  for (const auto& c : cases) {
    fs::path file = c.make();
    struct stat st {};
    ASSERT_EQ(0, ::stat(file.c_str(), &st)) << c.what;
    // The mask drops the file-type bits but keeps setuid, setgid and sticky: a regular file's
    // 0100600 becomes 0600, while 0100644 would give 0644 and fail.
    EXPECT_EQ(0600u, st.st_mode & 07777) << c.what;
  }
}

}  // namespace
