// Another member of the app's app group, an app process of its own with
// nothing but its own door, links names in the group's container to the
// app's own files. No secure-file call made on those names reads, writes,
// replaces or marks the app's own file: a call that meets a link at the
// name fails, and an atomic write replaces the name itself.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "keys/securefile/LWFileHandle.h"
#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "keys/securefile/LWUnwrappedFile.h"
#include "keys/securefile/LWWrappedAppKey.h"
#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/files/FileMarks.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;
namespace data = lw::msg::NSData;
namespace files = lw::msg::NSFileManager;

// The fixture installs the peer as a member of this group and asks the app under test for the same
// group's container, so both apps see one folder.
constexpr const char* kPeer = "com.example.peer";
constexpr const char* kGroup = "group.example.shared";

// The peer: a link at each "link<i>" of the group to "target<i>".
LW_APP_MAIN(SecureFilePeerPlantsLinks) {
  pf::Env& door = pf::Env::current();
  const auto& environment = lwtest::currentLaunch().environment;
  // Takes link0, link1 and so on up to the first number that is not set, so the launcher has to
  // number the pairs from zero without a gap.
  for (int i = 0; environment.count("link" + std::to_string(i)); ++i) {
    const fs::path link = environment.at("link" + std::to_string(i));
    // What the link leads to comes first, the place of the link second.
    pf::Status made = door.makeLink(environment.at("target" + std::to_string(i)), link);
    EXPECT_TRUE(made) << link << ": " << made.description();
  }
  return 0;
}

// Sets up two apps that share a group container. group_ is where the peer can plant names, docs_
// is the app's private folder that those names lead to; both are set in the constructor and stay
// the same for the whole test. The tests call plant to run the peer, then make their calls as the
// app.
class SecureFileGroupLinks : public sftest::SecureFileTest {
 protected:
  SecureFileGroupLinks() {
    // The peer has to be installed before plant can launch it, and its membership of the group is
    // what lets it link there.
    EXPECT_TRUE(device().installApp({kPeer, {}, {kGroup}}));
    group_ = app_.process().groupContainer(kGroup);
    docs_ = app_.process().container().documents;
    // The peer makes links but no folders, so the folder they go into has to exist first.
    EXPECT_TRUE(pf::Env::posix().makeDirectories(group_ / "export"));
    EXPECT_TRUE(pf::Env::posix().makeDirectories(docs_));
  }

  // The peer links each name below the group's "export" folder to a file
  // of the app's Documents.
  void plant(const std::vector<std::pair<std::string, std::string>>& links) {
    // The first half of a pair is taken from the group's root, the second from Documents. The pair
    // "linked" and "." thus makes a link to the whole Documents folder, and linked/db.sqlite then
    // names the app's db.sqlite through a folder part.
    lwtest::AppLaunch launch{app_.deviceRoot(), kPeer, "SecureFilePeerPlantsLinks"};
    for (std::size_t i = 0; i < links.size(); ++i) {
      launch.environment["link" + std::to_string(i)] = (group_ / links[i].first).string();
      launch.environment["target" + std::to_string(i)] = (docs_ / links[i].second).string();
    }
    ASSERT_EQ(0, lwtest::runApp(launch));
  }

  std::string inGroup(const std::string& name) const { return (group_ / name).string(); }

  fs::path group_, docs_;
};

// Tries each road at each path. After each single call the app's two files, the protection mark
// and the peer's link are compared with their state before, so the trace names the call that
// changed something.
TEST_F(SecureFileGroupLinks, NoCallReachesTheAppsFileThroughALinkAtAGroupName) {
  const pf::Bytes plain = pattern(8192, 4);
  putRaw((docs_ / "db.sqlite").string(), plain);
  // Unlike the plain db.sqlite, this is a real secure file under the app's own keys. A read that
  // followed a link to it could succeed, so a refusal there cannot be put down to bad content.
  ASSERT_TRUE(writeFile((docs_ / "private.lws").string(), pf::Bytes(pf::ByteView(std::string_view("private note")))));
  // A readable source for the copy road, so that the copy can fail because of its destination.
  ASSERT_TRUE(writeFile(inGroup("export/own.lws"), pattern(100, 5)));
  // A link at the item's name, and (one step on) a link on the folder part.
  plant({{"export/report.lws", "db.sqlite"},
         {"export/inbox.lws", "private.lws"},
         {"export/planned.lws", "planned.db"},  // nothing there yet
         {"linked", "."},
         {"top.lws", "db.sqlite"}});
  // The app's own link to a group name, where the peer's link now stands.
  ASSERT_TRUE(pf::Env::posix().makeLink(group_ / "export/report.lws", docs_ / "shortcut.lws"));
  // The stored form is encrypted and not known beforehand, so it is recorded here; for db.sqlite
  // the plain bytes serve as the reference.
  const auto privateBefore = rawBytes((docs_ / "private.lws").string());

  const pf::Id manager = pf::FileManager::defaultManager();
  const pf::Id content = pf::make<pf::Data>(pattern(5000, 6));
  std::optional<pf::Error> error;
  // True means that the name was served: the open worked and a read did not fail, where zero bytes
  // also count. A write-only descriptor cannot be read, so there the open alone decides.
  auto open = [](const std::string& p, int flags) {
    const int fd = LWSecureFileOpen(p.c_str(), flags, 0600);
    if (fd < 0) return false;
    char c;
    const bool read = (flags & O_ACCMODE) == O_WRONLY || LWSecureFileRead(fd, &c, 1) >= 0;
    LWSecureFileClose(fd);
    return read;
  };
  // Each entry turns its call's own way of reporting, a zero status, a boolean or an object, into
  // true for served, so that one loop can check them all.
  const struct {
    const char* name;
    std::function<bool(const std::string& at)> call;
  } roads[] = {
      {"open O_RDONLY", [&](const std::string& at) { return open(at, O_RDONLY); }},
      {"open O_RDWR", [&](const std::string& at) { return open(at, O_RDWR); }},
      {"open O_RDWR|O_APPEND", [&](const std::string& at) { return open(at, O_RDWR | O_APPEND); }},
      {"open O_CREAT|O_RDWR|O_TRUNC", [&](const std::string& at) { return open(at, O_CREAT | O_RDWR | O_TRUNC); }},
      {"open O_CREAT|O_WRONLY", [&](const std::string& at) { return open(at, O_CREAT | O_WRONLY); }},
      {"open O_CREAT|O_EXCL|O_RDWR", [&](const std::string& at) { return open(at, O_CREAT | O_EXCL | O_RDWR); }},
      {"LWSecureTruncate", [&](const std::string& at) { return LWSecureTruncate(at.c_str(), 10) == 0; }},
      {"LWSecureLstat",
       [&](const std::string& at) {
         struct stat record {};
         return LWSecureLstat(at.c_str(), &record) == 0;
       }},
      {"+dataWithContentsOfSecureFile:options:error:",
       [&](const std::string& at) {
         return static_cast<bool>(data::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), at, 0, &error));
       }},
      {"-writeToSecureFile:options:error: in place",
       [&](const std::string& at) { return data::writeToSecureFileOptions(content, at, 0, &error); }},
      {"-writeToSecureFile:options:error: with a protection class",
       [&](const std::string& at) { return data::writeToSecureFileOptions(content, at, 0x20000000ull, &error); }},
      {"-createSecureFileAtPath:contents:attributes:error:",
       [&](const std::string& at) { return files::createSecureFileAtPath(manager, at, content, {}, &error); }},
      {"-copySecureFileAtPath:toPath:error: onto it",
       [&](const std::string& at) {
         return files::copySecureFileAtPath(manager, inGroup("export/own.lws"), at, &error);
       }},
      {"-secureContentsAtPath:error:",
       [&](const std::string& at) { return static_cast<bool>(files::secureContentsAtPath(manager, at, &error)); }},
      {"-attributesOfSecureFileAtPath:error:",
       [&](const std::string& at) {
         return static_cast<bool>(files::attributesOfSecureFileAtPath(manager, at, &error));
       }},
      {"+archiveRootObject:toSecureFile:error:",
       [&](const std::string& at) {
         return lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFile(pf::KeyedArchiver::runtimeClass(),
                                                                        pf::makeString("x"), at, &error);
       }},
      {"+unarchiveObjectWithSecureFile:error:",
       [&](const std::string& at) {
         return static_cast<bool>(lw::msg::NSKeyedUnarchiver::unarchiveObjectWithSecureFile(
             pf::KeyedUnarchiver::runtimeClass(), at, &error));
       }},
      {"+[LWFileHandle fileHandleForUpdatingAtPath:error:]",
       [&](const std::string& at) {
         return static_cast<bool>(
             lw::msg::LWFileHandle::fileHandleForUpdatingAtPathError(LWFileHandle::runtimeClass(), at, &error));
       }},
  };
  for (const auto& road : roads) {
    // The paths have a link as the last part, a link as a folder part, or the app's own link
    // leading to the peer's, in several spellings. They matter because text and system can
    // disagree: cleaned as text, linked/../export/report.lws is export/report.lws in the group,
    // but the system follows linked into Documents first and takes the parent from there. Neither
    // reading may serve anything.
    for (const std::string& at :
         {inGroup("export/report.lws"), inGroup("export/inbox.lws"), inGroup("export/planned.lws"),
          inGroup("linked/db.sqlite"), inGroup("linked/private.lws"), (docs_ / "shortcut.lws").string(),
          inGroup("top.lws"), inGroup("export//report.lws"), inGroup("export/./inbox.lws"),
          inGroup("export/report.lws/"), inGroup("linked/../export/report.lws"),
          inGroup("export/../linked/private.lws"), group_.string() + "//export/report.lws",
          (docs_ / ".." / "Documents" / "shortcut.lws").string()}) {
      SCOPED_TRACE(std::string(road.name) + " at " + at);
      EXPECT_FALSE(road.call(at)) << "served through the link";
      EXPECT_EQ(plain, rawBytes((docs_ / "db.sqlite").string()));
      EXPECT_EQ(privateBefore, rawBytes((docs_ / "private.lws").string()));
      // The write with a protection class could pass its mark on to the link's target even if it
      // left the bytes alone.
      EXPECT_FALSE(pf::filemarks::protectionClass(docs_ / "db.sqlite"));
      // None of these roads asks for an atomic write, so a failed call has to leave the peer's
      // link standing as well.
      EXPECT_TRUE(fs::is_symlink(group_ / "export/report.lws"));
    }
  }
  // The exact listing would show planned.db if a call had created a file through the dangling
  // link, and also any leftover of a failed write.
  EXPECT_EQ(pf::Env::posix().list(docs_).value(),
            (std::vector<std::string>{"db.sqlite", "private.lws", "shortcut.lws"}));
}

// The refusal of a link at a group name says what the troubleshooting row
// quotes: NSPOSIXErrorDomain 40, "Too many levels of symbolic links", on
// each road that meets the link.
TEST_F(SecureFileGroupLinks, ALinkAtAGroupNameIsRefusedWithTheSystemsText) {
  putRaw((docs_ / "db.sqlite").string(), pattern(100, 4));
  // One link lies in a subfolder and one directly at the group's root, so the refusal is seen at
  // both depths.
  plant({{"export/report.lws", "db.sqlite"}, {"top.lws", "db.sqlite"}});
  const pf::Id manager = pf::FileManager::defaultManager();
  for (const std::string& at : {inGroup("export/report.lws"), inGroup("top.lws")}) {
    // The three roads are the data read, the file manager's read and the attributes.
    for (int road = 0; road < 3; ++road) {
      SCOPED_TRACE(at + ", road " + std::to_string(road));
      std::optional<pf::Error> error;
      if (road == 0) {
        EXPECT_FALSE(data::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), at, 0, &error));
      } else if (road == 1) {
        EXPECT_FALSE(files::secureContentsAtPath(manager, at, &error));
      } else {
        EXPECT_FALSE(files::attributesOfSecureFileAtPath(manager, at, &error));
      }
      ASSERT_TRUE(error);
      EXPECT_EQ(pf::NSPOSIXErrorDomain, error->domain());
      EXPECT_EQ(ELOOP, error->code());
      // rfind with position 0 can match at the start and nowhere else, so this tests a prefix; the
      // description may go on after the quoted words.
      EXPECT_EQ(0u, error->localizedDescription().rfind("Too many levels of symbolic links", 0))
          << error->description();
    }
  }
}

// What the app itself makes still opens: a secure file in the group (group
// keys or the app's), under a new name, and the app's own links in its own
// container, to its own file or to a group's file.
TEST_F(SecureFileGroupLinks, TheAppsOwnFilesAndLinksStillOpen) {
  // Three files with different pairs of place and keys: the app's folder with app keys, the
  // group's folder with group keys, and the group's folder with app keys.
  ASSERT_TRUE(writeFile((docs_ / "mine.lws").string(), pattern(300, 7)));
  ASSERT_TRUE(writeFile(inGroup("export/shared.lws"), pattern(9000, 8), kGroup));
  ASSERT_TRUE(writeFile(inGroup("export/app-keys.lws"), pattern(200, 9)));
  ASSERT_TRUE(pf::Env::posix().makeLink(docs_ / "mine.lws", docs_ / "alias.lws"));
  ASSERT_TRUE(pf::Env::posix().makeLink(group_ / "export/app-keys.lws", docs_ / "to-group.lws"));
  const struct {
    const char* what;
    std::string path;
    // Names the key set the file was written under, with null for the app's own keys; the opens,
    // reads and writes below have to pass the same one.
    const char* group;
    pf::Bytes content;
  } files[] = {
      {"a group file with group keys", inGroup("export/shared.lws"), kGroup, pattern(9000, 8)},
      {"a group file with the app keys", inGroup("export/app-keys.lws"), nullptr, pattern(200, 9)},
      {"the app's link to its own file", (docs_ / "alias.lws").string(), nullptr, pattern(300, 7)},
      {"the app's link to a group file", (docs_ / "to-group.lws").string(), nullptr, pattern(200, 9)},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    EXPECT_EQ(file.content, readFile(file.path, file.group));
    const int fd = LWSharedSecureFileOpen(file.path.c_str(), file.group, O_RDWR | O_APPEND);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(3, LWSecureFileWrite(fd, "end", 3));
    LWSecureFileClose(fd);
    // The expected content after the append: the 300 bytes of mine.lws, for instance, become 303.
    pf::Bytes grown = file.content;
    grown.append(pf::ByteView(std::string_view("end")));
    EXPECT_EQ(grown, readFile(file.path, file.group));
    std::optional<pf::Error> error;
    // Putting the first content back matters to later rows, since some share a file. to-group.lws
    // leads to app-keys.lws, so without this the last row would find 203 bytes where it expects
    // 200.
    EXPECT_TRUE(data::writeToSecureFileGroupOptions(pf::make<pf::Data>(file.content), file.path,
                                                    file.group ? std::optional<std::string>(file.group) : std::nullopt,
                                                    0, &error));
    EXPECT_EQ(file.content, readFile(file.path, file.group));
  }
  // The writes above ran with options 0, in place, so they went through the app's links and did
  // not replace them.
  EXPECT_TRUE(fs::is_symlink(docs_ / "alias.lws"));
  EXPECT_TRUE(fs::is_symlink(docs_ / "to-group.lws"));
  // A secure file is bound to its name, so the rename has to work with its keys and is given the
  // group the file was written under.
  ASSERT_EQ(
      0, LWSharedSecureFileRename(inGroup("export/shared.lws").c_str(), inGroup("export/renamed.lws").c_str(), kGroup));
  EXPECT_EQ(pattern(9000, 8), readFile(inGroup("export/renamed.lws"), kGroup));
}

// An atomic write and a rename replace the link at the name; what it
// pointed at stays as it was.
TEST_F(SecureFileGroupLinks, AnAtomicWriteReplacesTheLinkNotWhatItLeadsTo) {
  const std::string notes = "the app's own notes";
  putRaw((docs_ / "notes.txt").string(), pf::Bytes(pf::ByteView(std::string_view(notes))));
  ASSERT_TRUE(writeFile(inGroup("export/own.lws"), pattern(100, 5)));
  // Each of the four roads gets a link of its own, but all lead to notes.txt, so one comparison at
  // the end covers them together.
  plant({{"export/summary.lws", "notes.txt"},
         {"export/archive.lws", "notes.txt"},
         {"export/renamed.lws", "notes.txt"},
         {"export/moved.lws", "notes.txt"}});
  const pf::Id content = pf::make<pf::Data>(pattern(5000, 6));
  std::optional<pf::Error> error;
  // The atomic option makes the difference: with options 0 the same call fails at a planted link.
  ASSERT_TRUE(data::writeToSecureFileOptions(content, inGroup("export/summary.lws"), kLWDataWritingAtomic, &error))
      << (error ? error->description() : "");
  EXPECT_EQ(pattern(5000, 6), readFile(inGroup("export/summary.lws")));
  ASSERT_TRUE(lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFileAtomically(
      pf::KeyedArchiver::runtimeClass(), pf::makeString("x"), inGroup("export/archive.lws"), true, &error));
  ASSERT_EQ(0, LWSecureFileRename(inGroup("export/own.lws").c_str(), inGroup("export/renamed.lws").c_str()));
  EXPECT_EQ(pattern(100, 5), readFile(inGroup("export/renamed.lws")));
  // The rename above used up own.lws, so the move needs a new source under that name.
  ASSERT_TRUE(writeFile(inGroup("export/own.lws"), pattern(100, 5)));
  ASSERT_TRUE(files::moveSecureFileAtPath(pf::FileManager::defaultManager(), inGroup("export/own.lws"),
                                          inGroup("export/moved.lws"), &error));
  for (const char* name : {"summary.lws", "archive.lws", "renamed.lws", "moved.lws"})
    EXPECT_FALSE(fs::is_symlink(group_ / "export" / name)) << name;
  // Had a road written through its link, its content would now stand here in place of the notes.
  EXPECT_EQ(pf::Bytes(pf::ByteView(std::string_view(notes))), rawBytes((docs_ / "notes.txt").string()));
  EXPECT_EQ(pf::Env::posix().list(docs_).value(), std::vector<std::string>{"notes.txt"});
}

// A rename given the app's own link moves the link, as rename(2) does: the
// file it leads to keeps its name and opens under both names after.
TEST_F(SecureFileGroupLinks, ARenameOfTheAppsOwnLinkMovesTheLink) {
  ASSERT_TRUE(writeFile((docs_ / "mine.lws").string(), pattern(300, 7)));
  ASSERT_TRUE(writeFile(inGroup("export/app-keys.lws"), pattern(200, 9)));
  const struct {
    const char* what;
    fs::path file, link;
    pf::Bytes content;
  } links[] = {
      {"to its own file", docs_ / "mine.lws", docs_ / "alias.lws", pattern(300, 7)},
      {"to a group file", group_ / "export/app-keys.lws", docs_ / "to-group.lws", pattern(200, 9)},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.what);
    // The link is made inside the loop, one for each pass, and leads to a file written before it.
    ASSERT_TRUE(pf::Env::posix().makeLink(link.file, link.link));
    const fs::path moved = docs_ / "moved.lws";
    ASSERT_EQ(0, LWSecureFileRename(link.link.c_str(), moved.c_str())) << strerror(errno);
    EXPECT_TRUE(fs::is_symlink(moved));
    // symlink_status does not follow links, so this shows that the old name itself is gone, and
    // not merely that its target cannot be reached.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link.link)));
    // The file must still open under its own name: a rename that had bound the content to
    // moved.lws instead would break this read.
    EXPECT_EQ(link.content, readFile(link.file.string()));
    EXPECT_EQ(link.content, readFile(moved.string()));
    // Both passes use the name moved.lws. This removes the link that stands there and frees the
    // name for the next pass.
    ASSERT_TRUE(pf::Env::posix().remove(moved));
  }
}

// A wrapped document is read from a group's folder as the secure files are:
// a link the peer put at the name, or on its folder part, serves nothing of
// the app's own container; the app's own documents and links still read.
TEST_F(SecureFileGroupLinks, AWrappedDocumentIsNotReadThroughALinkAtAGroupName) {
  const std::string sealedAt = (docs_ / "report.pdf").string();
  // The secure file is only raw material. Its stored bytes go into the wrapped document, which
  // then takes its place at the same path, so they have to be read before the putRaw below
  // overwrites them.
  ASSERT_TRUE(writeFile(sealedAt, pattern(6000, 3)));
  // Null asks for the app's own keys, the same ones the content above was written with.
  const auto wrapped = LWWrappedAppKey::getCryptoKeysForLWFileEncryptionWithSharedGroupID(nullptr);
  ASSERT_TRUE(wrapped);
  const pf::Bytes doc = document(*wrapped, "Report", rawBytes(sealedAt));
  putRaw(sealedAt, doc);
  ASSERT_TRUE(pf::Env::posix().makeDirectories(group_ / "own"));
  // The same document as a real file in the group's folder. It must read, which shows that the
  // refusals below are due to the links and not to the place.
  putRaw(inGroup("own/report.pdf"), doc);
  plant({{"export/report.pdf", "report.pdf"}, {"linked", "."}});
  ASSERT_TRUE(pf::Env::posix().makeLink(docs_ / "report.pdf", docs_ / "alias.pdf"));
  ASSERT_TRUE(pf::Env::posix().makeLink(group_ / "own/report.pdf", docs_ / "to-group.pdf"));
  // The app's own link, but it leads to the peer's link in the group and from there back into
  // Documents, so it has to be refused, unlike alias.pdf and to-group.pdf.
  ASSERT_TRUE(pf::Env::posix().makeLink(group_ / "export/report.pdf", docs_ / "shortcut.pdf"));

  const struct {
    std::string at;
    bool reads;
  } cases[] = {
      {inGroup("export/report.pdf"), false},
      {inGroup("linked/report.pdf"), false},
      {inGroup("export//report.pdf"), false},
      {inGroup("export/./report.pdf"), false},
      {inGroup("linked/../export/report.pdf"), false},
      {group_.string() + "//export/report.pdf", false},
      {(docs_ / "shortcut.pdf").string(), false},
      {sealedAt, true},
      {inGroup("own/report.pdf"), true},
      {(docs_ / "alias.pdf").string(), true},
      {(docs_ / "to-group.pdf").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::optional<pf::Error> error;
    const pf::Id handle = LWUnwrappedFile::readWrappedFileAtPath(c.at, nullptr, &error);
    if (!c.reads) {
      EXPECT_FALSE(handle) << "served through the link";
      // The wrapped reader reports the refusal in its own domain with code 0, where the
      // secure-file reads give ELOOP.
      EXPECT_EQ(pf::Error(kLWWrappedFileReadHandleErrorDomain, 0), error);
      continue;
    }
    ASSERT_TRUE(handle) << (error ? error->description() : "");
    // The name comes from inside the document, where it was set to Report, so it is the same
    // whichever path or link led to the file.
    EXPECT_EQ("Report", lw::msg::LWWrappedFileReadHandle::displayFileName(handle));
    const pf::Id read = pf::msg::NSFileHandle::readDataToEndOfFile(handle);
    // The handle gives the decrypted content, the 6000 bytes first written, and not the stored
    // bytes that were wrapped.
    EXPECT_EQ(pattern(6000, 3), pf::Bytes(pf::objectAs<pf::Data>(read.get())->bytes()));
    pf::msg::NSFileHandle::closeFile(handle);
  }
  // Reading has to leave both the app's document and the peer's link as they were.
  EXPECT_EQ(doc, rawBytes(sealedAt));
  EXPECT_TRUE(fs::is_symlink(group_ / "export/report.pdf"));
}

}  // namespace
