// The door of an app process is its sandbox: every path handed to
// Env::current() while an app runs stays in the app's container, its app
// groups' containers and (to read) its bundle, whatever code hands it over.
// The device's services and code without an app keep the unconfined door.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/app/Bundle.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDoorHost = "com.example.host";
constexpr const char* kDoorOther = "com.example.other";
constexpr const char* kDoorGroup = "group.example";

// Writes with the standard library and not through the door, so set-up can place files where the
// app itself may not.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Sets up one app with a group, a bundle and a neighbour, then plants files and links on both
// sides of the sandbox's edge for the tests to reach for.
class DoorSandbox : public ::testing::Test {
 protected:
  // The app is a member, so its process is already running when SetUp and the test bodies start,
  // and Env::current() is the confined door by then. The bundle version is read back in the bundle
  // test.
  DoorSandbox()
      : app({.bundleIdentifier = kDoorHost,
             .appGroups = {kDoorGroup},
             .bundle = {.infoPlist = {{"CFBundleVersion", "1.0"}}},
             .otherApps = {{kDoorOther, {}, {}}}}) {}

  void SetUp() override {
    // The test's own set-up, outside the app's sandbox.
    fs::create_directories(outside());
    // The text tells later which file a read has reached.
    put(outside() / "secret", "outside");
    put(other() / "Library" / "Preferences" / "other.plist", "the other app's");
    put(home() / "Documents" / "mine", "mine");
    // Three kinds of link: escape leads to the other app's container, dangling to a file outside
    // that does not exist, and alias to a file in the same container.
    fs::create_directory_symlink(other(), home() / "Documents" / "escape");
    // The missing target matters: an open with O_CREAT that followed the link would create
    // outside/planted, and the test looks for that file at the end.
    fs::create_symlink(outside() / "planted", home() / "Documents" / "dangling");
    fs::create_symlink(home() / "Documents" / "mine", home() / "Documents" / "alias");
  }

  fs::path home() { return app.process().container().home; }
  fs::path other() { return app.device().appContainerPath(kDoorOther); }
  fs::path group() { return app.device().groupContainerPath(kDoorGroup); }
  fs::path bundle() { return app.device().appBundlePath(kDoorHost); }
  // Under the device's root but in no container, group or bundle, so the app has no right to it
  // even for reading.
  fs::path outside() { return app.deviceRoot() / "outside"; }

  lwtest::InProcessApp app;
};

// Reports how the open went and closes the descriptor at once, so a row that gets through leaves
// nothing open.
pf::Status opened(const fs::path& path, int flags) {
  auto fd = pf::Env::current().open(path, flags, 0600);
  if (!fd) return fd.error();
  return pf::Env::current().close(*fd);
}

pf::Status written(const fs::path& path) { return pf::Env::current().writeFileAtomically(path, pf::ByteView("x")); }

// Runs a table of calls through the door, some allowed and some refused, then looks at the disk to
// see that the refused ones left no trace.
TEST_F(DoorSandbox, EveryPathAnAppHandsTheDoorStaysInItsSandbox) {
  pf::Env& door = pf::Env::current();
  const fs::path docs = home() / "Documents";
  // A descriptor of the device's, open in this process.
  auto devices = pf::unconfinedEnv().open(outside() / "secret", O_RDONLY);
  ASSERT_TRUE(devices.ok());
  // An entry in /proc/self/fd is a link to the open file. Reading the link yields just a name and
  // is allowed, whereas reading the file through it would reach outside/secret and is refused,
  // although the descriptor belongs to this very process.
  const fs::path descriptor = "/proc/self/fd/" + std::to_string(*devices);
  // The rows run in order and some rely on earlier ones: the app group's shared file is written by
  // one row and read by the next.
  struct Case {
    const char* what;
    std::function<pf::Status()> call;
    bool reached;  // false: refused with EPERM
  } cases[] = {
      {"reading in the container", [&] { return door.readFile(docs / "mine").status(); }, true},
      {"writing in the container", [&] { return written(docs / "new"); }, true},
      {"a link inside the container", [&] { return door.readFile(docs / "alias").status(); }, true},
      {"leaving and re-entering by ..", [&] { return written(home() / ".." / kDoorHost / "tmp" / "back"); }, true},
      {"reading another app's file by ..",
       [&] { return door.readFile(home() / ".." / kDoorOther / "Library" / "Preferences" / "other.plist").status(); },
       false},
      {"writing beside the container by ..", [&] { return written(docs / ".." / ".." / "planted"); }, false},
      {"reading through a link out", [&] { return door.list(docs / "escape").status(); }, false},
      {"writing through a link out", [&] { return written(docs / "escape" / "planted"); }, false},
      {"creating through a link that points out, at nothing yet",
       [&] { return opened(docs / "dangling", O_WRONLY | O_CREAT); }, false},
      {"stat through a link out", [&] { return door.stat(docs / "escape" / "Library").status(); }, false},
      {"another app's container", [&] { return door.stat(other() / "Library").status(); }, false},
      {"writing another app's container", [&] { return door.makeDirectory(other() / "planted"); }, false},
      {"renaming out of the container", [&] { return door.rename(docs / "mine", other() / "mine"); }, false},
      {"removing another app's file", [&] { return door.remove(other() / "Library" / "Preferences" / "other.plist"); },
       false},
      {"locking outside", [&] { return door.lock(outside() / "lock", pf::LockMode::Shared).status(); }, false},
      {"trying a lock outside",
       [&] { return door.tryLock(outside() / "lock", pf::LockMode::Shared, pf::LockScope::ThisProgram).status(); },
       false},
      {"trying a lock in the container",
       [&] { return door.tryLock(docs / "lock", pf::LockMode::Shared, pf::LockScope::ThisProgram).status(); }, true},
      {"marking outside", [&] { return door.setAttribute(outside() / "secret", "user.x", "1"); }, false},
      {"reading the device's folders", [&] { return door.readFile(outside() / "secret").status(); }, false},
      {"a host file", [&] { return door.readFile("/etc/hostname").status(); }, false},
      {"writing the app group", [&] { return written(group() / "shared"); }, true},
      {"reading the app group", [&] { return door.readFile(group() / "shared").status(); }, true},
      {"reading the own bundle", [&] { return door.readFile(bundle() / "Info.plist").status(); }, true},
      {"writing the own bundle", [&] { return written(bundle() / "Info.plist"); }, false},
      {"removing from the own bundle", [&] { return door.remove(bundle() / "Info.plist"); }, false},
      {"opening the own bundle to change it", [&] { return opened(bundle() / "Info.plist", O_RDWR); }, false},
      {"what an own descriptor names", [&] { return door.readLink(descriptor).status(); }, true},
      {"moving the app group's container into the own", [&] { return door.rename(group(), docs / "taken"); }, false},
      {"moving a folder over the app group's container", [&] { return door.rename(group() / "Library", group()); },
       false},
      {"removing the app group's container", [&] { return door.remove(group()); }, false},
      {"removing the own container", [&] { return door.remove(home()); }, false},
      {"reading through an own descriptor's link out", [&] { return door.readFile(descriptor).status(); }, false},
  };
  for (const auto& c : cases) {
    pf::Status s = c.call();
    if (c.reached) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.description();
    } else {
      // Stops the test here, because the lines below ask for an error that a successful status
      // does not have, and a call that got through may have changed files the later rows use.
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_EQ(EPERM, s.error().posixError()) << c.what << ": " << s.description();
      // The text is the same for each refusal and names no path, so the app does not learn from it
      // what lies outside.
      EXPECT_EQ("IOError: sandbox: Operation not permitted", s.description()) << c.what;
    }
  }
  (void)pf::unconfinedEnv().close(*devices);
  // Nothing outside was touched.
  EXPECT_FALSE(fs::exists(outside() / "planted"));
  EXPECT_FALSE(fs::exists(home() / "planted"));
  // Two rows aim at this path: the write through the escape link and the makeDirectory in the
  // other app's container.
  EXPECT_FALSE(fs::exists(other() / "planted"));
  EXPECT_FALSE(fs::exists(other() / "mine"));
  EXPECT_FALSE(fs::exists(outside() / "lock"));
  EXPECT_TRUE(fs::exists(other() / "Library" / "Preferences" / "other.plist"));
  // The refused rename has to leave its source in place, not just keep the target from appearing.
  EXPECT_TRUE(fs::exists(docs / "mine"));
  // Still there after the tries to remove the group's container and to move its own Library over
  // it.
  EXPECT_TRUE(fs::exists(group() / "Library"));
  EXPECT_FALSE(fs::exists(docs / "taken"));
}

// Stands for a folder swapped for a link between the check and the open of
// an item in it: the open still reaches the item that was checked.
class SwappingEnv final : public pf::Env {
 public:
  // Takes the folder to be swapped and the place that the link put in its stead will lead to.
  SwappingEnv(fs::path folder, fs::path to) : folder_(std::move(folder)), to_(std::move(to)) {}
  // Lets the test prove that the swap happened; without it a good read would say nothing about the
  // race.
  bool swapped = false;

  // The swap comes right before the real open, the latest moment at which a peer could interfere.
  // The folder moves to "<folder>.moved" with its content and a link takes its name, so a full
  // path to secret now leads to the other place, while an open relative to a folder already held
  // still finds the original.
  pf::Result<int> open(const fs::path& path, int flags, std::uint32_t mode) override {
    if (!swapped && path.filename() == "secret") {
      fs::rename(folder_, folder_.string() + ".moved");
      fs::create_directory_symlink(to_, folder_);
      // Limits the swap to the first such open: a second one would rename the link instead of the
      // folder.
      swapped = true;
    }
    return host().open(path, flags, mode);
  }
  // From here on the calls are forwarded unchanged, so the swap in open is the one difference from
  // the plain host.
  pf::Result<std::size_t> readAt(int fd, std::span<std::uint8_t> into, std::uint64_t offset) override {
    return host().readAt(fd, into, offset);
  }
  pf::Status writeAt(int fd, pf::ByteView bytes, std::uint64_t offset) override {
    return host().writeAt(fd, bytes, offset);
  }
  pf::Status truncate(int fd, std::uint64_t size) override { return host().truncate(fd, size); }
  pf::Result<pf::FileInfo> statDescriptor(int fd) override { return host().statDescriptor(fd); }
  pf::Status sync(int fd) override { return host().sync(fd); }
  pf::Status close(int fd) override { return host().close(fd); }
  pf::Result<pf::FileInfo> stat(const fs::path& path, bool followLinks) override {
    return host().stat(path, followLinks);
  }
  pf::Status rename(const fs::path& from, const fs::path& to) override { return host().rename(from, to); }
  pf::Status remove(const fs::path& path) override { return host().remove(path); }
  pf::Result<std::vector<std::string>> list(const fs::path& folder) override { return host().list(folder); }
  pf::Status makeDirectory(const fs::path& path, std::uint32_t mode) override {
    return host().makeDirectory(path, mode);
  }
  pf::Status setMode(const fs::path& path, std::uint32_t mode) override { return host().setMode(path, mode); }
  pf::Status setModificationTime(const fs::path& path, std::int64_t ns) override {
    return host().setModificationTime(path, ns);
  }
  pf::Result<fs::path> resolve(const fs::path& path) override { return host().resolve(path); }
  pf::Result<fs::path> readLink(const fs::path& link) override { return host().readLink(link); }
  pf::Status makeLink(const fs::path& target, const fs::path& link) override { return host().makeLink(target, link); }
  pf::Result<std::optional<std::string>> attribute(const fs::path& path, const std::string& name) override {
    return host().attribute(path, name);
  }
  pf::Status setAttribute(const fs::path& path, const std::string& name, std::string_view value) override {
    return host().setAttribute(path, name, value);
  }
  pf::Status removeAttribute(const fs::path& path, const std::string& name) override {
    return host().removeAttribute(path, name);
  }
  pf::Result<pf::FileLock> lock(const fs::path& lockFile, pf::LockMode mode) override {
    return host().lock(lockFile, mode);
  }
  pf::Result<pf::FileLock> lockOpenFile(int fd, pf::LockMode mode, bool wait) override {
    return host().lockOpenFile(fd, mode, wait);
  }
  pf::Result<pf::FileLock> lockFileOf(int fd, pf::LockMode mode) override { return host().lockFileOf(fd, mode); }
  pf::Status linkOpenFile(int fd, const fs::path& link) override { return host().linkOpenFile(fd, link); }
  pf::Status setModeOf(int fd, std::uint32_t mode) override { return host().setModeOf(fd, mode); }
  pf::Status setModificationTimeOf(int fd, std::int64_t ns) override { return host().setModificationTimeOf(fd, ns); }
  pf::Result<std::optional<std::string>> attributeOf(int fd, const std::string& name) override {
    return host().attributeOf(fd, name);
  }
  pf::Status setAttributeOf(int fd, const std::string& name, std::string_view value) override {
    return host().setAttributeOf(fd, name, value);
  }
  pf::Status removeAttributeOf(int fd, const std::string& name) override { return host().removeAttributeOf(fd, name); }
  pf::Result<std::optional<pf::FileLock>> tryLock(const fs::path& lockFile, pf::LockMode mode,
                                                  pf::LockScope scope) override {
    return host().tryLock(lockFile, mode, scope);
  }

 private:
  // Taken directly and not through Env::current(), because in the test below the current door
  // leads its calls to this object.
  static pf::Env& host() { return pf::Env::posix(); }
  fs::path folder_, to_;
};

TEST_F(DoorSandbox, AnOpenActsInTheFolderItChecked) {
  const fs::path box = home() / "Documents" / "box";
  fs::create_directory(box);
  // The same file name exists in the folder outside with the text "outside", so the bytes read
  // show which of the two was opened.
  put(box / "secret", "inside");
  SwappingEnv swapping(box, outside());
  // Puts the swapping environment into use until the end of the test, so the read below runs into
  // the swap.
  pf::ScopedEnv use(swapping);
  auto bytes = pf::Env::current().readFile(box / "secret");
  // Checked before the bytes, since the result has meaning only if the folder was replaced during
  // the read.
  EXPECT_TRUE(swapping.swapped);
  ASSERT_TRUE(bytes.ok()) << bytes.error().description();
  // By now the path itself leads to the file outside; the original text shows that the open went
  // to the folder that was checked.
  EXPECT_EQ("inside", bytes->toString()) << "the descriptor reached " << outside() / "secret";
}

// A bundle the app names is read through the app's door: a link in it to
// another app's defaults reads as nothing, neither as its Info.plist nor as
// a table of localized strings.
TEST_F(DoorSandbox, ABundleTheAppNamesReadsNoFurtherThanTheApp) {
  // The session key serves two purposes: it is looked up as an entry of Info.plist and as a key in
  // the table of strings, so one file can stand in for both.
  const pf::PlistDictionary theirs{{"CFBundleIdentifier", "com.example.other"}, {"session", "their-token"}};
  const fs::path defaults = other() / "Library" / "Preferences" / "com.example.other.plist";
  // Has to go through the unconfined door, because the app may not write into the other app's
  // container.
  ASSERT_TRUE(pf::unconfinedEnv().writeFileAtomically(defaults, *pf::Plist(theirs).write(pf::PlistFormat::XML)));
  const fs::path linked = home() / "Documents" / "Linked.bundle";
  const fs::path own = home() / "Documents" / "Own.bundle";
  fs::create_directories(linked / "en.lproj");
  fs::create_directories(own / "en.lproj");
  fs::create_symlink(defaults, linked / "Info.plist");
  fs::create_symlink(defaults, linked / "en.lproj" / "Localizable.strings");
  // Uses the same keys with other values, so a mix-up of the two bundles would show in the text.
  const pf::PlistDictionary mine{{"CFBundleIdentifier", "com.example.own"}, {"session", "own-text"}};
  for (const char* file : {"Info.plist", "en.lproj/Localizable.strings"})
    ASSERT_TRUE(pf::Env::current().writeFileAtomically(own / file, *pf::Plist(mine).write(pf::PlistFormat::XML)));

  auto theirBundle = pf::Bundle::bundleWithPath(linked);
  // The bundle can still be opened when its Info.plist is out of reach; it merely has no entries
  // and no identifier.
  ASSERT_NE(nullptr, theirBundle);
  EXPECT_EQ(nullptr, theirBundle->infoDictionary().find("session"));
  EXPECT_FALSE(theirBundle->bundleIdentifier());
  // Without a readable table the lookup falls back to the key itself. Had the link been followed,
  // the result would be "their-token".
  EXPECT_EQ("session", theirBundle->localizedString("session", std::nullopt, std::nullopt));

  // The counterpart with real files in the same layout: it reads properly, so the empty answers
  // above come from the links and not from the way the bundle is built.
  auto ownBundle = pf::Bundle::bundleWithPath(own);
  ASSERT_NE(nullptr, ownBundle);
  EXPECT_EQ("com.example.own", ownBundle->bundleIdentifier().value_or(""));
  EXPECT_EQ("own-text", ownBundle->localizedString("session", std::nullopt, std::nullopt));
  // The app's own bundle lies outside its home but stays readable, here with the version the
  // fixture gave it.
  EXPECT_EQ("1.0", *pf::Bundle::mainBundle()->infoDictionary().find("CFBundleVersion")->asString());
}

// Compares the two doors while the app runs, then ends the app process and shows that the current
// door becomes the unconfined one.
TEST_F(DoorSandbox, OnlyTheAppProcessIsConfined) {
  // The device's services and a test's set-up use the unconfined door.
  EXPECT_NE(&pf::Env::current(), &pf::unconfinedEnv());
  EXPECT_TRUE(pf::unconfinedEnv().readFile(outside() / "secret").ok());
  EXPECT_TRUE(pf::unconfinedEnv().writeFileAtomically(outside() / "by-the-device", pf::ByteView("x")).ok());
  // The secure-file and Foundation calls ask the same check for their path.
  auto item = pf::sandboxedPath(home() / "Documents" / "alias", pf::SandboxAccess::Read);
  ASSERT_TRUE(item.ok());
  // A granted check returns the resolved path, with the link replaced by the file it leads to, and
  // not the path as it was passed in.
  EXPECT_EQ(fs::canonical(home() / "Documents" / "mine"), *item) << "the link followed to what it reaches";
  EXPECT_EQ(EPERM, pf::sandboxedPath(outside() / "secret", pf::SandboxAccess::Read).error().posixError());

  // The confinement is tied to the app process and not to the thread or the program, so the same
  // calls that were refused a moment ago succeed after this.
  pf::AppProcess::end();
  EXPECT_EQ(&pf::Env::current(), &pf::unconfinedEnv()) << "no app process, no sandbox";
  EXPECT_TRUE(pf::Env::current().readFile(outside() / "secret").ok());
  // Without an app process the check grants even write access outside and gives back the same
  // path.
  EXPECT_EQ(outside() / "secret", *pf::sandboxedPath(outside() / "secret", pf::SandboxAccess::Write));
}

}  // namespace
