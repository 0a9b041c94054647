// The file calls of an app reach only what the OS sandbox lets them reach:
// the app's container, its app groups' containers and (for reading) its own
// bundle. Everything else fails as on the OS, with "Operation not permitted".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/files/FileErrors.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/MessageSend.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSandboxHost = "com.example.host";
constexpr const char* kOther = "com.example.other";
constexpr const char* kSandboxGroup = "group.example";

// Reads with a plain stream, which the app's sandbox does not confine, so a test can look at files
// that the app's own calls must not reach.
std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two apps share one device: kSandboxHost runs, and kOther is only installed, as the owner of
// files that have to stay out of reach.
class FileSandbox : public ::testing::Test {
 protected:
  FileSandbox()
      : app({.bundleIdentifier = kSandboxHost,
             .appGroups = {kSandboxGroup},
             .bundle = {.infoPlist = {{"CFBundleVersion", "1.0"}}},
             .otherApps = {{kOther, {}, {}}}}) {}

  // Both steps use the standard library directly, since the app's own calls would refuse to write
  // into the other container. The "escape" link lies inside this app's container but leads to the
  // other one.
  void SetUp() override {
    std::ofstream(otherDefaults()) << "the other app's defaults";
    fs::create_directory_symlink(app.device().appContainerPath(kOther), home() / "Documents" / "escape");
  }

  fs::path home() { return app.process().container().home; }
  fs::path otherDefaults() {
    return app.device().appContainerPath(kOther) / "Library" / "Preferences" / (std::string(kOther) + ".plist");
  }
  // The other app's Preferences folder, reached from this app's container.
  std::string throughDots() { return (home() / ".." / kOther / "Library" / "Preferences").string(); }

  lwtest::InProcessApp app;
  // Declared after app, so the manager is fetched once the app is set up.
  std::shared_ptr<pf::FileManager> fm = pf::FileManager::defaultManager();
};

// Each call answers YES/NO and fills the error.
using Call = std::function<bool(pf::ErrorOut)>;

TEST_F(FileSandbox, CallsOutsideTheContainersFailAsOperationNotPermitted) {
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("x"));
  const std::string escape = (home() / "Documents" / "escape").string();
  const std::string bundleInfo = (app.device().appBundlePath(kSandboxHost) / "Info.plist").string();
  // The expected code follows the kind of operation: listing and reading give the read code, while
  // anything that would change or create an item gives the write code. A copy counts as a write
  // even when it is the source that lies out of reach.
  struct Case {
    const char* what;
    Call call;
    int code;  // the NSCocoaError code
  } cases[] = {
      {"listing another app's defaults through ..",
       [&](pf::ErrorOut e) { return fm->contentsOfDirectory(throughDots(), e).has_value(); },
       pf::NSFileReadNoPermissionError},
      {"removing another app's defaults through ..",
       [&](pf::ErrorOut e) { return fm->removeItem(throughDots() + "/" + kOther + ".plist", e); },
       pf::NSFileWriteNoPermissionError},
      {"reading attributes through ..",
       [&](pf::ErrorOut e) { return fm->attributesOfItem(throughDots() + "/" + kOther + ".plist", e).has_value(); },
       pf::NSFileReadNoPermissionError},
      {"listing through a link out of the container",
       [&](pf::ErrorOut e) { return fm->contentsOfDirectory(escape, e).has_value(); }, pf::NSFileReadNoPermissionError},
      {"writing through a link out of the container",
       [&](pf::ErrorOut e) { return data->writeToFile(escape + "/planted", std::uint64_t{0}, e); },
       pf::NSFileWriteNoPermissionError},
      {"moving a file out of the container",
       [&](pf::ErrorOut e) {
         // The source is made first, inside the container, so that the refusal can only be about
         // the destination.
         fm->createFile((home() / "tmp" / "f").string(), data);
         return fm->moveItem((home() / "tmp" / "f").string(), throughDots() + "/f", e);
       },
       pf::NSFileWriteNoPermissionError},
      {"copying another app's file in",
       [&](pf::ErrorOut e) { return fm->copyItem(otherDefaults().string(), (home() / "tmp" / "copy").string(), e); },
       pf::NSFileWriteNoPermissionError},
      {"reading a file of the host system",
       [&](pf::ErrorOut e) {
         // This call answers an object, so "no" is a null result.
         return pf::msg::NSData::dataWithContentsOfFileOptions(pf::lookUpClass("NSData"), "/etc/hostname",
                                                               std::uint64_t{0}, e) != nullptr;
       },
       pf::NSFileReadNoPermissionError},
      {"writing into the app's own bundle",
       [&](pf::ErrorOut e) { return data->writeToFile(bundleInfo, std::uint64_t{0}, e); },
       pf::NSFileWriteNoPermissionError},
      {"creating a folder at the device's root",
       [&](pf::ErrorOut e) { return fm->createDirectory((app.deviceRoot() / "x").string(), true, {}, e); },
       pf::NSFileWriteNoPermissionError},
  };
  for (const auto& c : cases) {
    // A fresh error for each case, so that one left by an earlier call cannot pass for this one's.
    std::optional<pf::Error> error;
    EXPECT_FALSE(c.call(&error)) << c.what;
    // An assertion that stops the test, because the checks below dereference the error.
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(pf::NSCocoaErrorDomain, error->domain()) << c.what;
    EXPECT_EQ(c.code, error->code()) << c.what;
    ASSERT_TRUE(error->underlyingError()) << c.what;
    // The outer Cocoa code differs between reads and writes, but the cause beneath it is EPERM in
    // all the cases.
    EXPECT_EQ(EPERM, error->underlyingError()->code()) << c.what;
    EXPECT_EQ("Operation not permitted", error->underlyingError()->localizedDescription()) << c.what;
  }
  // The refusals must also have had no effect: the other app's file is unchanged and nothing was
  // planted outside.
  EXPECT_EQ("the other app's defaults", bytesOf(otherDefaults()));
  EXPECT_FALSE(fs::exists(app.device().appContainerPath(kOther) / "planted"));
  EXPECT_FALSE(fs::exists(app.deviceRoot() / "x"));
  // These two calls have no error to fill. SetUp wrote a file in that folder, so both paths exist
  // on disk, yet the app is told that nothing is there.
  EXPECT_FALSE(fm->fileExists(throughDots()));
  EXPECT_FALSE(fm->contentsAtPath(otherDefaults().string()));
}

TEST_F(FileSandbox, TheContainerTheGroupsAndTheOwnBundleStayReachable) {
  std::optional<pf::Error> error;
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("x"));
  // The group container lies outside the app's home and is in reach only because the app was
  // installed with this group.
  const fs::path group = app.device().groupContainerPath(kSandboxGroup);
  EXPECT_TRUE(data->writeToFile((group / "shared").string(), std::uint64_t{pf::NSDataWritingAtomic}, &error));
  EXPECT_TRUE(fm->fileExists((group / "shared").string()));
  // A path that leaves and re-enters the container is the container's.
  std::string roundabout = (home() / ".." / kSandboxHost / "tmp" / "back").string();
  EXPECT_TRUE(data->writeToFile(roundabout, std::uint64_t{0}, &error)) << (error ? error->description() : "");
  // Looked up by the direct path, to show that the roundabout one was resolved to the container's
  // own tmp folder.
  EXPECT_TRUE(fs::exists(home() / "tmp" / "back"));
  // A link inside the container to a place inside it.
  fs::create_directory_symlink(home() / "Library", home() / "Documents" / "library");
  // Links as such are not refused: this one is followed like "escape" in the test above, but ends
  // inside the container.
  EXPECT_TRUE(fm->contentsOfDirectory((home() / "Documents" / "library").string(), &error));
  // The own bundle reads.
  auto info = pf::msg::NSData::dataWithContentsOfFile(
      pf::lookUpClass("NSData"), (app.device().appBundlePath(kSandboxHost) / "Info.plist").string());
  EXPECT_TRUE(info);
  // A link out of the container is removed as a link.
  EXPECT_TRUE(fm->removeItem((home() / "Documents" / "escape").string(), &error));
  // Had the removal followed the link, the other app's container would be gone.
  EXPECT_TRUE(fs::exists(app.device().appContainerPath(kOther)));
}

// An app's groups are fixed for its run, as its entitlements are on the OS:
// a reinstall that changes them counts from the app's next start, when a
// group it left is out of reach and one it joined is in reach.
TEST_F(FileSandbox, AChangedListOfGroupsCountsFromTheNextStart) {
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("x"));
  const fs::path left = app.device().groupContainerPath(kSandboxGroup);
  const fs::path joined = app.device().groupContainerPath("group.joined");
  std::optional<pf::Error> error;
  // Shows that the group is in reach to begin with, and leaves a file to look for after the
  // restart.
  ASSERT_TRUE(data->writeToFile((left / "before").string(), std::uint64_t{0}, &error));
  ASSERT_TRUE(app.device().installApp({kSandboxHost, {}, {"group.joined"}}).ok());
  // The new list is already installed, but the running process still works with the one it started
  // with: the old group stays open and the new one closed.
  EXPECT_TRUE(data->writeToFile((left / "during").string(), std::uint64_t{0}, &error))
      << (error ? error->description() : "");
  EXPECT_FALSE(data->writeToFile((joined / "during").string(), std::uint64_t{0}, &error));

  // Copied by value, so the configuration outlives the process it is taken from and can start the
  // next one with the same settings.
  const pf::AppProcessConfig config = app.process().config();
  pf::AppProcess::end();
  pf::AppProcess::start(config);
  // The manager held so far was fetched under the ended process, so it is fetched again for the
  // new one.
  fm = pf::FileManager::defaultManager();
  // The refused write to the joined group may have left an error here, which would let the check
  // below pass without a new one.
  error.reset();
  EXPECT_FALSE(data->writeToFile((left / "after").string(), std::uint64_t{0}, &error));
  ASSERT_TRUE(error && error->underlyingError());
  EXPECT_EQ(EPERM, error->underlyingError()->code());
  // The file was written before the restart and nothing removed it; it is only hidden from the
  // app.
  EXPECT_FALSE(fm->fileExists((left / "before").string()));
  error.reset();
  EXPECT_TRUE(data->writeToFile((joined / "after").string(), std::uint64_t{0}, &error))
      << (error ? error->description() : "");
  // Asked of the file system directly, since the app itself could no longer see such a file.
  EXPECT_FALSE(fs::exists(left / "after"));
}

}  // namespace
