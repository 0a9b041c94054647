// A file URL item leaving an app (a share's hand-over beside the request, or
// inline in a pasteboard or drag record) is read through the app's own door:
// in an app group's container, where the group's other apps put what they
// like, no link is followed and only a regular file is read; holes of a
// sparse file cross as holes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "platform/objects/URLObject.h"
#include "platform/uikit/ItemProvider.h"
#include "platform/uikit/detail/ItemTransfer.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;
namespace ip = pf::msg::NSItemProvider;

constexpr const char* kGroup = "group.com.example.shared";
constexpr const char* kType = "public.file-url";

pf::Id fileItem(const fs::path& path) {
  pf::Id provider = pf::ItemProvider::make();
  pf::URL url = pf::URL::fileURL(path.string(), false);
  ip::registerItemForTypeIdentifier(provider, kType, [url](ip::ItemCompletion done, pf::Class*, const pf::Id&) {
    done(pf::make<pf::URLObject>(url), std::nullopt);
  });
  return provider;
}

void write(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(pf::Env::posix().makeDirectories(file.parent_path()).ok());
  ASSERT_TRUE(pf::Env::posix().writeFileAtomically(file, pf::Bytes::fromString(text)).ok());
}

std::string textOf(const fs::path& file) {
  auto bytes = pf::Env::posix().readFile(file);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("-");
}

// What a record of the item at PATH carries: "inline: <contents>" and
// "handed over: <contents>", or "none" for each road where the item fails.
std::string recorded(const fs::path& path, const fs::path& handOverFolder) {
  std::string out;
  pf::PlistDictionary entry;
  pf::detail::recordRepresentation(fileItem(path), kType, entry);
  const pf::Plist* file = entry.find("file");
  out += "inline: " + (file && file->asData() ? std::string(file->asData()->begin(), file->asData()->end()) : "none");
  pf::detail::FileHandOver handOver{handOverFolder};
  pf::PlistDictionary handed;
  pf::detail::recordRepresentation(fileItem(path), kType, handed, &handOver);
  const pf::Plist* reference = handed.find("fileRef");
  out += ", handed over: " +
         (reference && reference->asString() ? textOf(handOverFolder / *reference->asString()) : std::string("none"));
  return out;
}

// The victim app, in a group with others; its private file; what a peer of
// the group left at the name the victim hands out.
class ItemTransferFile : public ::testing::Test {
 protected:
  lwtest::InProcessApp app{{.bundleIdentifier = "com.example.photos", .appGroups = {kGroup}}};
  fs::path group = app.device().groupContainerPath(kGroup);
  fs::path documents = app.process().container().documents;
  fs::path handOver = app.device().runDirectory() / "handover-test";
};

TEST_F(ItemTransferFile, AFileInTheGroupIsReadWithoutLinksAndOnlyWhenRegular) {
  write(documents / "secret.db", "private rows");
  write(documents / "own.txt", "own file");
  ASSERT_EQ(0, ::symlink((documents / "own.txt").c_str(), (documents / "own-link.txt").c_str()));
  write(group / "kept" / "other.pdf", "other group file");
  const fs::path shared = group / "export" / "report.pdf";
  struct Row {
    const char* planted;
    std::string expect;
  };
  const Row rows[] = {
      {"file", "inline: report, handed over: report"},
      {"link at the name", "inline: none, handed over: none"},
      {"link at a folder", "inline: none, handed over: none"},
      {"link within the group", "inline: none, handed over: none"},
      {"fifo", "inline: none, handed over: none"},
      {"folder", "inline: none, handed over: none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.planted);
    (void)pf::Env::posix().removeAll(group / "export");
    (void)pf::Env::posix().removeAll(handOver);
    ASSERT_TRUE(pf::Env::posix().makeDirectories(group / "export").ok());
    const std::string planted = row.planted;
    if (planted == "file") write(shared, "report");
    if (planted == "link at the name") {
      ASSERT_EQ(0, ::symlink((documents / "secret.db").c_str(), shared.c_str()));
    }
    if (planted == "link at a folder") {
      ASSERT_TRUE(pf::Env::posix().remove(group / "export").ok());
      ASSERT_EQ(0, ::symlink(documents.c_str(), (group / "export").c_str()));
      ASSERT_EQ(0, ::symlink((documents / "secret.db").c_str(), (documents / "report.pdf").c_str()));
    }
    if (planted == "link within the group") {
      ASSERT_EQ(0, ::symlink((group / "kept" / "other.pdf").c_str(), shared.c_str()));
    }
    if (planted == "fifo") {
      ASSERT_EQ(0, ::mkfifo(shared.c_str(), 0600));  // reading it would wait for a writer
    }
    if (planted == "folder") {
      ASSERT_TRUE(pf::Env::posix().makeDirectories(shared).ok());
    }
    EXPECT_EQ(row.expect, recorded(shared, handOver));
    (void)pf::Env::posix().remove(documents / "report.pdf");
  }
  // Outside the groups the app's own files read as before, its own links too;
  // a loop of its links, or one that leads nowhere, fails the item.
  ASSERT_EQ(0, ::symlink("loop-b", (documents / "loop-a").c_str()));
  ASSERT_EQ(0, ::symlink("loop-a", (documents / "loop-b").c_str()));
  ASSERT_EQ(0, ::symlink("missing.txt", (documents / "dangling").c_str()));
  const struct {
    const char* what;
    fs::path path;
    std::string expect;
  } own[] = {
      {"file", documents / "own.txt", "inline: own file, handed over: own file"},
      {"link", documents / "own-link.txt", "inline: own file, handed over: own file"},
      {"loop of links", documents / "loop-a", "inline: none, handed over: none"},
      {"link to nothing", documents / "dangling", "inline: none, handed over: none"},
  };
  for (const auto& row : own) {
    SCOPED_TRACE(row.what);
    (void)pf::Env::posix().removeAll(handOver);
    EXPECT_EQ(row.expect, recorded(row.path, handOver));
  }
}

// A sparse file crosses with its holes: the copy beside the record takes no
// more disk than the data, and reads back the same.
TEST_F(ItemTransferFile, ASparseFileIsHandedOverWithItsHoles) {
  constexpr std::uint64_t kSize = 64ull << 20;
  constexpr const char* kHead = "head of the file";
  constexpr const char* kTail = "tail of the file";
  for (const fs::path& file : {group / "export" / "sparse.bin", documents / "sparse.bin"}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(pf::Env::posix().makeDirectories(file.parent_path()).ok());
    (void)pf::Env::posix().removeAll(handOver);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kSize)));
    EXPECT_GT(::pwrite(fd, kHead, std::strlen(kHead), 0), 0);
    EXPECT_GT(::pwrite(fd, kTail, std::strlen(kTail), static_cast<off_t>(kSize / 2)), 0);
    ::close(fd);

    pf::detail::FileHandOver handOverTo{handOver};
    pf::PlistDictionary entry;
    pf::detail::recordRepresentation(fileItem(file), kType, entry, &handOverTo);
    const pf::Plist* reference = entry.find("fileRef");
    ASSERT_TRUE(reference && reference->asString());
    const fs::path copy = handOver / *reference->asString();
    struct stat source {};
    struct stat copied {};
    ASSERT_EQ(0, ::stat(file.c_str(), &source));
    ASSERT_EQ(0, ::stat(copy.c_str(), &copied));
    EXPECT_EQ(static_cast<off_t>(kSize), copied.st_size);
    EXPECT_LE(copied.st_blocks, source.st_blocks) << "512-byte blocks of the copy; the source has " << source.st_blocks;
    EXPECT_LT(copied.st_blocks * 512, 1 << 20);
    const int in = ::open(copy.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    char head[32] = {};
    char tail[32] = {};
    char zero = 1;
    EXPECT_GT(::pread(in, head, std::strlen(kHead), 0), 0);
    EXPECT_GT(::pread(in, tail, std::strlen(kTail), static_cast<off_t>(kSize / 2)), 0);
    EXPECT_EQ(1, ::pread(in, &zero, 1, static_cast<off_t>(kSize - 1)));
    ::close(in);
    EXPECT_STREQ(kHead, head);
    EXPECT_STREQ(kTail, tail);
    EXPECT_EQ(0, zero);
  }
}

// The same group file, as an app may spell it: through a link to the device's
// folder (as /var and /private/var name one folder), through a descriptor the
// app holds on the group's folder, through the app's own link to the group or
// to the file (the app's own links lead where it made them lead). A link a
// peer planted at its name is still not followed.
TEST_F(ItemTransferFile, AGroupFileSpelledAnotherWayIsReadWithoutLinks) {
  write(documents / "secret.db", "private rows");
  const fs::path shared = group / "export" / "report.pdf";
  ASSERT_TRUE(pf::Env::posix().makeDirectories(shared.parent_path()).ok());
  ASSERT_EQ(0, ::symlink((documents / "secret.db").c_str(), shared.c_str()));  // the peer's plant
  const fs::path root = app.device().root();
  const fs::path alias = root.parent_path() / (root.filename().string() + "-alias");
  ASSERT_EQ(0, ::symlink(root.c_str(), alias.c_str()));
  ASSERT_EQ(0, ::symlink(group.c_str(), (documents / "group").c_str()));
  const int held = ::open(group.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  const struct {
    const char* spelling;
    fs::path path;
  } rows[] = {
      {"as the device names it", shared},
      {"with a dot-dot", group / "export" / ".." / "export" / "report.pdf"},
      {"through a link to the device's folder", alias / shared.lexically_relative(root)},
      {"through a held descriptor", fs::path("/proc/self/fd") / std::to_string(held) / "export" / "report.pdf"},
      {"through the app's own link to the group", documents / "group" / "export" / "report.pdf"},
      {"through the app's own link to the file", documents / "report-link.pdf"},
      {"through the app's own relative link to the file", documents / "relative-link.pdf"},
      {"through a chain of the app's own links", documents / "chain-link.pdf"},
      {"through the app's own link to the file by its link to the group", documents / "via-group-link.pdf"},
  };
  ASSERT_EQ(0, ::symlink(shared.c_str(), (documents / "report-link.pdf").c_str()));
  ASSERT_EQ(0, ::symlink(shared.lexically_relative(documents).c_str(), (documents / "relative-link.pdf").c_str()));
  ASSERT_EQ(0, ::symlink("report-link.pdf", (documents / "chain-link.pdf").c_str()));
  ASSERT_EQ(0, ::symlink("group/export/report.pdf", (documents / "via-group-link.pdf").c_str()));
  // The peer's plant at the name; a regular file there; a link the peer put
  // at a folder inside the group, leading into the app's container.
  const struct {
    const char* planted;
    std::string expect;
  } plants[] = {
      {"link at the name", "inline: none, handed over: none"},
      {"file", "inline: report, handed over: report"},
      {"link at a folder", "inline: none, handed over: none"},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.planted);
    if (plant.planted == std::string("file")) {
      ASSERT_TRUE(pf::Env::posix().remove(shared).ok());
      write(shared, "report");
    }
    if (plant.planted == std::string("link at a folder")) {
      ASSERT_TRUE(pf::Env::posix().removeAll(group / "export").ok());
      ASSERT_EQ(0, ::symlink(documents.c_str(), (group / "export").c_str()));
      write(documents / "report.pdf", "private rows");
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(row.spelling);
      (void)pf::Env::posix().removeAll(handOver);
      EXPECT_EQ(plant.expect, recorded(row.path, handOver));
    }
  }
  ::close(held);
  (void)pf::Env::posix().remove(alias);
}

}  // namespace
