#include <gtest/gtest.h>

#include <sys/stat.h>

#include "keys/securefile/LWUnwrappedFile.h"
#include "platform/host/FaultInjectingEnv.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/AppProcessRunner.h"

namespace {

class SecureFileInterface : public sftest::SecureFileTest {};

// The SDK's own file calls reach what the app's own calls reach: a folder
// outside the app's container (here the host's), also through a link inside
// the container, is refused with EPERM and nothing is made there.
TEST_F(SecureFileInterface, FilesOutsideTheContainerAreOutOfReach) {
  const std::filesystem::path outside = lwtest::makeTempDirectory("lw-sf-outside");
  const std::string made = (outside / "made").string();
  errno = 0;
  EXPECT_EQ(-1, LWSecureFileOpen(made.c_str(), O_RDWR | O_CREAT, 0600));
  EXPECT_EQ(EPERM, errno);
  EXPECT_FALSE(std::filesystem::exists(made));

  ASSERT_TRUE(writeFile(path("inside"), pattern(100)));
  putRaw((outside / "inside").string(), rawBytes(path("inside")));
  errno = 0;
  EXPECT_EQ(-1, LWSecureFileOpen((outside / "inside").c_str(), O_RDONLY));
  EXPECT_EQ(EPERM, errno);
  EXPECT_EQ(-1, LWSecureFileRename(path("inside").c_str(), made.c_str()));
  EXPECT_EQ(EPERM, errno);
  EXPECT_TRUE(std::filesystem::exists(path("inside")));

  std::filesystem::create_directory_symlink(outside, dir_ / "link");
  errno = 0;
  EXPECT_EQ(-1, LWSecureFileOpen((dir_ / "link" / "new").c_str(), O_RDWR | O_CREAT, 0600));
  EXPECT_EQ(EPERM, errno);
  EXPECT_FALSE(std::filesystem::exists(outside / "new"));

  std::optional<pf::Error> error;
  EXPECT_FALSE(LWUnwrappedFile::readWrappedFileAtPath((outside / "inside").string(), nullptr, &error));
  EXPECT_EQ(0, error ? error->code() : -1);

  const int fd = LWSecureFileOpen(path("inside").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  LWSecureFileClose(fd);
  // The app group's container is the app's too.
  const std::filesystem::path group = device().groupContainerPath("group.example.shared");
  ASSERT_TRUE(pf::Env::posix().makeDirectories(group).ok());
  const int shared = LWSharedSecureFileOpen((group / "shared").c_str(), "group.example.shared", O_RDWR | O_CREAT, 0600);
  EXPECT_GE(shared, 0);
  LWSecureFileClose(shared);
  std::filesystem::remove_all(outside);
}

TEST_F(SecureFileInterface, AccessModesAndUnknownDescriptors) {
  errno = 0;
  EXPECT_EQ(-1, LWSecureFileLastError(9999));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(-1, LWSecureFileClose(9999));
  EXPECT_EQ(EBADF, errno);

  const int w = LWSecureFileOpen(path("w").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(w, 0);
  char c;
  EXPECT_EQ(-1, LWSecureFileRead(w, &c, 1)) << "write-only, although read-write underneath";
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, LWSecureFileLastError(w));
  ASSERT_EQ(3, LWSecureFileWrite(w, "abc", 3));
  LWSecureFileClose(w);

  const int r = LWSecureFileOpen(path("w").c_str(), O_RDONLY);
  const int r2 = LWSecureFileOpen(path("w").c_str(), O_RDONLY);
  ASSERT_GE(r, 0);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(-1, LWSecureFileWrite(r, "x", 1));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(-1, LWSecureFtruncate(r, 0));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(2, LWSecureFileRead(r, &c, 1) + LWSecureFileRead(r, &c, 1));
  EXPECT_EQ(0, LWSecureFileLseek(r2, 0, SEEK_CUR)) << "each descriptor has its own position";
  LWSecureFileClose(r);
  LWSecureFileClose(r2);

  // O_TRUNC discards the content without validating it.
  putRaw(path("junk"), pf::Bytes(8192, 0xAB));
  const int t = LWSecureFileOpen(path("junk").c_str(), O_RDWR | O_TRUNC);
  ASSERT_GE(t, 0);
  LWSecureFileClose(t);
  EXPECT_EQ(pf::Bytes(), readFile(path("junk")));
}

TEST_F(SecureFileInterface, KeysComeAndGoWithTheKeyMaster) {
  ASSERT_TRUE(writeFile(path("k"), pattern(100)));
  const int fd = LWSecureFileOpen(path("k").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  keymaster().lock();
  char c;
  EXPECT_EQ(-1, LWSecureFileRead(fd, &c, 1));
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(LWSFErrorKeys, LWSecureFileLastError(fd));
  EXPECT_EQ(-1, LWSecureFileOpen(path("k").c_str(), O_RDONLY));
  EXPECT_EQ(EACCES, errno);
  keymaster().unlockWithAppKey(ak_, sk_);
  EXPECT_EQ(1, LWSecureFileRead(fd, &c, 1));
  LWSecureFileClose(fd);
}

TEST_F(SecureFileInterface, GroupKeysKeystoresAndKeyExport) {
  ASSERT_TRUE(writeFile(path("g"), pattern(5000), "group.example.shared"));
  EXPECT_EQ(pattern(5000), readFile(path("g"), "group.example.shared"));
  EXPECT_FALSE(readFile(path("g")));

  // The export of an empty file's keys through a read-only open.
  putRaw(path("empty"), pf::Bytes());
  const pf::Id keys = LWSecureFileGetKeys(path("empty").c_str(), nullptr, O_RDONLY);
  ASSERT_TRUE(keys);
  auto value = [&](const char* name) {
    return pf::Bytes(pf::objectAs<pf::Data>(pf::dictionaryOf(keys)->find(std::string_view(name)).get())->bytes());
  };
  EXPECT_EQ(keystest::opensslHmac(ak_, "QZ-PLUMB48-KNOT"), value("hmacKey"));
  EXPECT_EQ(keystest::opensslHmac(ak_, "RV-OWL739-PEN-DUSK"), value("gcmKey"));
  EXPECT_EQ(keystest::opensslHmac(ak_, "JX-FIG418-ROW-MOTH"), value("cbcKey"));
  EXPECT_EQ(0u, rawBytes(path("empty")).size());

  // A group's keys are the one derived key, three times.
  const pf::Id groupKeys = LWSecureFileGetKeys(path("g").c_str(), "group.example.shared", O_RDONLY);
  ASSERT_TRUE(groupKeys);
  const pf::Bytes groupKey = keystest::opensslHmac(sk_, "group.example.shared");
  for (const char* name : {"hmacKey", "gcmKey", "cbcKey"})
    EXPECT_EQ(
        groupKey,
        pf::Bytes(pf::objectAs<pf::Data>(pf::dictionaryOf(groupKeys)->find(std::string_view(name)).get())->bytes()));

  // Those keys open the file as a keystore, and the app-key file too.
  const int fd = LWFileOpenWithKeystore(path("g").c_str(), groupKeys, O_RDONLY);
  ASSERT_GE(fd, 0);
  pf::Bytes back(5000);
  EXPECT_EQ(5000, LWSecureFileRead(fd, back.data(), back.size()));
  EXPECT_EQ(pattern(5000), back);
  LWSecureFileClose(fd);

  // A keystore with a short key is refused, never read past its end.
  const pf::Id shortKeys = pf::makeDictionary({{pf::makeString("hmacKey"), pf::make<pf::Data>(pf::Bytes(31))},
                                               {pf::makeString("gcmKey"), pf::make<pf::Data>(pf::Bytes(32))},
                                               {pf::makeString("cbcKey"), pf::make<pf::Data>(pf::Bytes(32))}});
  EXPECT_EQ(-1, LWFileOpenWithKeystore(path("g").c_str(), shortKeys, O_RDONLY));
  EXPECT_EQ(EACCES, errno);
}

TEST_F(SecureFileInterface, OnlyRegularFilesOpen) {
  ASSERT_TRUE(pf::Env::posix().makeDirectory(dir_ / "folder").ok());
  EXPECT_EQ(-1, LWSecureFileOpen(path("folder").c_str(), O_RDONLY));
  EXPECT_EQ(EISDIR, errno);
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  EXPECT_EQ(-1, LWSecureFileOpen(path("fifo").c_str(), O_RDONLY)) << "refused, not blocked";
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, LWSecureFileOpen(path("missing").c_str(), O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
}

// The file the open made stays (another opener may already hold it), empty,
// never a broken file: it opens as an empty secure file.
TEST_F(SecureFileInterface, WritableOpenWithoutAFreshHeaderLeavesNoBrokenFile) {
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    env.failCall(pf::EnvCall::Write, 1);
    EXPECT_EQ(-1, LWSecureFileOpen(path("new").c_str(), O_CREAT | O_RDWR, 0600));
    EXPECT_EQ(EIO, errno);
  }
  EXPECT_EQ(pf::Bytes(), rawBytes(path("new")));
  ASSERT_TRUE(writeFile(path("new"), pattern(10)));
  EXPECT_EQ(pattern(10), readFile(path("new")));
  // A read-only open of an empty file still hands out a descriptor.
  putRaw(path("empty"), pf::Bytes());
  const int fd = LWSecureFileOpen(path("empty").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LWSFErrorIO, LWSecureFileLastError(fd));
  char c;
  EXPECT_EQ(0, LWSecureFileRead(fd, &c, 1));
  LWSecureFileClose(fd);
}

// A descriptor closed with the platform's close leaves its record behind; a
// new descriptor with the same number must not inherit its keys or state.
TEST_F(SecureFileInterface, ReusedDescriptorNumberStartsClean) {
  const int first = LWSharedSecureFileOpen(path("a").c_str(), "group.example.shared", O_CREAT | O_RDWR, 0600);
  ASSERT_GE(first, 0);
  ASSERT_EQ(4, LWSecureFileWrite(first, "abcd", 4));
  ASSERT_EQ(-1, LWSecureFileLseek(first, -1, SEEK_SET));
  ::close(first);
  ASSERT_TRUE(writeFile(path("b"), pattern(10)));
  const int second = LWSecureFileOpen(path("b").c_str(), O_RDONLY);
  ASSERT_EQ(first, second) << "the platform reuses the lowest number";
  EXPECT_EQ(0, LWSecureFileLastError(second));
  pf::Bytes back(10);
  EXPECT_EQ(10, LWSecureFileRead(second, back.data(), back.size()));
  EXPECT_EQ(pattern(10), back);
  LWSecureFileClose(second);
}

TEST_F(SecureFileInterface, ShortWriteSealsWhatWentIn) {
  const pf::Bytes old = pattern(200000);
  ASSERT_TRUE(writeFile(path("s"), old));
  const pf::Bytes fresh = pattern(1 << 20, 5);
  const int fd = LWSecureFileOpen(path("s").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  pf::FaultInjectingEnv env;
  ssize_t wrote;
  {
    pf::ScopedEnv use(env);
    // Runs: blocks 0-29 (one write), then IVAC block + blocks 30-157 (two):
    // the third write fails.
    env.failCall(pf::EnvCall::Write, 3);
    wrote = LWSecureFileWrite(fd, fresh.data(), fresh.size());
  }
  EXPECT_EQ(30 * 4096, wrote);
  EXPECT_EQ(LWSFErrorIO, LWSecureFileLastError(fd));
  EXPECT_EQ(30 * 4096, LWSecureFileLseek(fd, 0, SEEK_CUR));
  LWSecureFileClose(fd);
  pf::Bytes expected = old;
  std::copy_n(fresh.data(), 30 * 4096, expected.data());
  EXPECT_EQ(expected, readFile(path("s")));

  // Nothing in: -1, and the file is as it was.
  const int again = LWSecureFileOpen(path("s").c_str(), O_RDWR);
  {
    pf::ScopedEnv use(env);
    env.reset();
    env.failCall(pf::EnvCall::Write, 1);
    EXPECT_EQ(-1, LWSecureFileWrite(again, fresh.data(), 100));
  }
  LWSecureFileClose(again);
  EXPECT_EQ(expected, readFile(path("s")));
}

TEST_F(SecureFileInterface, RenameRebindsAndRollsBack) {
  ASSERT_TRUE(writeFile(path("from"), pattern(3000)));
  ASSERT_EQ(0, LWSecureFileRename(path("from").c_str(), path("to").c_str()));
  EXPECT_EQ(pattern(3000), readFile(path("to")));
  EXPECT_FALSE(pf::Env::posix().exists(path("from")));

  // A group's file renames with its own keys.
  ASSERT_TRUE(writeFile(path("gfrom"), pattern(3000), "group.example.shared"));
  EXPECT_EQ(-1, LWSecureFileRename(path("gfrom").c_str(), path("gto").c_str()));
  EXPECT_EQ(EIO, errno);
  ASSERT_EQ(0, LWSharedSecureFileRename(path("gfrom").c_str(), path("gto").c_str(), "group.example.shared"));
  EXPECT_EQ(pattern(3000), readFile(path("gto"), "group.example.shared"));

  // A rebinding that fails puts the file back under its old name.
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    env.failCall(pf::EnvCall::Write, 1);
    EXPECT_EQ(-1, LWSecureFileRename(path("to").c_str(), path("third").c_str()));
  }
  EXPECT_FALSE(pf::Env::posix().exists(path("third")));
  EXPECT_EQ(pattern(3000), readFile(path("to")));
}

}  // namespace
